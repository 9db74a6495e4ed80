/*
 * Drives widgets of this process through the same text commands that control the real program, and
 * checks both the answers and what the widgets did. Most cases pass words through an encoder to
 * the static answer function and compare the decoded reply; the last two construct a driver on a
 * socket, because waiting needs a connection and a running event loop. A fresh window is built
 * before each case and destroyed after it, so clicks, edits and opened rows do not carry over.
 * Answers begin with "ok" or "error", and the cases check the widgets' state as well, since an
 * "ok" alone would not prove that input arrived.
 */
#include <memory>

#include <QByteArray>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QLocalSocket>
#include <QPushButton>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeView>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include "QOvGuiDriver.h"
#include "QOvGuiTest.h"

namespace {

// Joins the words with single spaces after percent-encoding each, so a space inside a word cannot
// split it: {"text", "item=A 2%"} becomes "text item%3DA%202%25". An empty last word leaves a
// trailing space and so still counts as an argument. The first word must not be empty, because the
// separator is added only once the line holds something.
QByteArray driverLine(const QStringList& words)
{
    QByteArray line;
    for (const QString& word : words)
        line += (line.isEmpty() ? QByteArray() : QByteArray(" ")) + word.toUtf8().toPercentEncoding();
    return line;
}

// The answer's first word, then its words decoded.
QStringList ask(const QStringList& words)
{
    const QList<QByteArray> parts = QOvGuiDriver::answer(driverLine(words)).split(' ');
    QStringList found{QString::fromUtf8(parts.first())};
    // Only an "ok" answer has its words decoded. An error is a plain sentence and keeps its words
    // as they came, so callers join them with spaces to get the message back; decoding it could
    // alter a percent sign quoted from a target.
    for (int i = 1; i < parts.size(); ++i)
        found << (parts.first() == "ok" ? QString::fromUtf8(QByteArray::fromPercentEncoding(parts[i]))
                                        : QString::fromUtf8(parts[i]));
    return found;
}

} // namespace

// The driver's commands against widgets of this process: what a test of the
// real program relies on when it finds, reads and drives a window.
class QOvGuiDriverTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this pair around every test function and, for the data-driven ones, around
    // every data row.
    void init();
    void cleanup();

    void findsAndReadsByNameTitleClassAndItem_data();
    void findsAndReadsByNameTitleClassAndItem();
    void refusesWhatItCannotFindOrRead_data();
    void refusesWhatItCannotFindOrRead();
    void inputReachesButtonsFieldsAndTreeRows();
    void itemTargetsAreRowsAUserCanReach_data();
    void itemTargetsAreRowsAUserCanReach();
    void grabsAPngOfAWidget();
    void choosesInTheComboBoxOfARowItClicks();
    void triggersPressesAndFollowsLinksAfterAnswering();
    void answersOnAnOwnerOnlySocketAndWaitsOnTheEventLoop();
    void waitrowAnswersOnTheModelsChange();

private:
    // Owns the widgets below through Qt's parent-child tree. The raw pointers are valid from
    // init() until cleanup() resets the window, and are set anew by the next init().
    std::unique_ptr<QWidget> m_window;
    QLabel* m_label = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_button = nullptr;
    QTreeWidget* m_tree = nullptr;
    // Clicks the button has really received; refused commands are checked against it as well as
    // accepted ones.
    int m_clicks = 0;
};

