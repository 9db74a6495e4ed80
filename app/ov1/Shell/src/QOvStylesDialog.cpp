/*
 * Runs the dialog that previews a widget style and a style sheet on the whole application. What
 * was last applied lives in g_styleChoice, which outlasts each dialog, while the combos and the
 * editor hold what is being tried. Picking an entry changes the application at once; Apply or OK
 * copies the widgets' state into the choice, and Cancel compares the two and puts back what
 * differs. The slots use the choice unchecked, so load makes it in the constructor before they are
 * connected.
 */
#include "QOvStylesDialog.h"

#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "QOvBoxSeam.h"
#include "QOvPlastiqueStyle.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"
#include "QOvStyleChoice.h"

namespace {

std::unique_ptr<QOvStyleChoice> g_styleChoice;
QOvStylesDialog::SaveFileAsker g_saveFileAsker;

// The key of the style the application runs now: the shell's own is
// "Plastique"; another is named by its class ("QFusionStyle" → "Fusion"),
// spelled as the first key that begins with that name.
QString runningStyleName(const QStringList& keys)
{
    const QStyle* style = QApplication::style();
    // While a sheet is set the application's style is the sheet's, which
    // draws over the real one it keeps as its child.
    if (style->inherits("QStyleSheetStyle")) {
        // Without such a child the wrapper itself is named below, as "StyleSheet".
        if (const QStyle* base = style->findChild<const QStyle*>(QString(), Qt::FindDirectChildrenOnly))
            style = base;
    }
    // Tested before the class name, which would give "OvPlastique" and begin no key.
    if (qobject_cast<const QOvPlastiqueStyle*>(style))
        return QStringLiteral("Plastique");
    static const QRegularExpression classPattern(QStringLiteral("^Q(.*)Style$"));
    const QRegularExpressionMatch match = classPattern.match(QLatin1String(style->metaObject()->className()));
    const QString name = match.hasMatch() ? match.captured(1) : style->objectName();
    for (const QString& key : keys) {
        if (key.startsWith(name, Qt::CaseInsensitive))
            return key;
    }
    // No key fits: the bare name is kept, and selectText then leaves the combo where it stands.
    return name;
}

// The process's choice, made on first use; true when this call made it.
bool makeStyleChoice(const QString& dataDirectory)
{
    // A later call changes nothing, even with another directory.
    if (g_styleChoice)
        return false;
    g_styleChoice.reset(new QOvStyleChoice(dataDirectory + QStringLiteral("/qss")));
    // The style the application runs, so that a first Cancel puts back
    // what was on the screen, not a style that never was.
    g_styleChoice->styleName = runningStyleName(QOvStyleChoice::styleKeys());
    return true;
}

// Matches the whole text without regard to case, so "fusion" selects "Fusion"; an unknown text
// leaves the selection alone. Setting the index from code does not emit activated, so no style or
// sheet is applied by this.
void selectText(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text, Qt::MatchFixedString);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

QOvStylesDialog::QOvStylesDialog(QOvShellManager* shellManager)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    // The form comes first: load fills its widgets, and the connections below need its buttons and
    // object names.
    buildForm();
    if (shellManager)
        setWindowIcon(shellManager->windowIcon());
    // The sheet folder is fixed by the first opening of the process.
    load(shellManager ? shellManager->dataDirectory() : QOvShellApplication::shellDataDirectory());
    setApplyEnabled(false);
    connect(m_pButtonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QOvStylesDialog::slot_apply);
    // Pairs each on_<object name>_<signal> slot with the child of that name, so renaming a child
    // in buildForm unhooks its slot without a compile error. Done after load, so filling the form
    // does not enable Apply.
    QMetaObject::connectSlotsByName(this);
}

QOvStylesDialog::~QOvStylesDialog() = default;

void QOvStylesDialog::applyStartUpChoice(const QString& dataDirectory)
{
    if (makeStyleChoice(dataDirectory))
        qApp->setStyleSheet(g_styleChoice->readSheet(g_styleChoice->sheetName));
}

QOvStyleChoice* QOvStylesDialog::styleChoice()
{
    return g_styleChoice.get();
}

// Needs every dialog closed, since their slots use the choice unchecked. Pointers got from
// styleChoice dangle afterwards.
void QOvStylesDialog::forgetStyleChoice()
{
    g_styleChoice.reset();
}

void QOvStylesDialog::setSaveFileAsker(SaveFileAsker asker)
{
    g_saveFileAsker = std::move(asker);
}

