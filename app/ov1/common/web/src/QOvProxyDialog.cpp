#include "QOvProxyDialog.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "QOvBoxSeam.h"
#include "QOvProxyForm.h"
#include "QOvProxySettings.h"

namespace {
const char* const kProxyDialogProductName = "Brimwater";
}

QOvProxyDialog::QOvProxyDialog(QWidget* parent, const QIcon* icon)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("QOvProxyDialog"));
    setWindowTitle(tr("Proxy Settings Required"));
    if (icon)
        setWindowIcon(*icon);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("We were unable to connect to the %1 servers.  Although you have an Internet "
                                "connection, we are unable to reach the outside network.  You may need to "
                                "provide proxy server information.")
                                 .arg(QLatin1String(kProxyDialogProductName)));
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    layout->addWidget(label);

    m_form = new QOvProxyForm;
    m_form->setSettings(readProxySettings());
    layout->addWidget(m_form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QOvProxyDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QOvProxyDialog::reject);

    // 322 by 387, or taller where the wrapped text needs more at that width:
    // a window's minimum size does not follow a wrapped label's height, so
    // the fields below it would be squeezed.
    resize(322, qMax(387, heightForWidth(322)));
}

void QOvProxyDialog::accept()
{
    if (!m_form->validate())
        return;
    // A record the disk refused would leave the program connecting with the
    // old one after the restart it asks for; the user hears of it and may
    // try again or cancel.
    if (!writeProxySettings(m_form->settings())) {
        QOvBoxSeam::show(QOvBoxSeam::Critical, this, tr("Proxy Settings Error"),
                         tr("The proxy settings could not be saved."));
        return;
    }
    QDialog::accept();
}
