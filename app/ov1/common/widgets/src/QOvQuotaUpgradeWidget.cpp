/*
 * Drives a row of text and a button that appears when storage use nears or passes the account's
 * limit. slot_quotaStatusUpdated decides when priceQuery asks the web site for an offer; the
 * answer goes through parseOffer into the members, and updateTexts turns these and m_level into a
 * sentence. A timer shows the row with a general sentence if the answer is slow. m_active holds
 * from a sent query until the level returns to Normal or an answer fails, and the late arrivals,
 * answer and timer alike, test it before showing anything.
 */
#include "QOvQuotaUpgradeWidget.h"

#include <QBoxLayout>
#include <QColor>
#include <QHash>
#include <QMap>
#include <QPushButton>
#include <QStringList>
#include <QTimerEvent>

#include "OvSession.h"
#include "QOvBoxSeam.h"
#include "QOvHttpUtil.h"
#include "QOvSeededHttpUtil.h"
#include "QOvShellInterface.h"
#include "QOvUiUtil.h"
#include "QOvWebBrowserDialog.h"
#include "QOvWebPageKeys.h"
#include "QOvWebUtil.h"
#include "QOvWordWrapLabel.h"

namespace {

// An offer names at least this many fields; fewer lines is a failed answer.
constexpr int kMinOfferLines = 8;
const QColor kUpgradeOverColour(201, 40, 107);

// A decimal 64-bit number, or false.
bool parseOfferNumber(const QHash<QString, QString>& fields, const char* name, qint64* value, bool required)
{
    const auto it = fields.constFind(QLatin1String(name));
    // An absent field yields 0 and passes if it is optional. A field that is present must be a
    // number even then: "browserWidth|wide" fails the whole offer.
    if (it == fields.constEnd()) {
        *value = 0;
        return !required;
    }
    bool ok = false;
    *value = it.value().trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

QOvQuotaUpgradeWidget::QOvQuotaUpgradeWidget(QWidget* parent, QOvShellInterface* shell)
    : QOvFrame(parent, Qt::Horizontal), m_shell(shell)
{
    m_button = new QPushButton(this);
    m_label = new QOvWordWrapLabel(this);
    connect(m_button, &QPushButton::clicked, this, &QOvQuotaUpgradeWidget::slot_buttonClicked);
    // The cast relies on QOvFrame having installed a box layout for the orientation given above.
    auto* box = static_cast<QBoxLayout*>(layout());
    box->addSpacing(2);
    box->addWidget(m_label);
    box->addSpacing(8);
    box->addWidget(m_button);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    hide();
}

void QOvQuotaUpgradeWidget::slot_quotaStatusUpdated(qint64 limit, qint64 usage,
                                                    QOvQuotaStatusWidget::QuotaLevel level)
{
    // Stored ahead of the early return, because the upgrade page is given the latest usage even
    // when level and limit have not moved.
    m_usage = usage;
    // A change of usage alone ends here; a new level or a limit other than the one last asked
    // about goes on.
    if (level == m_level && limit == m_queriedLimit)
        return;
    m_level = level;

    if (m_active) {
        // A query may still be running at this point. Its answer finds m_active false and leaves
        // the row hidden.
        if (level == QOvQuotaStatusWidget::Normal) {
            m_active = false;
            hide();
            return;
        }
        // The pending answer will rewrite the sentence, so a new level needs just new words and no
        // second query.
        if (!m_priceInfoReceived) {
            updateTexts();
            return;
        }
        // Near the limit the smallest useful plan is one byte larger; otherwise the plan must hold
        // what is stored now. With limit 100 and usage 95 this gives 101, which an offer for 50 to
        // 200 covers; over the limit with usage 210 it gives 210, beyond 200, and a new query goes
        // out.
        const qint64 proposed =
            (!m_atPlanMaximum && level == QOvQuotaStatusWidget::NearLimit) ? limit + 1 : usage;
        // At the plan maximum the upper end is not tested, since it was raised to the limit and
        // usage above it would ask again for a larger plan that the offer has already ruled out.
        if ((!m_atPlanMaximum && proposed > m_upperEnd) || proposed < m_lowerEnd || limit != m_queriedLimit)
            priceQuery(limit, proposed);
        updateTexts();
        return;
    }

    if (level == QOvQuotaStatusWidget::Normal) {
        hide();
        return;
    }
    // Asks for at least one byte above the present limit: limit 100 with usage 95 asks for 101,
    // with usage 120 for 120.
    priceQuery(limit, qMax(usage, limit + 1));
    // priceQuery has set m_active if the request went out. If it did not, no answer will come and
    // the row is shown at once.
    if (m_active) {
        // Stay hidden until the offer arrives or the delay has passed.
        if (m_timerId != -1)
            killTimer(m_timerId);
        m_timerId = startTimer(kShowDelayMs);
    } else {
        updateTexts();
        show();
    }
}

void QOvQuotaUpgradeWidget::priceQuery(qint64 limit, qint64 proposed)
{
    // Recorded even if the request cannot be sent, so repeated reports of the same level and limit
    // do not retry; the next change does.
    m_queriedLimit = limit;
    auto* query = new QOvSeededHttpUtil(m_shell, this);
    // Queued, so the answer is handled from the event loop after request() has returned, not in
    // the middle of slot_quotaStatusUpdated.
    connect(query, &QOvSeededHttpUtil::sig_httpRequestFinished, this,
            &QOvQuotaUpgradeWidget::slot_upgradeInfoRequestFinished, Qt::QueuedConnection);
    const QMap<QString, QString> parameters{{QOvPageParam::ProposedTotalBytes, QString::number(proposed)}};
    if (query->request(QOvPageKey::PriceQuery, QOvWebUtil::querySuffix(parameters))) {
        m_active = true;
        m_priceInfoReceived = false;
    } else {
        delete query;
    }
}

void QOvQuotaUpgradeWidget::slot_upgradeInfoRequestFinished(bool bError, QString strResult)
{
    if (QObject* query = sender())
        query->deleteLater();
    if (bError || strResult.isEmpty() || !parseOffer(strResult)) {
        // A warning withdrawn while the query ran (the level went back to
        // normal) stays withdrawn: there is nothing to nag about.
        const bool warning = m_active && m_level != QOvQuotaStatusWidget::Normal;
        // With m_active cleared, the next change to a level other than Normal starts afresh with a
        // new query.
        m_active = false;
        m_priceInfoReceived = false;
        if (!warning)
            return;
        updateTexts();
        show();
        return;
    }
    // The offer is kept even if the row was withdrawn meanwhile; m_active alone decides whether it
    // is shown.
    m_priceInfoReceived = true;
    updateTexts();
    if (m_active)
        show();
}

// Reads lines of the form name|value. Members are written after the last check has passed, so a
// refused answer leaves the previous offer as it was.
bool QOvQuotaUpgradeWidget::parseOffer(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Counts the non-empty lines, including those skipped below for having no name.
    if (lines.size() < kMinOfferLines || lines.size() > kMaxOfferLines)
        return false;
    QHash<QString, QString> fields;
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The first bar splits the line, so a value may contain more of them: "browserParams|a|b"
        // stores "a|b". Lines without a bar or without a name are skipped, and a repeated name
        // keeps its last value.
        const int bar = line.indexOf(QLatin1Char('|'));
        if (bar <= 0)
            continue;
        fields.insert(line.left(bar), line.mid(bar + 1));
    }
    qint64 lowerEnd = 0;
    qint64 upperEnd = 0;
    qint64 height = 0;
    qint64 width = 0;
    // The range decides when to ask again and what the sentence offers: an
    // answer without it in numbers is no offer.
    if (!parseOfferNumber(fields, "lowerEnd", &lowerEnd, true) ||
        !parseOfferNumber(fields, "upperEnd", &upperEnd, true) ||
        !parseOfferNumber(fields, "browserHeight", &height, false) ||
        !parseOfferNumber(fields, "browserWidth", &width, false) || lowerEnd < 0 || upperEnd < 0)
        return false;

    m_lowerEnd = lowerEnd;
    m_upperEnd = upperEnd;
    // Bounded before the cast, so a huge number cannot wrap when narrowed to int. An absent size
    // is 0, which leaves the dialog at its own size.
    m_browserSize = QSize(static_cast<int>(qBound<qint64>(-1, width, 10000)),
                          static_cast<int>(qBound<qint64>(-1, height, 10000)));
    m_period = fields.value(QStringLiteral("period"));
    m_price = fields.value(QStringLiteral("price"));
    m_browserCommand = fields.value(QStringLiteral("browserCommand"));
    m_browserParams = fields.value(QStringLiteral("browserParams"));
    m_planName = fields.value(QStringLiteral("planName"));
    m_upgradeFromFreeText = fields.value(QStringLiteral("upgradeFromFreeText"));
    // An offer that does not reach past the queried limit means there is no larger plan. Raising
    // the upper end to the limit keeps their difference from going negative: limit 100 with upper
    // end 80 becomes 100, a difference of 0.
    m_atPlanMaximum = m_upperEnd <= m_queriedLimit;
    if (m_upperEnd < m_queriedLimit)
        m_upperEnd = m_queriedLimit;
    const auto buyNow = fields.constFind(QStringLiteral("isBuyNow"));
    // Without the field, an offer that brings no upgradeFromFreeText counts as a direct purchase.
    // The comparison is exact, so "True" reads as false.
    m_isBuyNow = buyNow != fields.constEnd() ? buyNow.value() == QLatin1String("true") : m_upgradeFromFreeText.isEmpty();
    return true;
}

void QOvQuotaUpgradeWidget::updateTexts()
{
    const QString over = kUpgradeOverColour.name();
    // Tested before the level and the offer, because at the maximum there is nothing to sell and
    // the button must go.
    if (m_atPlanMaximum) {
        m_label->setText(m_level == QOvQuotaStatusWidget::NearLimit
                             ? tr("<font style='font-weight:bold'>-> You are close to exceeding the maximum storage "
                                  "space allowed for your account.&nbsp;</font> ")
                             : tr("<font style='color:%1; font-weight:bold'>-> You have reached the maximum storage "
                                  "space allowed for your account.&nbsp;</font> ")
                                   .arg(over));
        m_button->hide();
        return;
    }

    QString text;
    if (m_level == QOvQuotaStatusWidget::OverLimit)
        text = tr("<font style='color:%1; font-weight:bold'>-> You have exceeded your storage limit.&nbsp;</font> "
                  "Some of your files are not backed up.&nbsp; ")
                   .arg(over);
    else if (m_level == QOvQuotaStatusWidget::NearLimit)
        text = tr("<font style='font-weight:bold'>-> You are close to exceeding your storage limit.&nbsp;</font> ");
    else
        text = tr("-> ");

    if (!m_priceInfoReceived) {
        m_label->setText(text + tr("Please upgrade your account to add more storage."));
        m_button->hide();
        return;
    }
    // Wording sent with the offer comes first, then a named plan, and last the added space:
    // queried limit 100 and upper end 150 offer 50 more.
    if (!m_upgradeFromFreeText.isEmpty()) {
        if (m_level == QOvQuotaStatusWidget::NearLimit)
            text += tr("Upgrade now for uninterrupted service.&nbsp; ");
        text += m_upgradeFromFreeText;
    } else if (!m_planName.isEmpty()) {
        // One arg call with three values fills the places in a single pass, so a percent sign and
        // digit inside the plan name are not taken for a place.
        text += tr("Upgrade to a %1 plan for %2/%3.").arg(m_planName, m_price, m_period);
    } else {
        text += tr("Get an additional %1 for %2.")
                    .arg(formatSize(m_upperEnd - m_queriedLimit), tr("%1/%2").arg(m_price, m_period));
    }
    m_label->setText(text);
    // The plus binds tighter than the conditional, so the ellipsis joins "Upgrade" alone.
    m_button->setText(m_isBuyNow ? tr("Buy Now") : tr("Upgrade") + QChar(0x2026));
    m_button->show();
}

void QOvQuotaUpgradeWidget::slot_buttonClicked()
{
    if (!m_shell)
        return;
    // Without a direct purchase the click just opens the upgrade page, with the current usage as a
    // parameter.
    if (!m_isBuyNow) {
        if (QOvWebUtil* web = m_shell->webUtil()) {
            const QMap<QString, QString> parameters{{QOvPageParam::Bytes, QString::number(m_usage)}};
            web->gotoWeb(&parameters, QOvPageKey::AccountUpgrade);
        }
        return;
    }
    const QOvBoxSeam::ButtonTexts texts{{QMessageBox::Ok, tr("&Upgrade")}, {QMessageBox::Cancel, tr("&Cancel")}};
    const QMessageBox::StandardButton answer = QOvBoxSeam::current().showLabelledBox(
        QOvBoxSeam::Question, this, tr("Confirm Upgrade"),
        tr("Do you want to upgrade to the %1 plan for %2/%3?\n\nYour credit card will be charged appropriately when "
           "you click Upgrade.")
            .arg(m_planName, m_price, m_period),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, texts);
    if (answer != QMessageBox::Ok)
        return;
    OV::OvSession* session = m_shell->session();
    auto* seedRequest = new QOvHttpUtil;
    seedRequest->setParent(this);
    connect(seedRequest, &QOvHttpUtil::sig_httpRequestFinished, this,
            &QOvQuotaUpgradeWidget::slot_seedRequestFinished, Qt::QueuedConnection);
    // Stays disabled until slot_seedRequestFinished ends, dialog included, so a second click
    // cannot start another purchase.
    m_button->setEnabled(false);
    const QString userId = session ? QString::number(static_cast<quint32>(session->getUserId())) : QString();
    if (!seedRequest->requestSeed(m_shell->argument(QStringLiteral("adminHostName")), userId)) {
        // Nothing was sent: the same answer as a failed request.
        delete seedRequest;
        slot_seedRequestFinished(true, QString());
    }
}

void QOvQuotaUpgradeWidget::slot_seedRequestFinished(bool bError, QString strSeed)
{
    if (QObject* seedRequest = sender())
        seedRequest->deleteLater();
    // A failed request and an address the shell could not build both end as an empty string and
    // share one warning.
    const QString address = bError ? QString() : m_shell->webPageUrl(strSeed, m_browserCommand, m_browserParams);
    if (address.isEmpty()) {
        // A seed the site refused would only open a broken purchase page.
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Not Connected"),
                         tr("Unable to connect to the web server.  Please try again later."));
    } else {
        QOvWebBrowserDialog dialog(this, address);
        dialog.setWindowIcon(m_shell->windowIcon());
        dialog.setWindowTitle(tr("%1 Upgrade").arg(QStringLiteral("Brimwater Manager")));
        if (m_browserSize.width() > 0 && m_browserSize.height() > 0)
            dialog.resize(m_browserSize);
        dialog.exec();
    }
    m_button->setEnabled(true);
}

void QOvQuotaUpgradeWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QOvFrame::timerEvent(event);
        return;
    }
    // Timers started with startTimer repeat; once the row is visible or withdrawn, further ticks
    // fall through this test.
    if (m_active && isHidden()) {
        updateTexts();
        show();
    }
}
