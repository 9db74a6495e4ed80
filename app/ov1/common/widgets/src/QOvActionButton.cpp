/*
 * Keeps a push button in step with its action: each change of the action copies its state to the
 * button, and a click on the button goes back as a trigger of the action.
 */
#include "QOvActionButton.h"

#include <QAction>

QOvActionButton::QOvActionButton(QAction* action, QWidget* parent)
    : QPushButton(parent)
    , m_action(action)
{
    setFocusPolicy(Qt::ClickFocus);
    slot_actionChanged();
    connect(m_action, &QAction::changed, this, &QOvActionButton::slot_actionChanged);
    connect(this, &QPushButton::clicked, this, &QOvActionButton::slot_clicked);
}

void QOvActionButton::slot_actionChanged()
{
    if (isEnabled() != m_action->isEnabled())
        setEnabled(m_action->isEnabled());
    if (text() != m_action->text())
        setText(m_action->text());
    if (toolTip() != m_action->toolTip())
        setToolTip(m_action->toolTip());
    setIcon(m_action->icon());
    setCheckable(m_action->isCheckable());
    // Checked state follows checkable, which must be set first because a button that is not
    // checkable ignores setChecked(true).
    setChecked(m_action->isCheckable() && m_action->isChecked());
}

void QOvActionButton::slot_clicked()
{
    if (isEnabled())
        m_action->activate(QAction::Trigger);
    else if (m_action->isCheckable())
        setChecked(m_action->isChecked());
}
