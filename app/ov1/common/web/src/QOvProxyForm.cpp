/*
 * Builds the proxy fields and carries a QOvProxySettings record into them and back. The radio
 * buttons hold the mode: their toggled handlers switch the edits on and off, and setSettings sets
 * the same states itself. settings() reads the widgets afresh, so no second copy of the record is
 * kept. validate() belongs before storing what settings() returns, since settings() turns a bad
 * port into a number without complaint.
 */
#include "QOvProxyForm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "QOvBoxSeam.h"

namespace {

// The form's texts keep the context they were translated in when the dialog
// alone held them.
QString proxyText(const char* text)
{
    // A text with no translation in this context comes back unchanged.
    return QCoreApplication::translate("QOvProxyDialog", text);
}

// The label and its edit at the row's column (and the next).
QLineEdit* addProxyRow(QGridLayout* layout, int row, const char* labelName, const char* editName, const char* text,
                       int column = 0)
{
    auto* label = new QLabel(proxyText(text));
    label->setObjectName(QLatin1String(labelName));
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(editName));
    label->setBuddy(edit);
    // Neither widget has a parent yet; the layout gives them one, at once or when it is itself
    // added to a box's layout, as the address row is.
    layout->addWidget(label, row, column);
    layout->addWidget(edit, row, column + 1);
    return edit;
}

void setEditsDisabled(std::initializer_list<QLineEdit*> edits, bool disabled)
{
    for (QLineEdit* edit : edits)
        edit->setDisabled(disabled);
}

} // namespace