// Builds one window with a label, a field, a button and a two-level tree. The test object outlives
// the single cases, so the counter is reset here along with the widgets. Returning before the
// window is exposed would let a command look for widgets that are not on the screen yet.
void QOvGuiDriverTest::init()
{
    m_clicks = 0;
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("driverWindow"));
    m_window->setWindowTitle(QStringLiteral("Driver Window"));
    auto* layout = new QVBoxLayout(m_window.get());
    m_label = new QLabel(QStringLiteral("Hello there"));
    m_label->setObjectName(QStringLiteral("label"));
    m_edit = new QLineEdit(QStringLiteral("typed"));
    m_edit->setObjectName(QStringLiteral("edit"));
    m_button = new QPushButton(QStringLiteral("&Press"));
    m_button->setObjectName(QStringLiteral("button"));
    connect(m_button, &QPushButton::clicked, this, [this] { ++m_clicks; });
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("tree"));
    auto* alpha = new QTreeWidgetItem(m_tree, {QStringLiteral("Alpha Folder")});
    new QTreeWidgetItem(alpha, {QStringLiteral("A1")});
    // The space and the percent sign make this row's text depend on correct encoding in both
    // directions.
    new QTreeWidgetItem(alpha, {QStringLiteral("A 2%")});
    new QTreeWidgetItem(m_tree, {QStringLiteral("Beta")});
    auto* hidden = new QLabel(QStringLiteral("never shown"));
    hidden->setObjectName(QStringLiteral("hiddenLabel"));
    // An explicit hide keeps the label hidden when its parent window is shown, which gives the
    // refusal cases a widget that exists but cannot be seen.
    hidden->hide();
    for (QWidget* w : {static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_edit),
                       static_cast<QWidget*>(m_button), static_cast<QWidget*>(m_tree), static_cast<QWidget*>(hidden)})
        layout->addWidget(w);
    hidden->hide();
    m_window->resize(400, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void QOvGuiDriverTest::cleanup()
{
    // Deletes the child widgets too, and with them their signal connections, so nothing can count
    // a click between two cases.
    m_window.reset();
}

// Each row gives a target, the class of the widget it must lead to and the text read from it. The
// expected class is the widget's own, not the one asked for: "class=QAbstractItemView" is answered
// with QTreeWidget. The tree's text is empty here because no row is current yet, and the button's
// text keeps its mnemonic "&".
void QOvGuiDriverTest::findsAndReadsByNameTitleClassAndItem_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::newRow("label by name") << "name=label" << "QLabel" << "Hello there";
    QTest::newRow("field by class") << "class=QLineEdit" << "QLineEdit" << "typed";
    QTest::newRow("button by name") << "name=button" << "QPushButton" << "&Press";
    QTest::newRow("window by title") << "title=Driver Window" << "QWidget" << "Driver Window";
    QTest::newRow("inherited class") << "class=QAbstractItemView" << "QTreeWidget" << "";
    QTest::newRow("tree row") << "item=Alpha Folder" << "QTreeWidget" << "Alpha Folder";
}

void QOvGuiDriverTest::findsAndReadsByNameTitleClassAndItem()
{
    QFETCH(QString, target);
    QFETCH(QString, className);
    QFETCH(QString, text);
    // Only the class is compared, since further words, such as the object name, may follow it.
    QCOMPARE(ask({QStringLiteral("find"), target}).value(1), className);
    QCOMPARE(ask({QStringLiteral("text"), target}), (QStringList{QStringLiteral("ok"), text}));
    // The last two characters show that a part of the text is enough: "re" for "Hello there". For
    // the tree the part is empty, and an empty part must be found in an empty text.
    QCOMPARE(ask({QStringLiteral("contains"), target, text.right(2)}).value(0), QStringLiteral("ok"));
}