void QOvStylesDialog::buildForm()
{
    setObjectName(QStringLiteral("QOvStylesDialog"));
    setFixedSize(400, 385);
    setWindowTitle(tr("Options"));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("vboxLayout"));
    m_pTabWidget = new QTabWidget(this);
    m_pTabWidget->setObjectName(QStringLiteral("m_pTabWidget"));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabStyles"));
    auto* pageLayout = new QVBoxLayout(page);

    auto* group = new QGroupBox(tr("Choose a Style"), page);
    group->setObjectName(QStringLiteral("stylesGroupBox"));
    auto* grid = new QGridLayout(group);
    auto* styleLabel = new QLabel(tr("Style:"), group);
    styleLabel->setObjectName(QStringLiteral("stylesLabelStyle"));
    m_styleCombo = new QComboBox(group);
    m_styleCombo->setObjectName(QStringLiteral("stylesComboBoxStyle"));
    styleLabel->setBuddy(m_styleCombo);
    auto* sheetLabel = new QLabel(tr("Style Sheet:"), group);
    sheetLabel->setObjectName(QStringLiteral("stylesLabelStyleSheet"));
    m_sheetCombo = new QComboBox(group);
    m_sheetCombo->setObjectName(QStringLiteral("stylesComboBoxStyleSheet"));
    sheetLabel->setBuddy(m_sheetCombo);
    grid->addWidget(styleLabel, 0, 0);
    grid->addWidget(m_styleCombo, 0, 1);
    grid->addWidget(sheetLabel, 1, 0);
    grid->addWidget(m_sheetCombo, 1, 1);
    m_sheetEdit = new QTextEdit(group);
    m_sheetEdit->setObjectName(QStringLiteral("stylesTextEditStyleSheet"));
    // Pasted text loses its formatting, so what is shown is just what toPlainText returns.
    m_sheetEdit->setAcceptRichText(false);
    grid->addWidget(m_sheetEdit, 2, 0, 1, 2);
    auto* saveRow = new QHBoxLayout;
    saveRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_saveAsButton = new QPushButton(tr("&Save As"), group);
    m_saveAsButton->setObjectName(QStringLiteral("stylesPushButtonSaveAs"));
    saveRow->addWidget(m_saveAsButton);
    grid->addLayout(saveRow, 3, 0, 1, 2);
    pageLayout->addWidget(group);
    m_pTabWidget->addTab(page, tr("&Styles"));
    layout->addWidget(m_pTabWidget);

    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_pButtonBox->setObjectName(QStringLiteral("m_pButtonBox"));
    layout->addWidget(m_pButtonBox);
    // Ok and Cancel arrive through these two signals. Apply causes neither, which is why the
    // constructor connects its button separately.
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QOvStylesDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QOvStylesDialog::reject);
}

void QOvStylesDialog::load(const QString& dataDirectory)
{
    const bool first = makeStyleChoice(dataDirectory);
    QOvStyleChoice& choice = *g_styleChoice;

    m_styleCombo->addItems(QOvStyleChoice::styleKeys());
    selectText(m_styleCombo, choice.styleName);

    // The first item added becomes the current one, so the none text stays selected when the
    // chosen sheet is not found.
    m_sheetCombo->addItem(QOvStyleChoice::noneText(), QString());
    // Built-in sheets precede the user's, and selectText takes the first match.
    m_sheetCombo->addItems(choice.builtInSheets());
    m_sheetCombo->addItems(choice.userSheets());
    selectText(m_sheetCombo, choice.sheetName);

    loadSheet(m_sheetCombo->currentText(), first);
}

// Fills the editor with a sheet, replacing any edits not yet applied, and with apply set shows it
// on the application. The choice's sheetName is left alone, so that reject can still tell a
// preview from what was applied.
void QOvStylesDialog::loadSheet(const QString& name, bool apply)
{
    QOvStyleChoice& choice = *g_styleChoice;
    m_sheetEdit->setPlainText(choice.readSheet(name));
    showSheetState(name);
    // After the editor's own change notice, which counted as an edit.
    choice.edited = false;
    if (apply)
        qApp->setStyleSheet(m_sheetEdit->toPlainText());
}

// Three cases: the none text is read-only and cannot be saved; a built-in sheet is read-only, but
// Save As can copy it; a user's sheet can be edited and saved.
void QOvStylesDialog::showSheetState(const QString& name)
{
    const bool none = name == QOvStyleChoice::noneText();
    m_sheetEdit->setReadOnly(none || g_styleChoice->isBuiltIn(name));
    m_saveAsButton->setVisible(!none);
}

