/*
 * Fills the information dialog of its base class with a title, a picture and a fixed help text,
 * and adds no behaviour.
 */
#include "QOvCarrystashDialog.h"

QOvCarrystashDialog::QOvCarrystashDialog(QWidget* parent)
    : QOvInformationDialog(parent, tr("Carrystash"), QStringLiteral(":/images/login/dlg_carrystash.png"),
                           QStringLiteral("labelContent"))
{
    // The program's name goes in after translation, so a translated text must keep %1 as well as
    // the markup.
    setContent(contentHtml(
        tr("<h>What is the Carrystash?</h>"
           "<p>It is a folder that is automatically created under your documents folder that is pre-configured to "
           "replicate file changes on all computers that you install the desktop software on.  To ensure that "
           "changes to a file are propagated to all your computers, move the file into the Carrystash.</p>"
           "<h>How do I use it?</h>"
           "<p>1. Install %1 on multiple computers.<br>2. Add a file to the Carrystash.<br>3. It will appear in the "
           "same folder on all your computers and stay in sync.</p>")
            .arg(QStringLiteral("Brimwater"))));
}
