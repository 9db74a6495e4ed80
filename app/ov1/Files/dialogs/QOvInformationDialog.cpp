/*
 * Builds the shared two-column window: the picture at the left, the explanation with the button
 * below it at the right. The constructor leaves the explanation empty; a derived dialog fills it
 * through setContent, and contentHtml wraps a plain body in the common text style for that
 * purpose.
 */
#include "QOvInformationDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

QOvInformationDialog::QOvInformationDialog(QWidget* parent, const QString& title, const QString& picture,
                                           const QString& contentName)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setFixedSize(490, 357);
    setWindowTitle(title);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(6);
    row->setContentsMargins(9, 9, 9, 9);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("label"));
    m_picture->setPixmap(QPixmap(picture));
    m_picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(m_picture);
    auto* column = new QVBoxLayout();
    m_content = new QLabel(this);
    m_content->setObjectName(contentName);
    m_content->setTextFormat(Qt::RichText);
    m_content->setWordWrap(true);
    m_content->setMargin(4);
    m_content->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(m_content);
    // The expanding spacer takes the spare height, which keeps the text at the top and the button
    // at the bottom.
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    column->addWidget(m_buttons);
    // Only the text column stretches, so the picture keeps the width it asks for.
    row->addLayout(column, 1);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The heading markers are replaced literally and must be in lower case. All other markup passes
// through unchanged, so body has to be rich text already, with its special characters escaped.
QString QOvInformationDialog::contentHtml(const QString& body)
{
    QString html = body;
    html.replace(QLatin1String("<h>"), QLatin1String("<p style=\"font-size:12px; font-weight:bold;\">"));
    html.replace(QLatin1String("</h>"), QLatin1String("</p>"));
    // The table fills the label: one wider than the space beside the
    // picture would cut the ends of the lines off in the fixed-size dialog.
    return QStringLiteral("<html><body style=\"font-size:11px;\"><table width=\"100%\"><tr><td>") + html +
           QStringLiteral("</td></tr></table></body></html>");
}

void QOvInformationDialog::setContent(const QString& html)
{
    m_content->setText(html);
}
