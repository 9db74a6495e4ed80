/*
 * Fills the shared information dialog with one fixed, translated HTML text; the base class gets
 * the title, picture and label name first, then the content.
 */
#include "QOvSecurityDialog.h"

QOvSecurityDialog::QOvSecurityDialog(QWidget* parent)
    : QOvInformationDialog(parent, tr("Security Information"), QStringLiteral(":/images/login/dlg_security.png"),
                           QStringLiteral("labelContent"))
{
    // The third list item's %1 is filled after tr(), so the lookup text stays constant.
    setContent(contentHtml(tr("<h>Your files are secure with Brimwater</h>"
                              "<ul><li>Files are securely transferred over the Internet using SSL.</li>"
                              "<li>Data is encrypted using 128-bit AES (Advanced Encryption Standard).</li>"
                              "<li>%1 stores copies of your files in multiple world-class data centers.</li></ul>")
                               .arg(QStringLiteral("Brimwater"))));
}
