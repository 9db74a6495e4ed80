#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QOvFlipBookWidget;
class QOvShellInterface;
class QPushButton;

// The set-up wizard's "Personal Website" page (object name
// "pageWebAccess"): the address of the user's own site and what it offers,
// with turning pictures of it. The wizard calls enterPage/leavePage as its
// stage changes and follows the page's signals; it must not add slots of
// its own named after this page's widgets. GUI thread only.
class QOvWebAccessPage : public QWidget
{
    Q_OBJECT
public:
    QOvWebAccessPage(QWidget* parent, QOvShellInterface* shell);

    // Fills in the site's address once, builds the pictures on the first
    // visit and turns them while the page shows.
    void enterPage();
    void leavePage();
    void buildWebFlipBook();

    QOvFlipBookWidget* flipBook() const { return m_flipBook; }
    QLabel* webAccessLabel() const { return m_label; }
    QPushButton* backButton() const { return m_backButton; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

signals:
    void sig_nextStage();
    void sig_previousStage();
    void sig_cancelled();
    // The address was clicked: the wizard opens the online file manager.
    void sig_viewOnline();

private slots:
    void on_webAccessPushButtonOk_clicked();
    void on_webAccessPushButtonBack_clicked();
    void on_webAccessPushButtonCancel_clicked();
    void on_webAccessLabel_linkActivated(const QString& link);

private:
    QOvShellInterface* m_shell;
    QFrame* m_flipBookFrame = nullptr;
    QOvFlipBookWidget* m_flipBook = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
