/*
 * Shows an editor above a browser and, when Apply is clicked, hands the editor's plain text to the
 * browser as HTML; nothing is rendered while the user types. The constructor names the widgets
 * before it wires them, because Apply reaches its slot through its object name while Close is
 * connected explicitly.
 */
#include "QOvTestBrowserDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>

QOvTestBrowserDialog::QOvTestBrowserDialog(QWidget* mainWindow) : QDialog(mainWindow)
{
    setObjectName(QStringLiteral("QOvTestBrowserDialog"));
    resize(531, 437);
    setWindowTitle(tr("Qt Html Tester.  Type html in the top widget."));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("vboxLayout"));
    m_textEdit = new QTextEdit(this);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    // What is typed is markup to try, not rich text to edit.
    m_textEdit->setAcceptRichText(false);
    layout->addWidget(m_textEdit);
    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setObjectName(QStringLiteral("textBrowser"));
    layout->addWidget(m_textBrowser);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("hboxLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_applyButton = new QPushButton(tr("Apply"), this);
    m_applyButton->setObjectName(QStringLiteral("pushButtonApply"));
    buttons->addWidget(m_applyButton);
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Ties the child named pushButtonApply to on_pushButtonApply_clicked by matching the names at
    // run time, so it has to follow the setObjectName calls. Renaming only one of the two still
    // compiles but leaves Apply without effect.
    QMetaObject::connectSlotsByName(this);
}

void QOvTestBrowserDialog::on_pushButtonApply_clicked()
{
    m_textBrowser->setHtml(m_textEdit->toPlainText());
}