QOvProxyForm::QOvProxyForm(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("proxyForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_proxyBox = new QGroupBox(proxyText("Proxy Settings"));
    m_proxyBox->setObjectName(QStringLiteral("proxySettingsBox"));
    auto* proxyLayout = new QVBoxLayout(m_proxyBox);
    m_radioNoProxy = new QRadioButton(proxyText("No proxy (direct connection)"));
    m_radioNoProxy->setObjectName(QStringLiteral("radioNoProxy"));
    m_radioAutoProxy = new QRadioButton(proxyText("Automatically detect proxy settings"));
    m_radioAutoProxy->setObjectName(QStringLiteral("radioAutoProxy"));
    m_radioManualProxy = new QRadioButton(proxyText("Manually enter proxy settings"));
    m_radioManualProxy->setObjectName(QStringLiteral("radioManualProxy"));
    proxyLayout->addWidget(m_radioNoProxy);
    proxyLayout->addWidget(m_radioAutoProxy);
    proxyLayout->addWidget(m_radioManualProxy);
    // Address and port share a row, the port no wider than its five digits
    // need, so that the form fits the preferences' fixed size.
    auto* addressLayout = new QGridLayout;
    m_address = addProxyRow(addressLayout, 0, "labelAddress", "lineEditAddress", "Address:");
    m_port = addProxyRow(addressLayout, 0, "labelPort", "lineEditPort", "Port:", 2);
    m_port->setMaximumWidth(60);
    // The validator limits typing only: an empty edit or "0" can still stand there as unfinished
    // input, and setText bypasses it. validate() therefore asks again.
    m_port->setValidator(new QIntValidator(1, 65535, m_port));
    proxyLayout->addLayout(addressLayout);
    layout->addWidget(m_proxyBox);

    m_authBox = new QGroupBox(proxyText("Authentication Information (optional)"));
    m_authBox->setObjectName(QStringLiteral("authSettingsBox"));
    auto* authLayout = new QGridLayout(m_authBox);
    m_user = addProxyRow(authLayout, 0, "labelUser", "lineEditUser", "Username:");
    // addProxyRow returns only the edit, so the label is fetched from its cell; moving the user
    // row means changing this position too.
    m_userLabel = qobject_cast<QLabel*>(authLayout->itemAtPosition(0, 0)->widget());
    m_password = addProxyRow(authLayout, 1, "labelPassword", "lineEditPassword", "Password:");
    m_password->setEchoMode(QLineEdit::Password);
    m_domain = addProxyRow(authLayout, 2, "labelDomain", "lineEditDomain", "Domain:");
    layout->addWidget(m_authBox);

    // No proxy leaves nothing to edit; automatic detection finds the address
    // and port but may still need credentials; manual needs everything.
    connect(m_radioNoProxy, &QRadioButton::toggled, this, [this](bool checked) {
        setEditsDisabled({m_address, m_port, m_user, m_password, m_domain}, checked);
    });
    // On a change of mode the button losing its check sends toggled(false) before the new one
    // sends toggled(true), so the new mode has the last word. From automatic to manual, this
    // handler first disables the credentials, then the manual one enables all five edits.
    connect(m_radioAutoProxy, &QRadioButton::toggled, this, [this](bool checked) {
        setEditsDisabled({m_address, m_port}, checked);
        setEditsDisabled({m_user, m_password, m_domain}, !checked);
    });
    connect(m_radioManualProxy, &QRadioButton::toggled, this, [this](bool checked) {
        setEditsDisabled({m_address, m_port, m_user, m_password, m_domain}, !checked);
    });

    // clicked and textEdited come from the user's actions, not from setChecked or setText, which
    // is what keeps setSettings silent.
    for (QRadioButton* mode : {m_radioNoProxy, m_radioAutoProxy, m_radioManualProxy})
        connect(mode, &QRadioButton::clicked, this, &QOvProxyForm::modeClicked);
    for (QLineEdit* edit : {m_address, m_port, m_user, m_password, m_domain})
        connect(edit, &QLineEdit::textEdited, this, &QOvProxyForm::textEdited);

    // Gives the form a checked mode from the start: the default record selects "No proxy",
    // disables the edits and shows port 8080.
    setSettings(QOvProxySettings());
}

void QOvProxyForm::setUserLabelText(const QString& text)
{
    m_userLabel->setText(text);
}

void QOvProxyForm::setSettings(const QOvProxySettings& settings)
{
    // enabled decides first; automatic counts only when it is true.
    QRadioButton* mode = !settings.enabled ? m_radioNoProxy
                         : settings.automatic ? m_radioAutoProxy
                                              : m_radioManualProxy;
    mode->setChecked(true);
    // A mode that was checked already sends no toggle; the edits follow the
    // mode either way.
    setEditsDisabled({m_address, m_port}, mode != m_radioManualProxy);
    setEditsDisabled({m_user, m_password, m_domain}, mode == m_radioNoProxy);

    m_address->setText(settings.hostname);
    m_port->setText(QString::number(settings.port));
    m_user->setText(settings.username);
    m_password->setText(settings.password);
    m_domain->setText(settings.domain);
}

QOvProxySettings QOvProxyForm::settings() const
{
    QOvProxySettings settings;
    // With "No proxy" checked both flags come back false, whatever automatic was in the record
    // shown.
    settings.enabled = m_radioAutoProxy->isChecked() || m_radioManualProxy->isChecked();
    settings.automatic = m_radioAutoProxy->isChecked();
    settings.hostname = m_address->text();
    bool isNumber = false;
    const int port = m_port->text().toInt(&isNumber);
    // An empty edit gives 0, which unusableReason() refuses for an enabled record.
    settings.port = isNumber ? port : 0;
    settings.username = m_user->text();
    settings.password = m_password->text();
    settings.domain = m_domain->text();
    return settings;
}

// hasAcceptableInput applies the port edit's validator: in manual mode "8080" passes, while "" and
// "0" bring up the box.
bool QOvProxyForm::validate()
{
    // Only a port the user must enter by hand is checked; the other modes
    // keep whatever the edit holds.
    if (!m_radioManualProxy->isChecked() || m_port->hasAcceptableInput())
        return true;
    QOvBoxSeam::show(QOvBoxSeam::Critical, window(), proxyText("Proxy Settings Error"),
                     proxyText("'%1' is not a valid input value.").arg(m_port->text()));
    // Selected whole, so that the next typing replaces the refused text. Manual mode is checked
    // here, so the edit is enabled and can take the focus.
    m_port->selectAll();
    m_port->setFocus();
    return false;
}