// The reason is a fragment the error must contain, not the whole message. "label" without a kind
// is refused like the unknown kind "colour", and A1 exists in the tree but is out of reach while
// Alpha Folder is collapsed. "A, B" is valid Qt notation for a sequence of two keys, so it has to
// be refused as more than one key press.
void QOvGuiDriverTest::refusesWhatItCannotFindOrRead_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such name") << QStringList{"text", "name=nothing"} << "not found: name=nothing";
    QTest::newRow("hidden widget") << QStringList{"find", "name=hiddenLabel"} << "not found";
    QTest::newRow("row under a collapsed row") << QStringList{"click", "item=A1"} << "not found: item=A1";
    QTest::newRow("unknown kind") << QStringList{"text", "colour=red"} << "no such target kind";
    QTest::newRow("no kind") << QStringList{"text", "label"} << "no such target kind";
    QTest::newRow("unknown command") << QStringList{"explode", "name=label"} << "unknown command";
    QTest::newRow("missing argument") << QStringList{"type", "name=edit"} << "wrong arguments";
    QTest::newRow("extra argument") << QStringList{"click", "name=button", "twice"} << "wrong arguments";
    QTest::newRow("items of no view") << QStringList{"items", "name=label"} << "not an item view";
    QTest::newRow("text not held") << QStringList{"contains", "name=label", "Goodbye"} << "the text is \"Hello";
    QTest::newRow("no such key") << QStringList{"key", "name=edit", "NoSuchKey"} << "no such key";
    QTest::newRow("two keys") << QStringList{"key", "name=edit", "A, B"} << "no such key";
    QTest::newRow("no key") << QStringList{"key", "name=edit", ""} << "no such key";
}

void QOvGuiDriverTest::refusesWhatItCannotFindOrRead()
{
    QFETCH(QStringList, words);
    QFETCH(QString, reason);
    const QStringList answer = ask(words);
    QCOMPARE(answer.value(0), QStringLiteral("error"));
    QVERIFY2(answer.mid(1).join(QLatin1Char(' ')).contains(reason), qPrintable(answer.join(QLatin1Char(' '))));
    // The row with an extra argument names the real button, so a zero here shows that the
    // arguments were checked before anything was clicked.
    QCOMPARE(m_clicks, 0);
}

// A list whose selected row gets its combo box only once clicked, as the
// transfer window's priority cell does: choose clicks the row, then picks.
void QOvGuiDriverTest::choosesInTheComboBoxOfARowItClicks()
{
    QTableWidget table(2, 2);
    table.setObjectName(QStringLiteral("table"));
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("first")));
    table.setItem(1, 0, new QTableWidgetItem(QStringLiteral("second")));
    QList<int> picked;
    connect(&table, &QTableWidget::currentCellChanged, &table, [&](int row) {
        auto* box = new QComboBox;
        box->addItems({QStringLiteral("Normal"), QStringLiteral("High")});
        // Connected after the items are added: filling an empty box moves its index from -1 to 0,
        // and that would be recorded as a choice.
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), &table, [&picked](int i) { picked << i; });
        // The table takes ownership of the box. Until a row becomes current it has no box, so
        // choosing before clicking would find nothing to choose in.
        table.setCellWidget(row, 1, box);
    });
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));

    QCOMPARE(ask({"choose", "name=table", "second", "High"}), (QStringList{"ok", "High"}));
    QCOMPARE(table.currentRow(), 1);
    // "High" is the second item, hence index 1, and it is picked exactly once.
    QCOMPARE(picked, QList<int>{1});
    QVERIFY(table.cellWidget(1, 1));

    // Three ways to fail: no such row, a row whose box lacks the text, and a target that is not an
    // item view. The recorded picks must stay as they were, even though the second attempt names a
    // real row.
    QCOMPARE(ask({"choose", "name=table", "third", "High"}).first(), QStringLiteral("error"));
    QCOMPARE(ask({"choose", "name=table", "first", "Low"}).first(), QStringLiteral("error"));
    QCOMPARE(ask({"choose", "name=label", "first", "High"}).first(), QStringLiteral("error"));
    QCOMPARE(picked, QList<int>{1});
}

