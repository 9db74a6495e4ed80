#pragma once

#include <QWidget>

#include "QOvProxySettings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The proxy fields of the proxy dialog and of the preferences' connection
// page: the three modes and the address, port and authentication edits, each
// enabled only where its mode uses it. The children carry the object names
// the dialog's form always had ("radioNoProxy", "lineEditPort" ...), and
// their texts are translated in the context "QOvProxyDialog". GUI thread.
class QOvProxyForm : public QWidget
{
    Q_OBJECT
public:
    explicit QOvProxyForm(QWidget* parent = nullptr);

    // Shows a record: its mode checked, the five edits filled (the port in
    // decimal).
    void setSettings(const QOvProxySettings& settings);
    // The record as shown: enabled unless "No proxy" is checked, every edit's
    // text (also a disabled one's), the port 0 when it is no number.
    QOvProxySettings settings() const;

    // True when the record may be stored. In manual mode a port outside
    // 1..65535 is refused: a critical box "Proxy Settings Error" names the
    // text, then the port's text is selected and takes the focus.
    bool validate();

    // The user edit's label; the dialog keeps its own "Username:", the
    // preferences' page writes it its own way.
    void setUserLabelText(const QString& text);

signals:
    // The user clicked a mode (the edits already follow it).
    void modeClicked();
    // The user changed one of the five edits; setSettings sends nothing.
    void textEdited(const QString& text);

private:
    QGroupBox* m_proxyBox;
    QRadioButton* m_radioNoProxy;
    QRadioButton* m_radioAutoProxy;
    QRadioButton* m_radioManualProxy;
    QLineEdit* m_address;
    QLineEdit* m_port;
    QGroupBox* m_authBox;
    QLabel* m_userLabel;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_domain;
};
