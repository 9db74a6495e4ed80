/*
 * Builds a page that tells phone users how to reach their files and can have a link sent to them
 * by SMS. enterPage() asks for the carriers and builds the variable parts once; after that the
 * phone model box drives leaveModel() and enterModel(), which swap the iPhone part with the SMS
 * part. Two kinds of request leave the page, one for the carriers and one for the SMS, and each
 * answer comes back through a queued slot that finds its request with sender(). Next does not wait
 * for the SMS answer: m_smsPending bridges the gap, and a late failure is reported by a warning
 * box.
 */
#include "QOvMobileSetupPage.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QStringList>

#include "QOvBoxSeam.h"
#include "QOvFlipBookWidget.h"
#include "QOvSeededHttpUtil.h"
#include "QOvSetupPageParts.h"
#include "QOvShellInterface.h"
#include "QOvWebUtil.h"

namespace {

constexpr int kTurnIntervalMs = 3000;
// Wide enough for the usual carrier names; a longer one is cut in the
// closed box instead of widening the page past the wizard's width.
constexpr int kCarrierBoxChars = 14;

const char kCarriersPage[] = "getcarriers";
const char kSendSmsPage[] = "sendsmswithlogon";
const char kSmsSent[] = "SUCCESS";
const char kIphoneImage[] = ":/images/login/mobile_scrn_iphone.png";

QStringList mobileImages()
{
    QStringList images;
    // Gives mobile_scrn1.png to mobile_scrn4.png. The iPhone picture is not in this list, because
    // enterModel() adds it only while that model is chosen.
    for (int n = 1; n <= 4; ++n)
        images << QStringLiteral(":/images/login/mobile_scrn%1.png").arg(n);
    return images;
}

// The parent owns the label. The object name is more than decoration: buildMobilePage() finds
// "labelMobileAddress" again by it.
QLabel* newLabel(const QString& objectName, const QString& text, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(wrap);
    return label;
}

// The site answers a failed page with an HTML page, which is no list of
// carriers.
bool isHtmlPage(const QString& answer)
{
    // Only the start of the answer counts, after leading blanks are trimmed, so a carrier line
    // that holds markup further on is not mistaken for a page.
    const QString start = answer.trimmed();
    return start.startsWith(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("<html"), Qt::CaseInsensitive);
}

} // namespace

