/*
 * Fills the base information dialog with a title, a picture from the resources and a translated
 * text, whose markup, the heading tag included, goes through contentHtml before it is set as the
 * content.
 */
#include "QOvWebDriveDialog.h"

QOvWebDriveDialog::QOvWebDriveDialog(QWidget* parent)
    : QOvInformationDialog(parent, tr("Deepstore"), QStringLiteral(":/images/login/dlg_webdrive.png"),
                           QStringLiteral("label_2"))
{
    setContent(contentHtml(
        tr("<h>What is the Deepstore?</h>"
           "<ul><li>A special online folder where you can keep files that you do <strong>not</strong> want to "
           "automatically sync with the original versions residing on your computer.</li>"
           "<li>This is a convenient place to keep documents, photos, or music files that do not change, and that "
           "you want to access at some point remotely.  You can also share its contents with other people.</li>"
           "</ul>")));
}