// Follows one sequence of clicks and keys in which each step starts from the state the previous
// one left, so the steps cannot be reordered freely. Results are read from the widgets where
// possible and otherwise from the "items" answer.
void QOvGuiDriverTest::inputReachesButtonsFieldsAndTreeRows()
{
    QCOMPARE(ask({"click", "name=button"}).value(0), QStringLiteral("ok"));
    QCOMPARE(m_clicks, 1);

    m_edit->clear();
    // The typed text holds a space, a percent sign and an equals sign, the characters that would
    // break if the line were split or decoded wrongly.
    QCOMPARE(ask({"type", "name=edit", "a b%c=d"}).value(0), QStringLiteral("ok"));
    QCOMPARE(m_edit->text(), QStringLiteral("a b%c=d"));
    QCOMPARE(ask({"key", "name=edit", "Backspace"}).value(0), QStringLiteral("ok"));
    QCOMPARE(ask({"key", "name=edit", "Ctrl+A"}).value(0), QStringLiteral("ok"));
    // One check covers both keys: Backspace removed the final "d", and Ctrl+A then selected what
    // was left instead of typing a letter.
    QCOMPARE(m_edit->selectedText(), QStringLiteral("a b%c="));

    // Each row reads depth|state|text. The state is "-" for a plain row, or letters: "c" and "s"
    // appear once a row is current and selected, "e" once it is expanded. Children of a collapsed
    // row are left out of the list.
    const QStringList collapsed{"ok", "0|-|Alpha Folder", "0|-|Beta"};
    QCOMPARE(ask({"items", "name=tree"}), collapsed);
    QCOMPARE(ask({"click", "item=Beta"}).value(0), QStringLiteral("ok"));
    QCOMPARE(ask({"items", "name=tree"}), (QStringList{"ok", "0|-|Alpha Folder", "0|cs|Beta"}));
    QCOMPARE(ask({"text", "name=tree"}).value(1), QStringLiteral("Beta"));

    // A double click opens a row; the right arrow key opens the current one.
    QCOMPARE(ask({"dclick", "item=Alpha Folder"}).value(0), QStringLiteral("ok"));
    // "0|cse|Alpha Folder" is current, selected and expanded, and its children now follow it at
    // depth 1. The same list is expected again after Left has closed the row and Right has
    // reopened it.
    const QStringList open{"ok", "0|cse|Alpha Folder", "1|-|A1", "1|-|A 2%", "0|-|Beta"};
    QCOMPARE(ask({"items", "class=QTreeView"}), open);
    QCOMPARE(ask({"key", "item=Alpha Folder", "Left"}).value(0), QStringLiteral("ok"));
    QCOMPARE(ask({"items", "name=tree"}), (QStringList{"ok", "0|cs|Alpha Folder", "0|-|Beta"}));
    QCOMPARE(ask({"key", "item=Alpha Folder", "Right"}).value(0), QStringLiteral("ok"));
    QCOMPARE(ask({"items", "name=tree"}), open);
    QCOMPARE(ask({"click", "item=A 2%"}).value(0), QStringLiteral("ok"));
    QCOMPARE(m_tree->currentItem()->text(0), QStringLiteral("A 2%"));
}

// An application-modal dialog blocks every other window of the program, a window-modal one just
// its parent chain. The flag says whether an unrelated window must refuse input as well.
void QOvGuiDriverTest::itemTargetsAreRowsAUserCanReach_data()
{
    QTest::addColumn<Qt::WindowModality>("modality");
    QTest::addColumn<bool>("otherWindowBlocked");
    QTest::newRow("application modal") << Qt::ApplicationModal << true;
    QTest::newRow("window modal") << Qt::WindowModal << false;
}

