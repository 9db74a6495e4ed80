/*
 * Runs the setup dialog that leads a user from sign-in or reinstall through naming the computer
 * and choosing folders to the closing information pages. The pages sit in one stacked widget,
 * where a page's position is its stage number, and slot_currentStageChanged does the work of
 * leaving one and entering the next. Outside answers arrive through handleSdkEvent during sign-in
 * and through the folder widget's signals during naming. A disabled OK button marks such a wait,
 * and timers end it when no answer comes. In preview mode the forward buttons handled here only
 * walk through the pages.
 */
#include "QOvFilesSetupWizard.h"

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "OvExportedWorkspace.h"
#include "OvFolderViews.h"
#include "QOvBoxSeam.h"
#include "QOvFilesManager.h"
#include "QOvFilesSetup.h"
#include "QOvFolderTreeManager.h"
#include "QOvMobileSetupPage.h"
#include "QOvNameYourComputerWidget.h"
#include "QOvProxyDialog.h"
#include "QOvQuotaManagementWidget.h"
#include "QOvRootFolderWidget.h"
#include "QOvShellInterface.h"
#include "QOvStrings.h"
#include "QOvUiUtil.h"
#include "QOvWebAccessPage.h"
#include "QOvWebBrowserDialog.h"
#include "QOvWebPageKeys.h"
#include "QOvWebUtil.h"

const char* const QOvFilesSetupWizard::kPublicSiteHost = "www.brimwater.com";

namespace {

const char* const kProductName = "Brimwater";
constexpr int kFormWidth = 490;
constexpr int kFormHeight = 357;
// Must stay equal to QOvComputerIconsModel::kIconCount, because buildNameWidget draws its random
// icon from this range.
constexpr int kComputerIconCount = 62;
// The folder list of the wizard: local rows, and the report of whether the
// account already syncs folders somewhere.
constexpr int kFolderWidgetFlags = 5;

QString product()
{
    return QLatin1String(kProductName);
}

// One page of the form: an optional picture on the left, the content to its
// right, the buttons in a row at the bottom right.
struct PageParts {
    // The struct owns nothing: the stacked widget owns the page, and the page's outer layout owns
    // the two inner ones.
    QWidget* page;
    QVBoxLayout* content;
    QHBoxLayout* buttons;
};

// Appends a page to the stack and returns the places to fill. The calls must come in stage order,
// because the position a page gets here is the stage number used everywhere else.
PageParts makePage(QStackedWidget* stack, const char* name, const QString& title, const QString& picture)
{
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    // The title is parked in the page's What's This text; slot_currentStageChanged reads it from
    // there as the window title when the page is shown.
    page->setWhatsThis(title);
    auto* outer = new QVBoxLayout(page);
    auto* middle = new QHBoxLayout;
    outer->addLayout(middle, 1);
    if (!picture.isEmpty()) {
        auto* pictureLabel = new QLabel(page);
        pictureLabel->setObjectName(QStringLiteral("%1Picture").arg(QLatin1String(name)));
        pictureLabel->setPixmap(QPixmap(picture));
        pictureLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        middle->addWidget(pictureLabel);
    }
    auto* content = new QVBoxLayout;
    middle->addLayout(content, 1);
    auto* buttons = new QHBoxLayout;
    // The stretch comes first, so buttons added later are pushed to the right edge.
    buttons->addStretch(1);
    outer->addLayout(buttons);
    // The page was created without a parent; the stack takes ownership of it here.
    stack->addWidget(page);
    return {page, content, buttons};
}

QPushButton* addButton(const PageParts& parts, const char* name, const QString& text, bool isDefault = false)
{
    auto* button = new QPushButton(text, parts.page);
    // The name is more than a label: connectSlotsByName uses it to find the matching
    // on_..._clicked slot, so the button and its slot must be renamed together.
    button->setObjectName(QLatin1String(name));
    // Which button is the default is set per stage: Qt keeps one default
    // per dialog, and a button that took it on focus would take it from the
    // other pages' buttons.
    button->setAutoDefault(false);
    // Only a mark at this point. defaultButton looks for it when the stage is shown, so a page
    // should carry it on one button.
    button->setProperty("stageDefault", isDefault);
    parts.buttons->addWidget(button);
    return button;
}

// Adds a wrapped label to the page's content. The text is read as HTML, so a value from outside
// must be escaped before it is inserted, and a label with a link needs a name that matches its
// linkActivated slot.
QLabel* addLabel(const PageParts& parts, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parts.page);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    parts.content->addWidget(label);
    return label;
}

} // namespace

QOvFilesSetupWizard::QOvFilesSetupWizard(QWidget* parent, QOvFilesManager* filesManager, int initialStage,
                                         bool previewMode)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_filesManager(filesManager),
      m_previewMode(previewMode)
{
    buildForm();
    // Taken after buildForm has set the size to 490 x 357, and used to shrink the window again
    // when the folder page is left.
    m_fixedSize = size();
    // A stage outside the valid range falls back to sign-in: both -1 and StageCount give
    // StageLogin.
    const int stage = initialStage >= 0 && initialStage < StageCount ? initialStage : StageLogin;
    // Switched before the signal is connected, then prepared once by hand:
    // the first page is prepared even when it is the form's default page.
    m_pStackedWidget->setCurrentIndex(stage);
    connect(m_pStackedWidget, &QStackedWidget::currentChanged, this, &QOvFilesSetupWizard::slot_currentStageChanged);
    slot_currentStageChanged(stage);
}

QOvFilesSetupWizard::~QOvFilesSetupWizard() = default;

