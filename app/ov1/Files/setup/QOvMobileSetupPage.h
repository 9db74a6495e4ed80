#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QOvFlipBookWidget;
class QOvSeededHttpUtil;
class QOvShellInterface;
class QPushButton;

// The set-up wizard's "Mobile Access (optional)" page (object name
// "pageMobileSetup"): how to reach the files from a phone, and an SMS with
// a link sent to a number the user gives. The carriers and the SMS are
// seeded requests to the service's site; their answers arrive queued, possibly
// after the page was left. The wizard calls enterPage/leavePage as its stage
// changes and moves on when the page asks; it must not add slots of its own
// named after this page's widgets. GUI thread only.
class QOvMobileSetupPage : public QWidget
{
    Q_OBJECT
public:
    enum PhoneModel { NoModel = 0, IPhone = 1, OtherSmartphone = 2 };

    // In preview mode the buttons only step and no request is made.
    QOvMobileSetupPage(QWidget* parent, QOvShellInterface* shell, bool previewMode, const QString& productName);

    // The wizard shows or leaves the page: carriers asked for while there
    // are none, the page built on the first visit, the pictures turning
    // only while it shows.
    void enterPage();
    void leavePage();
    // Asks the site for the carriers (in preview mode only shows the SMS
    // part). The wizard also calls it right after the computer is named.
    void requestCarriers();
    void buildMobilePage();

    bool smsPending() const { return m_smsPending; }
    int phoneModel() const { return m_phoneModel; }
    int iphoneImageIndex() const { return m_iphoneImageIndex; }
    bool isBuilt() const { return m_built; }
    QOvFlipBookWidget* flipBook() const { return m_flipBook; }
    QComboBox* phoneModelBox() const { return m_phoneModelBox; }
    QComboBox* carrierBox() const { return m_carrierBox; }
    QLineEdit* phoneEdit() const { return m_phoneEdit; }
    QFrame* smartphoneFrame() const { return m_smartphoneFrame; }
    QFrame* iphoneFrame() const { return m_iphoneFrame; }
    QLabel* mobileAddressLabel() const { return m_addressLabel; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* skipButton() const { return m_skipButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    // The phone text's digits in order; empty when it has none.
    static QString phoneDigits(const QString& text);
    // The carriers answer as names: "&amp;" read as "&", empty lines dropped.
    static QStringList carrierNames(const QString& answer);

signals:
    // Next (after its check and request) or Skip: on to the next stage.
    void sig_nextStage();
    // Cancel: the wizard's reject().
    void sig_cancelled();

private slots:
    void on_mobileSetupPushButtonOk_clicked();
    void on_mobileSetupPushButtonSkip_clicked();
    void on_mobileSetupPushButtonCancel_clicked();
    void on_mobileSetupComboBoxPhoneModel_currentIndexChanged(int index);
    void slot_mobileCarriersRequestFinished(bool bError, QString strCarriers);
    void slot_mobileSendSMSRequestFinished(bool bError, QString strResult);

private:
    void enterModel(int index);
    void leaveModel(int index);
    void warn(const QString& text);

    QOvShellInterface* m_shell;
    bool m_previewMode;
    bool m_built = false;
    bool m_smsPending = false;
    int m_phoneModel = NoModel;
    int m_iphoneImageIndex = -1;
    QPointer<QOvSeededHttpUtil> m_carriersRequest;
    QPointer<QOvSeededHttpUtil> m_smsRequest;
    QFrame* m_flipBookFrame = nullptr;
    QOvFlipBookWidget* m_flipBook = nullptr;
    QComboBox* m_phoneModelBox = nullptr;
    QComboBox* m_carrierBox = nullptr;
    QLineEdit* m_phoneEdit = nullptr;
    QFrame* m_smartphoneFrame = nullptr;
    QFrame* m_iphoneFrame = nullptr;
    QLabel* m_addressLabel = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_skipButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