// A list that hides a row by giving it no room (as the sync-folder list does
// with the folders it does not offer) and, over its window, a modal dialog
// whose tree shows the same texts while a button of the dialog has the
// focus: an item target is a row the user sees, in the dialog before the
// window it blocks; input a user could not give there is an error, not an
// "ok" for a click or key the program drops.
void QOvGuiDriverTest::itemTargetsAreRowsAUserCanReach()
{
    QFETCH(Qt::WindowModality, modality);
    QFETCH(bool, otherWindowBlocked);
    QStandardItemModel model;
    for (const char* text : {"Documents", "Pictures", "Music"})
        model.appendRow(new QStandardItem(QString::fromLatin1(text)));
    // The row stays in the model but gets no height, so a lookup that only searched the model's
    // texts would wrongly find it.
    model.item(0)->setSizeHint(QSize(0, 0));
    auto* list = new QListView;
    list->setObjectName(QStringLiteral("list"));
    list->setModel(&model);
    m_window->layout()->addWidget(list);
    // A widget added to the layout of a visible window is shown from the event loop, so the test
    // has to wait for it.
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(ask({"find", "item=Documents"}), (QStringList{"error", "not", "found:", "item=Documents"}));
    QCOMPARE(ask({"find", "item=Pictures"}).value(1), QStringLiteral("QListView"));

    // Has no parent and is not the dialog's parent, which is what makes the two modalities behave
    // differently for it.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other Window"));
    auto* otherButton = new QPushButton(QStringLiteral("Other"), &other);
    otherButton->setObjectName(QStringLiteral("otherButton"));
    int otherClicks = 0;
    connect(otherButton, &QPushButton::clicked, this, [&otherClicks] { ++otherClicks; });
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    QDialog dialog(m_window.get());
    dialog.setWindowTitle(QStringLiteral("Chooser"));
    // Set before the dialog is shown, because Qt does not apply a changed modality to a window
    // that is already visible.
    dialog.setWindowModality(modality);
    auto* layout = new QVBoxLayout(&dialog);
    auto* chooser = new QTreeWidget;
    chooser->setObjectName(QStringLiteral("chooser"));
    for (const char* text : {"Documents", "Pictures"}) {
        auto* row = new QTreeWidgetItem(chooser, {QString::fromLatin1(text)});
        row->setCheckState(0, Qt::Unchecked);
    }
    auto* done = new QPushButton(QStringLiteral("Done"));
    layout->addWidget(chooser);
    layout->addWidget(done);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
    done->setFocus();

    // The object name in the answer tells the dialog's tree from the list behind it. "Pictures" is
    // visible in both, so that answer shows which window is searched first.
    QCOMPARE(ask({"find", "item=Documents"}), (QStringList{"ok", "QTreeWidget", "chooser"}));
    QCOMPARE(ask({"find", "item=Pictures"}), (QStringList{"ok", "QTreeWidget", "chooser"}));
    QCOMPARE(ask({"click", "item=Pictures"}).value(0), QStringLiteral("ok"));
    QCOMPARE(chooser->currentItem()->text(0), QStringLiteral("Pictures"));
    // Rows of the blocked window are still read.
    QCOMPARE(ask({"text", "item=Music"}), (QStringList{"ok", "Music"}));

    // One line for each kind of input, all aimed at the blocked window. The error must name the
    // dialog by its title, so that a failed step says what stood in its way.
    for (const QStringList& words : QList<QStringList>{{"click", "item=Music"},
                                                      {"dclick", "name=button"},
                                                      {"key", "name=edit", "A"},
                                                      {"type", "name=edit", "more"},
                                                      {"context", "item=Music"}}) {
        const QStringList answer = ask(words);
        QCOMPARE(answer.value(0), QStringLiteral("error"));
        QVERIFY2(answer.join(QLatin1Char(' ')).contains(QStringLiteral("modal window 'Chooser'")),
                 qPrintable(answer.join(QLatin1Char(' '))));
    }
    // The refusals had no side effect: no click counted, the field's text unchanged and no row of
    // the list made current.
    QCOMPARE(m_clicks, 0);
    QCOMPARE(m_edit->text(), QStringLiteral("typed"));
    QVERIFY(!list->currentIndex().isValid());
    QCOMPARE(ask({"click", "name=otherButton"}).value(0),
             otherWindowBlocked ? QStringLiteral("error") : QStringLiteral("ok"));
    QCOMPARE(otherClicks, otherWindowBlocked ? 0 : 1);

    // The click on "Music" refused above succeeds once the dialog is gone, so the dialog was the
    // reason for the refusal.
    dialog.hide();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(ask({"click", "item=Music"}).value(0), QStringLiteral("ok"));
    QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("Music"));
}