// Creates the pages in the order of their stage numbers and connects their signals. The name and
// folder widgets are not made here; their frames stay empty until buildNameWidget and
// buildRootFolderWidget fill them.
void QOvFilesSetupWizard::buildForm()
{
    setObjectName(QStringLiteral("QOvFilesSetupWizard"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(kFormWidth, kFormHeight);
    // Equal minimum and maximum sizes fix the window. The folder page later lifts only the
    // maximum, so the window can grow there but never shrink below this size.
    setMinimumSize(kFormWidth, kFormHeight);
    setMaximumSize(kFormWidth, kFormHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pStackedWidget = new QStackedWidget(this);
    m_pStackedWidget->setObjectName(QStringLiteral("m_pStackedWidget"));
    layout->addWidget(m_pStackedWidget);
    // May be null when there is no files manager; the mobile and web pages are given the pointer
    // as it is.
    QOvShellInterface* shellInterface = shell();

    // 0: sign-in.
    PageParts login = makePage(m_pStackedWidget, "pageLogin", tr("%1 Login").arg(product()),
                               QStringLiteral(":/images/login/dlgimg_grats.png"));
    addLabel(login, "loginLabel", tr("<h3>Login to %1</h3>").arg(product()));
    auto* emailLabel = new QLabel(tr("Email:"), login.page);
    m_emailEdit = new QLineEdit(login.page);
    m_emailEdit->setObjectName(QStringLiteral("loginLineEditEmail"));
    emailLabel->setBuddy(m_emailEdit);
    auto* passwordLabel = new QLabel(tr("Password:"), login.page);
    m_passwordEdit = new QLineEdit(login.page);
    m_passwordEdit->setObjectName(QStringLiteral("loginLineEditPassword"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(m_passwordEdit);
    login.content->addWidget(emailLabel);
    login.content->addWidget(m_emailEdit);
    login.content->addWidget(passwordLabel);
    login.content->addWidget(m_passwordEdit);
    QLabel* forgot = addLabel(
        login, "loginLabelForgotPassword",
        QStringLiteral("<a style=\"color: #0C89D3;\" href=\"forgotPassword\">%1</a>").arg(tr("Forgot Password?")));
    // Adds keyboard access, which a label does not give its links by default. The link's target is
    // not opened by Qt; activating it only emits linkActivated, and the slot ignores the target
    // text.
    forgot->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    auto* divider = new QFrame(login.page);
    divider->setObjectName(QStringLiteral("frameLoginDividerLine"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    login.content->addWidget(divider);
    QLabel* signUp = addLabel(login, "loginLabelDontHaveAccount",
                              tr("<h4>Don't have an account? <a href=\"signUp\" style=\"color:#0c89d3;\">Sign up "
                                 "free!</a></h4>"));
    signUp->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    login.content->addStretch(1);
    m_loginButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, login.page);
    m_loginButtonBox->setObjectName(QStringLiteral("loginButtonBox"));
    // The button box makes its own buttons, so the auto-default setting that addButton gives other
    // buttons has to be turned off here as well.
    for (QAbstractButton* button : m_loginButtonBox->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button))
            push->setAutoDefault(false);
    }
    login.buttons->addWidget(m_loginButtonBox);

    // 1: was this computer set up before.
    PageParts restore = makePage(m_pStackedWidget, "pageRestore", tr("Reinstall"),
                                 QStringLiteral(":/images/login/dlgimg_restore.png"));
    addLabel(restore, "labelPageRestore",
             tr("<b>Have you previously installed %1 on this computer?</b>").arg(product()));
    m_restoreYes = new QRadioButton(tr("Yes"), restore.page);
    m_restoreYes->setObjectName(QStringLiteral("restoreRadioButtonYes"));
    // The two radio buttons share a parent, so Qt keeps just one of them checked. It is therefore
    // enough to read this one later: not checked means No.
    m_restoreYes->setChecked(true);
    auto* restoreNo = new QRadioButton(tr("No"), restore.page);
    restoreNo->setObjectName(QStringLiteral("restoreRadioButtonNo"));
    restore.content->addWidget(m_restoreYes);
    restore.content->addWidget(restoreNo);
    QLabel* instructions = addLabel(
        restore, "labelRestoreInstructions",
        tr("<p>If you are trying to reset the folders you are syncing:\n</p>\n<ol style=\"padding: 0; margin-left: "
           "-24px;\">\n<li>Select 'Yes' above.</li>\n<li>Click 'Add/Edit Sync Folders'</li>\n<li>Uncheck the folders "
           "you want to stop syncing (this will not delete any of your files)</li>\n</ol>\n<p>Learn more about <a "
           "href=\"sync_help\" style=\"color:#0c89d3;\">managing your sync folders</a></p>"));
    instructions->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    restore.content->addStretch(1);
    addButton(restore, "restorePushButtonOk", tr("&Next >"), true);
    addButton(restore, "restorePushButtonCancel", tr("&Cancel"));

    // 2: naming this computer; the name widget comes on the first visit.
    PageParts name = makePage(m_pStackedWidget, "pageNameComputer", tr("Name Your Computer"), QString());
    m_nameComputerFrame = new QFrame(name.page);
    m_nameComputerFrame->setObjectName(QStringLiteral("nameComputerFrame"));
    name.content->addWidget(m_nameComputerFrame, 1);
    m_nameComputerOk = addButton(name, "nameComputerPushButtonOk", tr("&Next >"), true);
    addButton(name, "nameComputerPushButtonCancel", tr("&Cancel"));

    // 3: the folders to sync; the folder widget comes with the naming.
    PageParts folders = makePage(m_pStackedWidget, "pageLocalFolders", tr("Set Up Sync Folders"), QString());
    addLabel(folders, "localFoldersTitleLabel", tr("<h4>Select folders to add from this computer.</h4>"));
    QLabel* foldersDesc =
        addLabel(folders, "localFoldersDescLabel",
                 tr("The folders below will be backed up and accessible from your other computers, secure personal "
                    "website, and mobile phone."));
    // Replaces the rich text set by addLabel, since this description holds no markup.
    foldersDesc->setTextFormat(Qt::PlainText);
    m_localFoldersFrame = new QFrame(folders.page);
    m_localFoldersFrame->setObjectName(QStringLiteral("localFoldersFrame"));
    folders.content->addWidget(m_localFoldersFrame, 1);
    m_localFoldersAdd = new QPushButton(QIcon(QStringLiteral(":/images/add.png")), tr("Add Folders..."), folders.page);
    m_localFoldersAdd->setObjectName(QStringLiteral("localFoldersPushButtonAdd"));
    m_localFoldersAdd->setToolTip(tr("Add folders to sync and back up"));
    m_localFoldersAdd->setAutoDefault(false);
    // Inserted before the stretch that makePage put first, so this button stands at the left edge
    // while Back, Next and Cancel stay at the right.
    folders.buttons->insertWidget(0, m_localFoldersAdd);
    addButton(folders, "localFoldersPushButtonBack", tr("< &Back"));
    addButton(folders, "localFoldersPushButtonOk", tr("&Next >"), true);
    addButton(folders, "localFoldersPushButtonCancel", tr("&Cancel"));

    // 4: ready to sync.
    PageParts confirm = makePage(m_pStackedWidget, "pageConfirmFolders", tr("Start Syncing"),
                                 QStringLiteral(":/images/login/dlgimg_grats.png"));
    addLabel(confirm, "labelPageConfirmFolders",
             tr("<h4>You're ready to start syncing!</h4>\n\n<p>Initial sync can take some time to complete.</p>\n\n<ul "
                "style=\"padding: 0; margin-left: -24px;\">\n<li>A typical high speed Internet connection will be able "
                "to upload 2-3 GB per day.</li>\n<li>You can use your computer normally while it is syncing in the "
                "background.</li>\n<li>If you go offline, %1 will intelligently pause and resume uploading.</li>\n</"
                "ul>\n\n<p>After initial sync, syncing will be much faster.</p>\n\n<ul style=\"padding: 0; "
                "margin-left: -24px;\">\n<li >Only new and updated files will be uploaded.</li>\n</ul>\n")
                 .arg(product()));
    confirm.content->addStretch(1);
    addButton(confirm, "confirmFoldersPushButtonBack", tr("< &Back"));
    addButton(confirm, "confirmFoldersPushButtonOk", tr("&Start Sync"), true);
    addButton(confirm, "confirmFoldersPushButtonCancel", tr("&Cancel"));

    // 5 and 6: the mobile and personal-website pages, whole.
    m_mobilePage = new QOvMobileSetupPage(m_pStackedWidget, shellInterface, m_previewMode, product());
    m_mobilePage->setObjectName(QStringLiteral("pageMobileSetup"));
    // The page's own title wins; this one is used only if the page has set none, so that the
    // window title is not left blank.
    if (m_mobilePage->whatsThis().isEmpty())
        m_mobilePage->setWhatsThis(tr("Mobile Access (optional)"));
    m_pStackedWidget->addWidget(m_mobilePage);
    m_webPage = new QOvWebAccessPage(m_pStackedWidget, shellInterface);
    m_webPage->setObjectName(QStringLiteral("pageWebAccess"));
    if (m_webPage->whatsThis().isEmpty())
        m_webPage->setWhatsThis(tr("Personal Website"));
    m_pStackedWidget->addWidget(m_webPage);

    // 7: several computers.
    PageParts multiple = makePage(m_pStackedWidget, "pageMultiplePC", tr("Multiple PC Sync"),
                                  QStringLiteral(":/images/login/dlgimg_syncmult.png"));
    const QString applicationTitle =
        shellInterface ? shellInterface->applicationTitle() : QStringLiteral("Brimwater Manager");
    // The title comes from outside and goes into HTML, hence the escaping. Both values are passed
    // in one arg call, so a percent sequence inside the title is not taken for the second
    // placeholder.
    addLabel(multiple, "labelPageMultiplePCLabel",
             tr("<h4>Sync files among multiple computers</h4>\n\n<ul style=\"padding: 0; margin-left: -24px;\">\n"
                "<li>Keep your files + photos + music in sync across multiple computers.<br/></li>\n<li>Easier to set "
                "up than a home network.<br/></li>\n<li>Never email a file to yourself again!<br/></li>\n</ul>\n\n"
                "<p>For multi-PC sync, download %1 from %2.</p>\n")
                 .arg(applicationTitle.toHtmlEscaped(), QLatin1String(kPublicSiteHost)));
    multiple.content->addStretch(1);
    addButton(multiple, "multiplePCPushButtonBack", tr("< &Back"));
    addButton(multiple, "multiplePCPushButtonOk", tr("&Finish"), true);
    addButton(multiple, "multiplePCPushButtonCancel", tr("&Cancel"));

    // 8: the user's other computers.
    PageParts remote = makePage(m_pStackedWidget, "pageRemoteAccess", tr("How to Access Other Computers"),
                                QStringLiteral(":/images/login/dlgimg_remote.png"));
    addLabel(remote, "labelPageRemoteAccessLabel",
             tr("<h4>You can now access files from your other computers!</h4>\n\n<ul style=\"padding: 0; "
                "margin-left: -24px;\">\n<li>Use the menu highlighted in the diagram to switch between different "
                "computers.<br/></li>\n<li>This menu will also appear on your personal website.<br/></li>\n</ul>\n"));
    remote.content->addStretch(1);
    addButton(remote, "remoteAccessPushButtonBack", tr("< &Back"));
    addButton(remote, "remoteAccessPushButtonOk", tr("&Finish"), true);
    addButton(remote, "remoteAccessPushButtonCancel", tr("&Cancel"));

    // The pages tell the wizard where to go; their own buttons are theirs.
    connect(m_mobilePage, &QOvMobileSetupPage::sig_nextStage, this, [this]() { setStage(StageWebAccess); });
    // Cancel on the embedded pages goes through the wizard's own reject, which at these stages
    // closes the dialog as accepted unless this is a preview.
    connect(m_mobilePage, &QOvMobileSetupPage::sig_cancelled, this, &QOvFilesSetupWizard::reject);
    connect(m_webPage, &QOvWebAccessPage::sig_nextStage, this, [this]() { setStage(StageMultiplePC); });
    connect(m_webPage, &QOvWebAccessPage::sig_previousStage, this, [this]() { setStage(StageMobileSetup); });
    connect(m_webPage, &QOvWebAccessPage::sig_cancelled, this, &QOvFilesSetupWizard::reject);
    connect(m_webPage, &QOvWebAccessPage::sig_viewOnline, this, [this]() {
        // During set-up no folder is chosen: the online file manager's front.
        QOvShellInterface* shellInterface = shell();
        // Without a shell or its web helper the request is dropped without a message.
        if (shellInterface && shellInterface->webUtil())
            shellInterface->webUtil()->gotoWeb(nullptr, QLatin1String(QOvPageKey::Files));
    });

    // The form's own default page, left by the constructor.
    m_pStackedWidget->setCurrentIndex(StageWebAccess);
    // Connects the on_name_signal slots to child objects that exist at this moment, so it must
    // come after all pages are built. Widgets made later, such as the folder list, need explicit
    // connections.
    QMetaObject::connectSlotsByName(this);
}

// Finds the button that Return should trigger on a stage. Sign-in and the two embedded pages
// supply their own; the other pages are searched for the mark set by addButton. The result is null
// for a stage with no page or no marked button.
QPushButton* QOvFilesSetupWizard::defaultButton(int stage) const
{
    switch (stage) {
    case StageLogin:
        return m_loginButtonBox->button(QDialogButtonBox::Ok);
    case StageMobileSetup:
        return m_mobilePage->okButton();
    case StageWebAccess:
        return m_webPage->okButton();
    default:
        break;
    }
    QWidget* page = m_pStackedWidget->widget(stage);
    if (!page)
        return nullptr;
    // The search also covers nested widgets, but a button without the property yields false, so
    // buttons inside the name or folder widget are passed over.
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (button->property("stageDefault").toBool())
            return button;
    }
    return nullptr;
}

// Null when the wizard was given no files manager, so callers must test the result before calling
// through it.
QOvShellInterface* QOvFilesSetupWizard::shell() const
{
    return m_filesManager ? m_filesManager->shell() : nullptr;
}

int QOvFilesSetupWizard::stage() const
{
    return m_pStackedWidget->currentIndex();
}

// The way the wizard's buttons and signals change page. A number out of range is ignored, and
// asking for the current stage does nothing, because the stacked widget then emits no change and
// no entering or leaving work runs.
void QOvFilesSetupWizard::setStage(int stage)
{
    if (stage >= 0 && stage < StageCount)
        m_pStackedWidget->setCurrentIndex(stage);
}

void QOvFilesSetupWizard::showSignInRefused(const QString& email)
{
    m_emailEdit->setText(email);
    // The box belongs over the shown wizard, so it waits for the wizard's
    // own loop.
    QTimer::singleShot(0, this, [this] {
        // The stage may have changed between the request and this call, and the message would then
        // appear over a page it has nothing to do with. The timer is bound to the wizard, so the
        // call is dropped if the wizard is destroyed first.
        if (stage() != StageLogin)
            return;
        warn(tr("Login Error"), tr("The login was unsuccessful.  Please try again."));
        m_passwordEdit->setFocus();
        m_passwordEdit->selectAll();
    });
}

// False while another modal dialog lies over the wizard, and also when the wizard is not the
// active modal window itself. The timers and handleSdkEvent use this to avoid stacking boxes.
bool QOvFilesSetupWizard::isActiveModal() const
{
    return QApplication::activeModalWidget() == this;
}

void QOvFilesSetupWizard::trace(const QString& line) const
{
    QOvShellInterface* shellInterface = shell();
    // The level is tested before logging, so nothing is written below level 6 or without a shell.
    if (shellInterface && shellInterface->logLevel() >= 6)
        shellInterface->log(6, line);
}

void QOvFilesSetupWizard::warn(const QString& title, const QString& text)
{
    QOvBoxSeam::show(QOvBoxSeam::Warning, this, title, text);
}

void QOvFilesSetupWizard::showServerUnreachable()
{
    warn(tr("Cannot connect to %1 servers").arg(product()),
         tr("We were unable to reach the %1 servers possibly due to scheduled maintenance. If you have Internet "
            "connectivity, please try again later.")
             .arg(product()));
}

// ---- timers ----------------------------------------------------------------

void QOvFilesSetupWizard::killTimerField(int& timer)
{
    // The value -1 means that no timer runs. The field is passed by reference and reset here, so a
    // second call does nothing and timerEvent cannot match an old id.
    if (timer != -1)
        killTimer(timer);
    timer = -1;
}

// Gives the full period from now, even if the timer was already running. Use it when a new wait
// begins.
void QOvFilesSetupWizard::restartTimer(int& timer, int milliseconds)
{
    killTimerField(timer);
    timer = startTimer(milliseconds);
}

// Leaves a running timer alone. If connection errors arrive repeatedly, the first one fixes the
// moment of the message and the later ones do not push it back.
void QOvFilesSetupWizard::startTimerOnce(int& timer, int milliseconds)
{
    if (timer == -1)
        timer = startTimer(milliseconds);
}

void QOvFilesSetupWizard::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    // A timer whose moment is not right (a box or another dialog is open,
    // the page changed) is left running and looks again one period later.
    const bool signInWaiting = stage() == StageLogin && m_loginButtonBox->button(QDialogButtonBox::Ok) &&
                               !m_loginButtonBox->button(QDialogButtonBox::Ok)->isEnabled() && isActiveModal();
    // Two ways to the same message: one timer runs from the moment the credentials were sent, the
    // other from the first reported connection error. Whichever fires first at a suitable moment
    // ends the wait, and setSignInEnabled then stops both.
    if (id != -1 && (id == m_signInTimer || id == m_connectErrorTimer)) {
        if (!signInWaiting)
            return;
        showServerUnreachable();
        setSignInEnabled(true);
        return;
    }
    if (id != -1 && id == m_proxyTimer) {
        if (!signInWaiting)
            return;
        // Runs a nested event loop, so this function can be entered again by the same timer while
        // the dialog is open. The wizard is then not the active modal window, signInWaiting is
        // false, and no second dialog opens.
        openProxyDialog();
        setSignInEnabled(true);
        return;
    }
    if (id != -1 && id == m_nameTimer) {
        // An enabled Next button means that nobody is waiting any more, so the message would be
        // out of place.
        if (stage() != StageNameComputer || m_nameComputerOk->isEnabled() || !isActiveModal())
            return;
        showServerUnreachable();
        setCursor(Qt::ArrowCursor);
        // The user may now try again. If the workspace has already been requested, the next press
        // only rewrites its name and icon and waits once more.
        m_nameComputerOk->setEnabled(true);
        // Qt timers repeat, so without this the timer would go on firing after the wait has ended.
        killTimerField(m_nameTimer);
        return;
    }
    QDialog::timerEvent(event);
}

void QOvFilesSetupWizard::openProxyDialog()
{
    // The timer keeps firing while the dialog is open; it is killed when
    // the sign-in is enabled again afterwards.
    QOvShellInterface* shellInterface = shell();
    // The dialog receives a pointer to this icon. Declared before the dialog, the icon is
    // destroyed after it.
    const QIcon icon = shellInterface ? shellInterface->windowIcon() : QIcon();
    QOvProxyDialog dialog(this, &icon);
    // A cancelled dialog changes nothing here; the caller then enables sign-in, and the user can
    // try again.
    if (dialog.exec() != QDialog::Accepted)
        return;
    hide();
    QOvBoxSeam::show(QOvBoxSeam::Information, this, tr("Application Restart Needed"),
                     tr("%1 will now exit.  Restart the application to use the new proxy settings.")
                         .arg(shellInterface ? shellInterface->applicationTitle() : product()));
    if (shellInterface)
        shellInterface->quit();
}

// ---- keys and closing ------------------------------------------------------

void QOvFilesSetupWizard::keyPressEvent(QKeyEvent* event)
{
    // Qt reports the main key as Return and the one on the number pad as Enter.
    const bool enterKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad normally carries the keypad modifier, so that combination counts as
    // plain too. With Ctrl, Shift or Alt held, the key goes on to QDialog.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
    // Return on a focused "< &Back" goes back instead of triggering the
    // page's default button.
    if (enterKey && plain) {
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget())) {
            // The focus widget is the application's, not the wizard's, so a button in another
            // window has to be excluded. For any push button inside the wizard the key is used up
            // by the click.
            if (isAncestorOf(button)) {
                button->click();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

// Qt also calls this for the Escape key and the window's close button, so they behave like Cancel.
// Stages 0 to 2 end as rejected; from stage 3 on the result is accepted, but folder choices are
// not applied here. In a preview the result is rejected at every stage.
void QOvFilesSetupWizard::reject()
{
    // From stage 3 on this computer has a workspace: leaving keeps it set up.
    if (m_previewMode || stage() <= StageNameComputer)
        QDialog::reject();
    else
        accept();
}

// ---- stages ----------------------------------------------------------------

void QOvFilesSetupWizard::closeOtherModalDialog()
{
    // A box opened for the old page must not stay over the new one. Its result of -1 is neither
    // accepted nor rejected, so openProxyDialog, for example, treats it as a cancelled dialog and
    // does not go on to quit.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog && dialog != this)
        dialog->done(-1);
}

// Does all the work of a page change: first it tidies up after the old stage, then it prepares the
// new one. The signal gives only the new index, so the old one comes from m_previousStage, which
// is updated last.
void QOvFilesSetupWizard::slot_currentStageChanged(int index)
{
    const int previous = m_previousStage;
    // The sign-in wait ends with its page. Without this its timers would keep firing on later
    // pages and run again if the user came back.
    if (previous == StageLogin && index != StageLogin) {
        closeOtherModalDialog();
        killTimerField(m_connectErrorTimer);
        killTimerField(m_signInTimer);
        killTimerField(m_proxyTimer);
    }
    if (previous == StageNameComputer && index != StageNameComputer) {
        closeOtherModalDialog();
        killTimerField(m_nameTimer);
    }
    // Undoes the resizing allowed on the folder page. Setting the maximum also shrinks a window
    // that was enlarged, so one of 700 x 500 returns to 490 x 357.
    if (previous == StageLocalFolders && index != StageLocalFolders) {
        setSizeGripEnabled(false);
        setMaximumSize(m_fixedSize);
    }
    if (previous == StageMobileSetup && index != StageMobileSetup)
        m_mobilePage->leavePage();
    if (previous == StageWebAccess && index != StageWebAccess)
        m_webPage->leavePage();

    if (QWidget* page = m_pStackedWidget->widget(index))
        setWindowTitle(page->whatsThis());
    // Clears the busy cursor left by a wait; a successful sign-in or naming ends with a page
    // change and does not reset it elsewhere.
    setCursor(Qt::ArrowCursor);
    // Making one button the default takes that role from the previous page's button, since a
    // dialog has only one.
    if (QPushButton* button = defaultButton(index))
        button->setDefault(true);

    if (index == StageLogin && previous != StageLogin) {
        QOvShellInterface* shellInterface = shell();
        const QString user = shellInterface ? shellInterface->userName() : QString();
        // With a known user only the password is missing, so the cursor goes straight there.
        if (!user.isEmpty()) {
            m_emailEdit->setText(user);
            m_passwordEdit->setFocus();
        }
    }
    if (index == StageNameComputer) {
        // The button was disabled by the press that led onwards; after Back from the folder page
        // it has to work again.
        m_nameComputerOk->setEnabled(true);
        // Built once, so a user who comes back finds the name and icon as they were left.
        if (!m_nameWidget)
            buildNameWidget();
    }
    if (index == StageLocalFolders) {
        setSizeGripEnabled(true);
        // QWIDGETSIZE_MAX is Qt's value for no upper limit; the size grip and the larger window
        // exist only on this page.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (index == StageMobileSetup)
        m_mobilePage->enterPage();
    if (index == StageWebAccess)
        m_webPage->enterPage();
    m_previousStage = index;
}

// Every forward button handler calls this first and must return when it yields true, so that a
// preview never signs in, creates a workspace or applies folders. The remainder wraps the last
// stage round to stage 0.
bool QOvFilesSetupWizard::advanceInPreviewMode()
{
    if (!m_previewMode)
        return false;
    setStage((stage() + 1) % StageCount);
    return true;
}

// ---- stage 0: sign-in ------------------------------------------------------

void QOvFilesSetupWizard::on_loginButtonBox_accepted()
{
    if (advanceInPreviewMode())
        return;
    const QString email = m_emailEdit->text().trimmed();
    // Blanks may be part of a password: it goes to the service as typed, and
    // only a password of nothing but blanks counts as none.
    const QString password = m_passwordEdit->text();
    // Uses the first at sign and the last dot. With the sign at position 1, the dot must be at
    // position 3 or later and must not be the final character. Something is therefore needed
    // before the sign, between the two, and after the dot. A missing character gives -1 and fails
    // the same test.
    const int at = email.indexOf(QLatin1Char('@'));
    const int dot = email.lastIndexOf(QLatin1Char('.'));
    if (at < 1 || dot <= at + 1 || dot == email.size() - 1) {
        warn(tr("Invalid Email Address"), tr("Login failed.  Be sure to enter your email address and try again."));
        m_emailEdit->setFocus();
        m_emailEdit->selectAll();
        return;
    }
    if (password.trimmed().isEmpty()) {
        warn(tr("Invalid Password"), tr("Login failed.  Please enter your password and try again."));
        m_passwordEdit->setFocus();
        m_passwordEdit->selectAll();
        return;
    }
    // Must come before the credentials are sent: handleSdkEvent accepts an answer only while the
    // button is disabled, and one could arrive during the call. Without a shell nothing is sent,
    // and the timer started here ends the wait.
    setSignInEnabled(false);
    if (QOvShellInterface* shellInterface = shell())
        shellInterface->submitCredentials(email, password);
}

void QOvFilesSetupWizard::on_loginButtonBox_rejected()
{
    reject();
}

// Switches between waiting and ready. Disabling starts the wait with a fresh timeout; enabling
// ends it, puts the focus back into an input field and stops the three sign-in timers. The state
// of the OK button is the only record of whether a wait is on.
void QOvFilesSetupWizard::setSignInEnabled(bool enabled)
{
    QPushButton* ok = m_loginButtonBox->button(QDialogButtonBox::Ok);
    if (!enabled) {
        setCursor(Qt::BusyCursor);
        ok->setEnabled(false);
        restartTimer(m_signInTimer, kSignInTimeoutMs);
        return;
    }
    // No wait was on, so the focus and selection stay where the user has put them.
    if (ok->isEnabled())
        return;
    setCursor(Qt::ArrowCursor);
    ok->setEnabled(true);
    QLineEdit* edit = m_emailEdit->isEnabled() ? m_emailEdit : m_passwordEdit;
    edit->setFocus();
    edit->selectAll();
    killTimerField(m_connectErrorTimer);
    killTimerField(m_signInTimer);
    killTimerField(m_proxyTimer);
}

// Takes an event only while a sign-in is under way and no other dialog is in front. False means
// that the event was not used; true means that it was handled, even if nothing visible has
// happened yet.
bool QOvFilesSetupWizard::handleSdkEvent(int event)
{
    QPushButton* ok = m_loginButtonBox->button(QDialogButtonBox::Ok);
    if (stage() != StageLogin || ok->isEnabled() || !isActiveModal())
        return false;
    switch (event) {
    case EventConnected: {
        QOvShellInterface* shellInterface = shell();
        OV::OvWorkspacesView* view = m_filesManager ? m_filesManager->workspacesView() : nullptr;
        // Accepting needs a local workspace, which shows that this computer is already set up.
        // Without one the wizard stays open with its button disabled and the sign-in timer
        // running, until a page change or the timeout ends the wait.
        if (shellInterface && shellInterface->session() && view) {
            // The workspace belongs to the caller.
            const std::unique_ptr<OV::OvWorkspace> workspace(view->getLocalWorkspace());
            if (workspace)
                accept();
        }
        // Otherwise the start-up decision moves on to stage 1 or 2.
        return true;
    }
    case EventConnectionError:
    case EventNetUnavailable:
        // The failure may pass, so it is not reported at once. If a connection closes the wizard
        // or changes the page before the delay ends, the user sees no message.
        startTimerOnce(m_connectErrorTimer, kConnectErrorDelayMs);
        return true;
    case EventNeedProxyInfo:
        // Delayed like a connection error and started only once, so repeated requests lead to a
        // single proxy dialog.
        startTimerOnce(m_proxyTimer, kProxyDelayMs);
        return true;
    case EventUserUnverified:
        warn(tr("Unverified Email Address"),
             tr("This email address has not been verified.  Please check your email for instructions."));
        break;
    case EventUserDisabled:
        warn(tr("Disabled Account"), tr("This account has been disabled.  Please contact customer service."));
        break;
    // Any event without a case of its own counts as a refused login and ends the wait. A new event
    // that does not mean failure needs its own case above.
    default:
        warn(tr("Login Error"), tr("The login was unsuccessful.  Please try again."));
        break;
    }
    // Reached only by the cases that leave the switch with break, which are the final refusals;
    // the connected and delayed cases have already returned and keep the button disabled.
    setSignInEnabled(true);
    return true;
}

void QOvFilesSetupWizard::on_loginLabelForgotPassword_linkActivated(QString)
{
    refreshLabelText(findChild<QLabel*>(QStringLiteral("loginLabelForgotPassword")));
    QOvShellInterface* shellInterface = shell();
    if (!shellInterface)
        return;
    // Blocks in its own event loop until the user closes the page. Meanwhile the wizard is not the
    // active modal window, so its timers and SDK events take no action.
    QOvWebBrowserDialog dialog(this, shellInterface->redirectUrl(QStringLiteral("forgot-password")));
    dialog.setWindowIcon(shellInterface->windowIcon());
    dialog.setWindowTitle(tr("%1 Password").arg(product()));
    dialog.setFixedSize(473, 419);
    dialog.exec();
}

void QOvFilesSetupWizard::on_loginLabelDontHaveAccount_linkActivated(QString)
{
    refreshLabelText(findChild<QLabel*>(QStringLiteral("loginLabelDontHaveAccount")));
    QOvShellInterface* shellInterface = shell();
    if (shellInterface && shellInterface->webUtil())
        // The sign-up page needs no signed-in user (there is none yet):
        // through the short redirect, not a seeded address.
        shellInterface->webUtil()->gotoWeb(nullptr, QLatin1String(QOvPageKey::Signup), false);
}

// ---- stage 1: restore ------------------------------------------------------

void QOvFilesSetupWizard::on_labelRestoreInstructions_linkActivated(QString)
{
    refreshLabelText(findChild<QLabel*>(QStringLiteral("labelRestoreInstructions")));
    openSupportPage();
}

void QOvFilesSetupWizard::on_restorePushButtonOk_clicked()
{
    if (advanceInPreviewMode())
        return;
    // No means a new computer, which has to be named first. Yes skips naming and folder choice:
    // syncing is started, start at login is written, and the wizard closes as accepted.
    if (!m_restoreYes->isChecked()) {
        setStage(StageNameComputer);
        return;
    }
    if (OV::OvWorkspacesView* view = m_filesManager ? m_filesManager->workspacesView() : nullptr)
        view->startFsSync();
    writeRunAtLogin();
    accept();
}

void QOvFilesSetupWizard::on_restorePushButtonCancel_clicked()
{
    reject();
}

// ---- stage 2: naming -------------------------------------------------------

void QOvFilesSetupWizard::buildNameWidget()
{
    const QString name = QOvFilesSetup::defaultComputerName(QHostInfo::localHostName());
    // bounded gives 0 to 61, so the icon index lies in 1 to 62. Index 0, which stands for no
    // choice, cannot come up.
    const int icon = int(QRandomGenerator::global()->bounded(kComputerIconCount)) + 1;
    m_nameWidget = new QOvNameYourComputerWidget(m_nameComputerFrame, m_filesManager);
    m_nameWidget->setComputerName(name);
    m_nameWidget->selectIcon(icon);
    auto* layout = new QVBoxLayout(m_nameComputerFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_nameWidget);
}

void QOvFilesSetupWizard::on_nameComputerPushButtonOk_clicked()
{
    if (advanceInPreviewMode()) {
        // The page has already moved on to the folders, so the list is built now to fill it. On
        // later rounds through the preview the call returns at once.
        buildRootFolderWidget();
        return;
    }
    if (!m_nameWidget)
        return;
    // The rename dialog's rules: a name, and none another computer of the
    // user already has (case ignored).
    if (QOvFolderTreeManager* tree = m_filesManager ? m_filesManager->treeManager() : nullptr)
        m_nameWidget->setOtherComputerNames(tree->otherComputerNames());
    // On failure the user stays on this page with nothing created, and Next remains usable.
    if (!m_nameWidget->validate())
        return;
    if (m_workspaceCreated) {
        // The folder list was silent: the workspace exists, so only its name
        // and icon are written again, never a second workspace.
        m_nameWidget->apply();
        // The answer came on an earlier visit, as when the user has gone Back from the folder
        // page. It will not be waited for again, so the wizard moves on directly.
        if (m_syncFoldersKnown) {
            setStage(StageLocalFolders);
            return;
        }
        // The answer is still outstanding: wait another full period, with the button disabled so
        // that timerEvent recognises the wait.
        restartTimer(m_nameTimer, kNameTimeoutMs);
        m_nameComputerOk->setEnabled(false);
        setCursor(Qt::BusyCursor);
        return;
    }
    m_nameWidget->setFocus();
    m_nameComputerOk->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The temporary wide string lives only until the end of this statement, so its pointer is
    // valid just for the duration of the call.
    if (OV::OvWorkspacesView* view = m_filesManager ? m_filesManager->workspacesView() : nullptr)
        view->createLocalWorkspace(m_nameWidget->iconIndex(), ovWString(m_nameWidget->computerName()).c_str());
    // From now on another press of Next takes the branch above and cannot create a second
    // workspace.
    m_workspaceCreated = true;
    writeRunAtLogin();
    // The signals of this widget are what moves the wizard to the folder page, so it is needed
    // already during the wait and not only when that page shows.
    buildRootFolderWidget();
    restartTimer(m_nameTimer, kNameTimeoutMs);
    // Asked ahead, so that the mobile page has its list when it shows.
    m_mobilePage->requestCarriers();
}

void QOvFilesSetupWizard::on_nameComputerPushButtonCancel_clicked()
{
    reject();
}

// Makes the folder list once and fills the empty frame of the folder page. Later calls return at
// once, so the signals are not connected twice and the user's choices survive going Back and Next.
void QOvFilesSetupWizard::buildRootFolderWidget()
{
    if (m_folderWidget)
        return;
    trace(QStringLiteral("QOvFilesSetupWizard::buildRootFolderWidget ()"));
    m_folderWidget = new QOvQuotaManagementWidget(this, shell(), kFolderWidgetFlags);
    if (QOvRootFolderWidget* list = m_folderWidget->rootFolderWidget())
        list->populateDefaultFolders();
    // In a preview the buttons alone change the page; a real answer about the account's folders
    // would otherwise jump to stage 3.
    if (!m_previewMode) {
        connect(m_folderWidget, &QOvQuotaManagementWidget::sig_receivedNoUserRoots, this,
                &QOvFilesSetupWizard::slot_receivedNoUserRoots);
        connect(m_folderWidget, &QOvQuotaManagementWidget::sig_receivedUserRoot, this,
                &QOvFilesSetupWizard::slot_receivedUserRoot);
    }
    // Connected by hand because the widget did not exist when buildForm ran; until then the Add
    // Folders button has no effect.
    connect(m_localFoldersAdd, &QPushButton::clicked, m_folderWidget, &QOvQuotaManagementWidget::slot_openAddDialog);
    auto* layout = new QVBoxLayout(m_localFoldersFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_folderWidget);
}

void QOvFilesSetupWizard::slot_receivedNoUserRoots()
{
    trace(QStringLiteral("QOvFilesSetupWizard::slot_receivedNoUserRoots ()"));
    // Only the first answer counts here. A later report of no folders neither overrides an earlier
    // one that found some nor pulls the user back from a further page.
    if (m_syncFoldersKnown)
        return;
    m_syncFoldersKnown = true;
    m_userHasSyncFolders = false;
    setStage(StageLocalFolders);
}

void QOvFilesSetupWizard::slot_receivedUserRoot()
{
    trace(QStringLiteral("QOvFilesSetupWizard::slot_receivedUserRoot ()"));
    m_syncFoldersKnown = true;
    // Overrides an earlier report of no folders, so that Next on the folder page then leads to the
    // page about other computers.
    m_userHasSyncFolders = true;
    // Leaving the naming page this way also stops its timer and resets the cursor, through
    // slot_currentStageChanged.
    setStage(StageLocalFolders);
}

// ---- stages 3 to 8 ---------------------------------------------------------

void QOvFilesSetupWizard::applyFolderChoices()
{
    // The choices stay in the folder widget until this call, which comes from Start Sync on stage
    // 4 or Finish on stage 8. Until then the user can go back and change them.
    if (m_folderWidget)
        m_folderWidget->slot_accept();
}

void QOvFilesSetupWizard::on_localFoldersPushButtonOk_clicked()
{
    if (advanceInPreviewMode())
        return;
    // The path divides here. An account that already syncs folders goes to stage 8 and finishes
    // there; a new one goes on through stages 4 to 7.
    setStage(m_userHasSyncFolders ? StageRemoteAccess : StageConfirmFolders);
}

void QOvFilesSetupWizard::on_localFoldersPushButtonCancel_clicked()
{
    reject();
}

void QOvFilesSetupWizard::on_localFoldersPushButtonBack_clicked()
{
    if (m_previewMode) {
        // Adding StageCount before subtracting 1 keeps the sum from going negative, so the step
        // back would also wrap at stage 0. From this page it leads from 3 to 2.
        setStage((stage() + StageCount - 1) % StageCount);
        return;
    }
    setStage(StageNameComputer);
}

void QOvFilesSetupWizard::on_confirmFoldersPushButtonOk_clicked()
{
    if (advanceInPreviewMode())
        return;
    // Applied before the optional pages, so cancelling one of those no longer affects the folders.
    // The mobile page has no way back connected, so the folder page is not reached again from
    // there.
    applyFolderChoices();
    setStage(StageMobileSetup);
}

void QOvFilesSetupWizard::on_confirmFoldersPushButtonCancel_clicked()
{
    reject();
}

void QOvFilesSetupWizard::on_confirmFoldersPushButtonBack_clicked()
{
    setStage(StageLocalFolders);
}

void QOvFilesSetupWizard::on_remoteAccessPushButtonOk_clicked()
{
    if (advanceInPreviewMode())
        return;
    // This path skipped the confirmation page, so the choices have to be applied here, before the
    // dialog closes.
    applyFolderChoices();
    accept();
}

void QOvFilesSetupWizard::on_remoteAccessPushButtonCancel_clicked()
{
    // At this stage reject closes the dialog as accepted outside a preview, but the folder choices
    // are not applied.
    reject();
}

void QOvFilesSetupWizard::on_remoteAccessPushButtonBack_clicked()
{
    // Returns to the folder page, from which this path jumped, and not to the stage numbered just
    // below.
    setStage(StageLocalFolders);
}

void QOvFilesSetupWizard::on_multiplePCPushButtonOk_clicked()
{
    if (advanceInPreviewMode())
        return;
    // Nothing is left to apply: on the path through stage 4 the folder choices were handed over by
    // Start Sync.
    accept();
}

void QOvFilesSetupWizard::on_multiplePCPushButtonCancel_clicked()
{
    reject();
}

void QOvFilesSetupWizard::on_multiplePCPushButtonBack_clicked()
{
    setStage(StageWebAccess);
}