QOvMobileSetupPage::QOvMobileSetupPage(QWidget* parent, QOvShellInterface* shell, bool previewMode,
                                       const QString& productName)
    : QWidget(parent)
    , m_shell(shell)
    , m_previewMode(previewMode)
{
    setObjectName(QStringLiteral("pageMobileSetup"));
    auto* layout = new QVBoxLayout(this);
    auto* content = new QHBoxLayout;
    layout->addLayout(content, 1);

    m_flipBookFrame = newFlipBookFrame(QStringLiteral("mobileFlipBookFrame"), this);
    content->addWidget(m_flipBookFrame);

    auto* right = new QVBoxLayout;
    content->addLayout(right, 1);
    right->addWidget(newLabel(QStringLiteral("labelMobileTitle"),
                              tr("<h4>Access all your files on-the-go with any internet-enabled smartphone.</h4>"),
                              this));
    m_phoneModelBox = new QComboBox(this);
    m_phoneModelBox->setObjectName(QStringLiteral("mobileSetupComboBoxPhoneModel"));
    right->addWidget(m_phoneModelBox);

    m_smartphoneFrame = new QFrame(this);
    m_smartphoneFrame->setObjectName(QStringLiteral("smartphoneSetupFrame"));
    auto* smartphone = new QGridLayout(m_smartphoneFrame);
    smartphone->setContentsMargins(0, 0, 0, 0);
    smartphone->addWidget(newLabel(QStringLiteral("labelMobileTop"), tr("<b>To get an SMS with a link:</b>"),
                                   m_smartphoneFrame),
                          0, 0);
    QLabel* phoneLabel = newLabel(QStringLiteral("labelUsPhoneNumber"), tr("US Phone Number:"), m_smartphoneFrame, false);
    m_phoneEdit = new QLineEdit(m_smartphoneFrame);
    m_phoneEdit->setObjectName(QStringLiteral("mobileSetupLineEditPhone"));
    phoneLabel->setBuddy(m_phoneEdit);
    smartphone->addWidget(phoneLabel, 1, 0);
    smartphone->addWidget(m_phoneEdit, 2, 0);
    QLabel* carrierLabel =
        newLabel(QStringLiteral("labelServiceProvider"), tr("Service Provider:"), m_smartphoneFrame, false);
    m_carrierBox = new QComboBox(m_smartphoneFrame);
    m_carrierBox->setObjectName(QStringLiteral("mobileSetupComboBoxCarrier"));
    // With this policy the size hint follows the minimum contents length and not the longest item,
    // so filling in the carriers later does not change the width.
    m_carrierBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_carrierBox->setMinimumContentsLength(kCarrierBoxChars);
    carrierLabel->setBuddy(m_carrierBox);
    smartphone->addWidget(carrierLabel, 3, 0);
    smartphone->addWidget(m_carrierBox, 4, 0);
    smartphone->addWidget(newLabel(QStringLiteral("labelMobileAddress"),
                                   tr("Or, go to this address on your mobile browser:"), m_smartphoneFrame),
                          5, 0);
    // The "%1" is only a placeholder; buildMobilePage() replaces the whole text before the first
    // visit shows it.
    m_addressLabel = newLabel(QStringLiteral("mobileSetupLabelTop"), QStringLiteral("<b>%1</b>"), m_smartphoneFrame);
    smartphone->addWidget(m_addressLabel, 6, 0);
    right->addWidget(m_smartphoneFrame);

    m_iphoneFrame = new QFrame(this);
    m_iphoneFrame->setObjectName(QStringLiteral("iphoneSetupFrame"));
    auto* iphone = new QVBoxLayout(m_iphoneFrame);
    iphone->setContentsMargins(0, 0, 0, 0);
    iphone->addWidget(newLabel(QStringLiteral("labelAppStoreHeader"), tr("<b>To get started:</b>"), m_iphoneFrame));
    QLabel* appStore = newLabel(QStringLiteral("labelAppStore"),
                                tr("1. Go to the App Store on your phone\n2. Search for %1\n3. Download and install "
                                   "the free application on your phone.")
                                    .arg(productName),
                                m_iphoneFrame);
    // The product name is inserted as it comes. Plain text keeps it from being read as markup and
    // keeps the "\n" line breaks.
    appStore->setTextFormat(Qt::PlainText);
    iphone->addWidget(appStore);
    right->addWidget(m_iphoneFrame);
    right->addStretch();

    m_skipButton = newPageButton(QStringLiteral("mobileSetupPushButtonSkip"), tr("&Skip"), this);
    m_okButton = newPageButton(QStringLiteral("mobileSetupPushButtonOk"), tr("&Next >"), this);
    m_cancelButton = newPageButton(QStringLiteral("mobileSetupPushButtonCancel"), tr("&Cancel"), this);
    layout->addLayout(newButtonRow({m_skipButton, m_okButton, m_cancelButton}));

    // Connects the on_<object name>_<signal> slots, so it has to run after the widgets exist and
    // are named. Renaming a widget without its slot breaks the connection with no compile error.
    QMetaObject::connectSlotsByName(this);
}

void QOvMobileSetupPage::enterPage()
{
    // An empty box means that no usable carriers answer has arrived yet, so a failed request is
    // repeated on the next visit.
    if (m_carrierBox->count() == 0)
        requestCarriers();
    if (!m_built)
        buildMobilePage();
    if (m_flipBook)
        m_flipBook->setAutoAdvanceInterval(kTurnIntervalMs);
}

void QOvMobileSetupPage::leavePage()
{
    if (m_flipBook)
        m_flipBook->setAutoAdvanceInterval(0);
}