// Actions, buttons, links and menus run from the event loop once the
// answer is out, so one that opens a modal dialog leaves the driver free;
// an action that is off, or a text that names none, is an error.
void QOvGuiDriverTest::triggersPressesAndFollowsLinksAfterAnswering()
{
    QMenuBar bar(m_window.get());
    QMenu* file = bar.addMenu(QStringLiteral("&File"));
    int triggered = 0;
    // The text carries a mnemonic "&" and an ellipsis character, yet "Open" must find it: a caller
    // names an action without either.
    QAction* open = file->addAction(QStringLiteral("&Open%1").arg(QChar(0x2026)), [&] { ++triggered; });
    QAction* off = file->addAction(QStringLiteral("Off"));
    off->setEnabled(false);
    bar.show();
    QStringList links;
    m_label->setText(QStringLiteral("See <a href=\"page\">here</a>"));
    connect(m_label, &QLabel::linkActivated, this, [&](const QString& link) { links << link; });

    QCOMPARE(ask({"trigger", "Open"}).value(0), QStringLiteral("ok"));
    QCOMPARE(ask({"press", "name=driverWindow", "Press"}).value(0), QStringLiteral("ok"));
    QCOMPARE(ask({"link", "name=label"}).value(0), QStringLiteral("ok"));
    // These checks must come before anything that runs the event loop. The commands have answered
    // but only queued their work, so a count of 1 here would mean that an action ran before its
    // answer.
    QCOMPARE(triggered, 0);
    QCOMPARE(m_clicks, 0);
    QVERIFY(links.isEmpty());
    QTRY_COMPARE(triggered, 1);
    QTRY_COMPARE(m_clicks, 1);
    QTRY_COMPARE(links, QStringList{"page"});

    QCOMPARE(ask({"menu", "File"}).value(0), QStringLiteral("ok"));
    QTRY_VERIFY(file->isVisible());
    // An open popup menu takes the mouse and keyboard, so it is closed before the next commands.
    file->hide();

    QCOMPARE(ask({"trigger", "Off"}).value(0), QStringLiteral("error"));
    QCOMPARE(ask({"trigger", "Nothing"}).value(0), QStringLiteral("error"));
    QCOMPARE(ask({"press", "name=driverWindow", "Nothing"}).value(0), QStringLiteral("error"));
    QCOMPARE(ask({"link", "name=edit"}).value(0), QStringLiteral("error"));
    QCOMPARE(ask({"menu", "Nothing"}).value(0), QStringLiteral("error"));
}

// The picture is read back from disk, so the case checks the written file and not just the answer.
// Its size must be the widget's own, and a path in a folder that does not exist is an error rather
// than a folder created on the way.
void QOvGuiDriverTest::grabsAPngOfAWidget()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tree.png"));
    QCOMPARE(ask({"grab", "name=tree", path}).value(0), QStringLiteral("ok"));
    const QImage image(path);
    QCOMPARE(image.size(), m_tree->size());
    QCOMPARE(ask({"grab", "name=tree", dir.filePath(QStringLiteral("missing/folder/x.png"))}).value(0),
             QStringLiteral("error"));
    // "screen" stands where a target would, without a kind and an equals sign.
    QCOMPARE(ask({"grab", "screen", dir.filePath(QStringLiteral("screen.png"))}).value(0), QStringLiteral("ok"));
    QVERIFY(!QImage(dir.filePath(QStringLiteral("screen.png"))).isNull());
}

