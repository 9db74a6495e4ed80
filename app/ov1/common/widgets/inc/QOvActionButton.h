#pragma once

#include <QPushButton>

class QAction;

// A push button that mirrors a QAction (enabled, text, tool tip, icon,
// checkable and checked) and triggers it when clicked. The action is not
// owned and must outlive the button. GUI thread.
class QOvActionButton : public QPushButton
{
    Q_OBJECT
public:
    QOvActionButton(QAction* action, QWidget* parent);

    QAction* action() const { return m_action; }

private slots:
    void slot_actionChanged();
    void slot_clicked();

private:
    QAction* m_action;
};