// Puts the page into its starting state. It can run again: the flip book is kept, the model box is
// refilled and an iPhone picture left over from before is taken out.
void QOvMobileSetupPage::buildMobilePage()
{
    // Both parts are hidden first, because enterModel() shows one part and does not hide the
    // other.
    m_smartphoneFrame->hide();
    m_iphoneFrame->hide();
    if (!m_flipBook) {
        m_flipBook = new QOvFlipBookWidget(mobileImages(), m_flipBookFrame);
        m_flipBookFrame->layout()->addWidget(m_flipBook);
    }
    const QString host = m_shell ? m_shell->argument(QStringLiteral("adminHostName")) : QString();
    // The phone site lives beside the main one: "www.<domain>" becomes
    // "m.<domain>"; another host has no phone site to name.
    const QString address = host.startsWith(QLatin1String("www.")) ? QLatin1Char('m') + host.mid(3) : QString();
    m_addressLabel->setText(QStringLiteral("<b>%1</b>").arg(address.toHtmlEscaped()));
    // Without a phone site the page names no address: the line that
    // announces one goes with the empty address instead of leading nowhere.
    const bool addressKnown = !address.isEmpty();
    m_addressLabel->setVisible(addressKnown);
    // The page keeps no member for this label, so it is looked up by its object name.
    if (auto* intro = findChild<QLabel*>(QStringLiteral("labelMobileAddress")))
        intro->setVisible(addressKnown);

    // Refilled quietly: the model is entered once, below, not for each
    // transient index of the refill.
    const bool blocked = m_phoneModelBox->blockSignals(true);
    m_phoneModelBox->clear();
    // The order must match PhoneModel (0 prompt, 1 iPhone, 2 other), since the box's index is used
    // directly as the model.
    m_phoneModelBox->addItems({tr("Select Mobile Phone"), tr("iPhone"), tr("Other Smartphone")});
    m_phoneModelBox->setCurrentIndex(NoModel);
    m_phoneModelBox->blockSignals(blocked);
    // The old picture has to go before its index is reset, or nothing would remember which one to
    // remove.
    if (m_iphoneImageIndex != -1)
        m_flipBook->removeImage(m_iphoneImageIndex);
    m_iphoneImageIndex = -1;
    enterModel(NoModel);
    m_built = true;
}

void QOvMobileSetupPage::requestCarriers()
{
    if (m_previewMode) {
        if (m_smartphoneFrame->isHidden())
            m_smartphoneFrame->show();
        return;
    }
    // The wizard may already have asked before the page is entered, so a request still on its way
    // is not doubled. The QPointer turns null by itself if the request is destroyed.
    if (m_carriersRequest)
        return;
    auto* request = new QOvSeededHttpUtil(m_shell, this);
    connect(request, &QOvSeededHttpUtil::sig_httpRequestFinished, this,
            &QOvMobileSetupPage::slot_mobileCarriersRequestFinished, Qt::QueuedConnection);
    // Not sent (no session or admin host): the next visit asks again.
    if (!request->request(QLatin1String(kCarriersPage), QString()))
        delete request;
    else
        m_carriersRequest = request;
}

// Keeps the digits and drops all else: "(555) 010-1234" becomes "5550101234", and "call me"
// becomes an empty string, which the Next handler refuses.
QString QOvMobileSetupPage::phoneDigits(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits;
}

