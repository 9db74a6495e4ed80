/*
 * Builds a two-field sign-in form in code and gives back what was typed. The constructor wires the
 * button box to accept and reject; the caller runs the dialog, looks at the result and then reads
 * email() and password() while the object still exists. Nothing is checked, stored or sent here.
 */
#include "QOvLoginDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "QOvShellApplication.h"
#include "QOvShellManager.h"

// A null shellManager only costs the window icon. The labels, fields and buttons are created
// without a parent; they become children of the dialog when their layouts are added to vboxLayout,
// which belongs to it.
QOvLoginDialog::QOvLoginDialog(QWidget* mainWindow, QOvShellManager* shellManager)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("QOvLoginDialog"));
    setFixedSize(270, 100);
    setWindowTitle(tr("Sign in to %1").arg(QLatin1String(QOvShellApplication::kProductName)));
    if (shellManager)
        setWindowIcon(shellManager->windowIcon());

    auto* vboxLayout = new QVBoxLayout(this);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setSpacing(6);
    vboxLayout->setContentsMargins(9, 9, 9, 9);

    auto* gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto* emailLabel = new QLabel(tr("E-mail:"));
    emailLabel->setObjectName(QStringLiteral("label"));
    emailLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("loginEmailEdit"));
    auto* passwordLabel = new QLabel(tr("Password:"));
    passwordLabel->setObjectName(QStringLiteral("label_2"));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("loginPasswordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(emailLabel, 0, 0);
    gridLayout->addWidget(m_email, 0, 1);
    gridLayout->addWidget(passwordLabel, 1, 0);
    gridLayout->addWidget(m_password, 1, 1);
    vboxLayout->addLayout(gridLayout);

    auto* hboxLayout = new QHBoxLayout;
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* vboxLayout1 = new QVBoxLayout;
    vboxLayout1->setObjectName(QStringLiteral("vboxLayout1"));
    vboxLayout1->setSpacing(6);
    vboxLayout1->setContentsMargins(0, 0, 0, 0);
    vboxLayout1->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    vboxLayout1->addWidget(buttonBox);
    hboxLayout->addLayout(vboxLayout1);
    vboxLayout->addLayout(hboxLayout);

    // Has to follow the layout calls: setTabOrder needs both widgets in the same window, and
    // before addLayout they have no common one.
    setTabOrder(m_email, m_password);
    setTabOrder(m_password, buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The text exactly as typed, not trimmed and possibly empty.
QString QOvLoginDialog::email() const
{
    return m_email->text();
}

// Password echo mode masks only the display; text() still returns the real characters.
QString QOvLoginDialog::password() const
{
    return m_password->text();
}
