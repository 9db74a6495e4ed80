/*
 * Lays out one fixed-size window in its constructor: the picture above, a caption and the build
 * text in a row below it, and an OK button at the bottom. Each widget is a child of the dialog and
 * is deleted with it.
 */
#include "QOvFilesAboutDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

QOvFilesAboutDialog::QOvFilesAboutDialog(QWidget* parent, const QString& buildText)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setFixedSize(525, 415);
    setWindowTitle(tr("About %1").arg(QStringLiteral("Brimwater Manager")));
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("label"));
    picture->setStyleSheet(QStringLiteral("background: white;"));
    picture->setPixmap(QPixmap(QStringLiteral(":/images/aboutbox.png")));
    picture->setAlignment(Qt::AlignCenter);
    // Stretch 1 against 0 for the other rows gives the picture the spare height.
    layout->addWidget(picture, 1);
    auto* row = new QHBoxLayout();
    auto* caption = new QLabel(tr("Build:"), this);
    caption->setObjectName(QStringLiteral("label_2"));
    row->addWidget(caption);
    m_build = new QLineEdit(this);
    m_build->setObjectName(QStringLiteral("lineEdit"));
    // Read-only rather than disabled, because a disabled field would not let the text be selected
    // and copied.
    m_build->setReadOnly(true);
    m_build->setText(buildText);
    row->addWidget(m_build, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