void QOvStylesDialog::setApplyEnabled(bool enabled)
{
    m_pButtonBox->button(QDialogButtonBox::Apply)->setEnabled(enabled);
}

// Records the names the combos show. Style and sheet were already applied when picked, so only
// text typed since then has to be set and written here.
void QOvStylesDialog::applyStep()
{
    QOvStyleChoice& choice = *g_styleChoice;
    choice.styleName = m_styleCombo->currentText();
    choice.sheetName = m_sheetCombo->currentText();
    if (choice.edited) {
        const QString text = m_sheetEdit->toPlainText();
        qApp->setStyleSheet(text);
        // A built-in sheet lives in the resources and is never written.
        choice.writeSheet(choice.sheetName, text);
        choice.edited = false;
    }
}

void QOvStylesDialog::slot_apply()
{
    applyStep();
    setApplyEnabled(false);
}

// The Apply button's enabled state serves as the mark for changes not yet applied; without any, OK
// only closes.
void QOvStylesDialog::accept()
{
    if (m_pButtonBox->button(QDialogButtonBox::Apply)->isEnabled())
        slot_apply();
    QDialog::accept();
}

// Typed text is not previewed before Apply, so edits to the applied sheet need no undoing. Only a
// style or sheet picked since then is put back, by comparing the combos with the choice.
void QOvStylesDialog::reject()
{
    const QOvStyleChoice& choice = *g_styleChoice;
    if (m_styleCombo->currentText() != choice.styleName) {
        QOvStyleChoice::applyStyle(choice.styleName);
        setApplyEnabled(true);
    }
    if (m_sheetCombo->currentText() != choice.sheetName)
        loadSheet(choice.sheetName, true);
    QDialog::reject();
}

// Previews only: the choice keeps the former name until applyStep, and reject goes back to it.
void QOvStylesDialog::on_stylesComboBoxStyle_activated(const QString& style)
{
    QOvStyleChoice::applyStyle(style);
    setApplyEnabled(true);
}

// Apply is enabled indirectly, by the editor's change notice when loadSheet replaces the text.
void QOvStylesDialog::on_stylesComboBoxStyleSheet_activated(const QString& sheetName)
{
    loadSheet(sheetName, true);
}

// Also runs when code sets the text, which is why loadSheet clears the edited mark afterwards.
void QOvStylesDialog::on_stylesTextEditStyleSheet_textChanged()
{
    g_styleChoice->edited = true;
    setApplyEnabled(true);
}

void QOvStylesDialog::on_stylesPushButtonSaveAs_clicked()
{
    const QOvStyleChoice& choice = *g_styleChoice;
    const QString folder = choice.userSheetFolder();
    // The folder is made before asking, because the file dialog starts in it; mkpath creates
    // missing parents too.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Cannot create directory"),
                         tr("Unable to create directory '%1'").arg(folder));
        return;
    }
    const QString caption = tr("Save Style Sheet");
    const QString filter = tr("Style Sheets (*.qss)");
    const QString path = g_saveFileAsker ? g_saveFileAsker(this, caption, folder, filter)
                                         : QFileDialog::getSaveFileName(this, caption, folder, filter);
    if (path.isEmpty())
        return;

    // A backslash counts as the separator only in a path without a forward slash.
    int separator = path.lastIndexOf(QLatin1Char('/'));
    if (separator < 0)
        separator = path.lastIndexOf(QLatin1Char('\\'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // The last dot must lie in the file name. For "/u/qss/dark.blue.qss" the separator is at 6 and
    // the dot at 16, so the 9 characters from 7 on give "dark.blue". For "/a.b/dark" the dot at 2
    // precedes the separator at 4: the file is written, but the combo stays as it is.
    if (separator >= 0 && dot > separator) {
        const QString name = path.mid(separator + 1, dot - separator - 1);
        if (choice.isBuiltIn(name) || name == QOvStyleChoice::noneText()) {
            QOvBoxSeam::show(QOvBoxSeam::Warning, this, tr("Cannot save style sheet."),
                             tr("Sorry, the chosen name conflicts with a predefined style sheet."));
            return;
        }
        if (m_sheetCombo->findText(name, Qt::MatchFixedString) < 0)
            m_sheetCombo->addItem(name);
        // Does not emit activated, so the editor keeps its text instead of loading the new name's
        // file, which is written only below.
        selectText(m_sheetCombo, name);
        showSheetState(name);
    }
    QOvStyleChoice::writeSheetFile(path, m_sheetEdit->toPlainText());
}
