/*
 * Shows restore instructions with a link to online help. The constructor fills the base dialog's
 * label with the text, and a click on the link comes back to a slot that asks the shell's web
 * helper to open the page.
 */
#include "QOvRecoverDialog.h"

#include <QLabel>

#include "QOvFilesManager.h"
#include "QOvShellInterface.h"
#include "QOvWebUtil.h"

QOvRecoverDialog::QOvRecoverDialog(QWidget* parent)
    : QOvInformationDialog(parent, tr("Restore Files"), QStringLiteral(":/images/login/dlgimg_recover.png"),
                           QStringLiteral("labelContent"))
{
    // The label only reports the click; the slot decides what opens.
    contentLabel()->setOpenExternalLinks(false);
    contentLabel()->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Both names in one arg call, so that a "%" in the first is never read
    // as the second's place.
    setContent(contentHtml(
        tr("<h>How to Restore Files?</h>"
           "<p>If you lose your computer or your hard drive crashes, you can easily recover any files in %1 by "
           "following these steps:</p>"
           "<p>1. Install %2 on a new computer.<br>2. After the initial setup wizard, bring up the \"Add/Edit Sync "
           "Folders\" dialog box.<br>3. Select the remote folders from the computer that you want to restore and "
           "replicate the contents from those folders to local folders.</p>"
           "<p>For more details, see <a href=\"restoreComputer\">online support</a></p>")
            .arg(QStringLiteral("Brimwater"), QStringLiteral("Brimwater Manager"))));
    // Connects by name: the child object "labelContent" and the slot on_labelContent_linkActivated
    // must agree, or the click goes nowhere without a compile error.
    QMetaObject::connectSlotsByName(this);
}

void QOvRecoverDialog::on_labelContent_linkActivated(const QString& link)
{
    // The target in the text is not used, so whichever link is clicked opens the same page. If the
    // manager, shell or web helper is absent, nothing happens.
    Q_UNUSED(link);
    QOvFilesManager* manager = QOvFilesManager::instance();
    QOvShellInterface* shell = manager ? manager->shell() : nullptr;
    QOvWebUtil* web = shell ? shell->webUtil() : nullptr;
    if (web)
        web->gotoWeb(nullptr, QStringLiteral("restoreFiles"), false);
}