// Client and driver share this thread, so neither side may block while it waits for the other:
// requests are written at once and the answers are collected by a signal while the QTRY macros run
// the event loop.
void QOvGuiDriverTest::answersOnAnOwnerOnlySocketAndWaitsOnTheEventLoop()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("driver.socket"));
    QOvGuiDriver driver(path);
    // Masks out the owner's bits; what remains, the rights of group and others, must be empty.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());

    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(5000));
    QByteArray received;
    connect(&socket, &QLocalSocket::readyRead, this, [&] { received += socket.readAll(); });

    // The label changes later on this thread's event loop: the wait sees it
    // there, and the ping behind it is answered only after the wait.
    QTimer::singleShot(300, m_label, [this] { m_label->setText(QStringLiteral("Later text")); });
    // Two lines in one write. The wait and its limit in milliseconds go in front of an ordinary
    // encoded command, which is tried until it succeeds or the time is up.
    socket.write("wait 20000 " + driverLine({"contains", "name=label", "Later"}) + "\nping\n");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("ok\nok\n"), 20000);

    received.clear();
    // When the time runs out, the answer is the inner command's own error, so the cause is not
    // lost. "soon" is not a number, and that wait is refused.
    socket.write("wait 100 " + driverLine({"find", "name=nothing"}) + "\nwait soon ping\n");
    QTRY_COMPARE_WITH_TIMEOUT(received.count('\n'), 2, 20000);
    QVERIFY2(received.startsWith("error not found: name=nothing\nerror wait"), received.constData());
}

// The row's watch answers when the model changes, also for a row that is
// added later and for a model the view is given while it waits; a watch that
// never matches ends with the row as it is, and the next line waits for it.
void QOvGuiDriverTest::waitrowAnswersOnTheModelsChange()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("driver.socket"));
    QOvGuiDriver driver(path);
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(5000));
    QByteArray received;
    connect(&socket, &QLocalSocket::readyRead, this, [&] { received += socket.readAll(); });
    // The tree starts with one column; the watched text goes into a second.
    m_tree->setColumnCount(2);

    QTimer::singleShot(200, m_tree, [this] { m_tree->topLevelItem(1)->setText(1, QStringLiteral("Backed Up")); });
    // The words are the view, the row's name and the text to wait for. The answer lists the row's
    // cells, each encoded on its own, so "Backed Up" comes back as the single word "Backed%20Up".
    socket.write("waitrow 20000 " + driverLine({"name=tree", "Beta", "Backed Up"}) + "\nping\n");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("ok Beta Backed%20Up\nok\n"), 20000);

    received.clear();
    QTimer::singleShot(200, m_tree, [this] { new QTreeWidgetItem(m_tree, {QStringLiteral("Gamma"), QStringLiteral("new")}); });
    socket.write("waitrow 20000 " + driverLine({"name=tree", "Gamma", "new"}) + "\n");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("ok Gamma new\n"), 20000);

    // Another model under the same view.
    received.clear();
    // Both models are declared before the view and so outlive it. The first stays empty, which
    // means no change in it can answer the watch.
    QStandardItemModel first;
    QStandardItemModel other;
    QTreeView plain;
    plain.setObjectName(QStringLiteral("plain"));
    plain.setModel(&first);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QTimer::singleShot(200, &plain, [&] {
        // The row is added before the view gets this model, so the watch cannot rely on a row
        // being inserted: it has to notice the switch itself and look at the rows already there.
        other.appendRow({new QStandardItem(QStringLiteral("Delta")), new QStandardItem(QStringLiteral("later"))});
        plain.setModel(&other);
    });
    socket.write("waitrow 20000 " + driverLine({"name=plain", "Delta", "later"}) + "\n");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("ok Delta later\n"), 20000);

    received.clear();
    // The row exists but never holds the text, so the error quotes its cells joined by "|".
    // Counting two line ends first makes sure both answers have arrived, as the second message is
    // checked only by its beginning.
    socket.write("waitrow 100 " + driverLine({"name=plain", "Delta", "never"}) + "\nwaitrow soon x y z\n");
    QTRY_COMPARE_WITH_TIMEOUT(received.count('\n'), 2, 20000);
    QVERIFY2(received.startsWith("error the row is \"Delta|later\"\nerror waitrow"), received.constData());
}

OV1_GUI_TEST(QOvGuiDriverTest)

#include "QOvGuiDriverTest.moc"