// For "A&amp;B\r\n\r\nC\n" the split yields "A&B\r", "\r" and "C"; trimming turns these into
// "A&B", an empty name that is dropped, and "C".
QStringList QOvMobileSetupPage::carrierNames(const QString& answer)
{
    QString text = answer;
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    QStringList names;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line ending of "\r\n" leaves the "\r" behind.
        const QString name = line.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// Stays on the page only when the typed number has no digits or no carrier is chosen. With no
// number typed it simply moves on, and once a request was tried it moves on whether or not that
// could be sent.
void QOvMobileSetupPage::on_mobileSetupPushButtonOk_clicked()
{
    // While an SMS is still unanswered, Next only steps on, so coming back to the page and
    // pressing it again does not send a second one.
    if (m_previewMode || m_smsPending) {
        emit sig_nextStage();
        return;
    }
    QString number;
    const QString typed = m_phoneEdit->text().trimmed();
    // isVisibleTo(this) is false when the SMS part is hidden, so a number the user cannot see is
    // neither checked nor sent.
    if (m_phoneEdit->isVisibleTo(this) && !typed.isEmpty()) {
        number = phoneDigits(typed);
        if (number.isEmpty()) {
            warn(tr("The phone number must consist of numbers."));
            m_phoneEdit->setFocus();
            m_phoneEdit->selectAll();
            return;
        }
    }
    if (!number.isEmpty()) {
        // Item 0 is the "Select Service Provider" prompt: sending it would
        // only make the service fail on a carrier that does not exist.
        if (m_carrierBox->currentIndex() <= 0) {
            warn(tr("Please select your service provider."));
            m_carrierBox->setFocus();
            return;
        }
        QMap<QString, QString> parameters;
        parameters.insert(QStringLiteral("carrier"), m_carrierBox->currentText());
        parameters.insert(QStringLiteral("number"), number);
        auto* request = new QOvSeededHttpUtil(m_shell, this);
        // Queued, so an answer emitted during request() is not handled inside that call, where
        // m_smsPending would not be set yet.
        connect(request, &QOvSeededHttpUtil::sig_httpRequestFinished, this,
                &QOvMobileSetupPage::slot_mobileSendSMSRequestFinished, Qt::QueuedConnection);
        if (request->request(QLatin1String(kSendSmsPage), QOvWebUtil::querySuffix(parameters))) {
            m_smsPending = true;
        } else {
            // Never sent, so no answer will clear the pending state: say so
            // now, as for a request that failed on the way.
            delete request;
            warn(tr("Please check your internet connection and try again."));
        }
    }
    emit sig_nextStage();
}

void QOvMobileSetupPage::on_mobileSetupPushButtonSkip_clicked()
{
    emit sig_nextStage();
}

void QOvMobileSetupPage::on_mobileSetupPushButtonCancel_clicked()
{
    emit sig_cancelled();
}

void QOvMobileSetupPage::on_mobileSetupComboBoxPhoneModel_currentIndexChanged(int index)
{
    // Clearing a box reports index -1, which is no model. Choosing the current model again must
    // not wipe what was typed.
    if (index < 0 || index == m_phoneModel)
        return;
    leaveModel(m_phoneModel);
    enterModel(index);
}

void QOvMobileSetupPage::slot_mobileCarriersRequestFinished(bool bError, QString strCarriers)
{
    // The request is known only through sender(), so this works as a slot for a request's signal
    // and does nothing when called directly.
    auto* request = qobject_cast<QOvSeededHttpUtil*>(sender());
    if (!request || request->parent() != this)
        return;
    request->deleteLater();
    if (request == m_carriersRequest)
        m_carriersRequest = nullptr;
    if (bError || isHtmlPage(strCarriers))
        return;
    const QStringList names = carrierNames(strCarriers);
    if (names.isEmpty())
        return;
    // requestCarriers() can also be called when the box is already filled; clearing first keeps
    // the names from piling up. The prompt must stay item 0, so two carriers take indexes 1 and 2.
    m_carrierBox->clear();
    m_carrierBox->addItem(tr("Select Service Provider"));
    m_carrierBox->setCurrentIndex(0);
    m_carrierBox->addItems(names);
    m_smartphoneFrame->show();
}

// The pending state ends on success and failure alike, so Next can send again. Success means
// exactly "SUCCESS"; other text counts as a refusal. The number is cleared only on success: after
// a failure it stays for another try, and after a success the next press does not send it again.
void QOvMobileSetupPage::slot_mobileSendSMSRequestFinished(bool bError, QString strResult)
{
    auto* request = qobject_cast<QOvSeededHttpUtil*>(sender());
    if (!request || request->parent() != this)
        return;
    request->deleteLater();
    m_smsPending = false;
    if (bError)
        warn(tr("Please check your internet connection and try again."));
    else if (strResult != QLatin1String(kSmsSent))
        warn(tr("We were unable to send an SMS to the specified carrier and phone number."));
    else
        m_phoneEdit->clear();
}

// Expects the previous model to have been left already. NoModel and OtherSmartphone share the SMS
// part, while IPhone shows its own part and halts the turning so that its picture stays up.
void QOvMobileSetupPage::enterModel(int index)
{
    m_phoneModel = index;
    if (index == IPhone) {
        if (m_flipBook) {
            m_iphoneImageIndex = m_flipBook->addImage(QLatin1String(kIphoneImage));
            m_flipBook->showImage(m_iphoneImageIndex);
            m_flipBook->setAutoAdvanceInterval(0);
        }
        m_iphoneFrame->show();
        return;
    }
    m_smartphoneFrame->show();
    if (m_flipBook)
        m_flipBook->setAutoAdvanceInterval(kTurnIntervalMs);
}

// Undoes enterModel(). Leaving the SMS part also resets carrier and number, even when going from
// NoModel to OtherSmartphone, where the same part is shown again straight after.
void QOvMobileSetupPage::leaveModel(int index)
{
    if (m_iphoneImageIndex != -1) {
        if (m_flipBook)
            m_flipBook->removeImage(m_iphoneImageIndex);
        m_iphoneImageIndex = -1;
    }
    if (index == IPhone) {
        m_iphoneFrame->hide();
        return;
    }
    m_smartphoneFrame->hide();
    m_carrierBox->setCurrentIndex(0);
    m_phoneEdit->clear();
}

void QOvMobileSetupPage::warn(const QString& text)
{
    // The box is given the top-level window and not this page, because an SMS answer can arrive
    // after the wizard has moved on.
    QOvBoxSeam::show(QOvBoxSeam::Warning, window(), tr("Unable to Send SMS"), text);
}
