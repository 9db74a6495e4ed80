#include "QOvGuiDriver.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QModelIndex>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QRect>
#include <QScreen>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

namespace {

const char* const kBusyProperty = "ovGuiDriverBusy";
constexpr int kWaitStepMs = 50;

QByteArray okWith(const QStringList& words)
{
    QByteArray line("ok");
    for (const QString& word : words)
        line += ' ' + word.toUtf8().toPercentEncoding();
    return line;
}

QByteArray errorWith(const QString& reason)
{
    QString flat = reason;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "error " + flat.toUtf8();
}

// Visible widgets, each top-level window followed by its descendants.
QList<QWidget*> visibleWidgets()
{
    QList<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        found << top;
        for (QWidget* child : top->findChildren<QWidget*>())
            if (child->isVisible())
                found << child;
    }
    return found;
}

// Rows of the view as shown: a tree's children only under expanded rows.
void visitRows(QAbstractItemView* view, const std::function<bool(const QModelIndex&, int)>& visit)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    auto* tree = qobject_cast<QTreeView*>(view);
    std::function<bool(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (tree && tree->isRowHidden(row, parent))
                continue;
            if (!visit(index, depth))
                return false;
            if (tree && tree->isExpanded(index) && !walk(index, depth + 1))
                return false;
        }
        return true;
    };
    walk(view->rootIndex(), 0);
}

// Whether a modal window open in the program keeps the widget's window
// from taking input: the application's mouse and keys go to the modal
// window (and to windows opened over it) alone, so a click meant for
// another window would never reach it.
bool blockedByModal(const QWidget* widget)
{
    const QWidget* modal = QApplication::activeModalWidget();
    const QWidget* window = widget->window();
    if (!modal || window == modal)
        return false;
    for (const QWidget* parent = window->parentWidget(); parent; parent = parent->parentWidget()) {
        if (parent->window() == modal)
            return false;
    }
    if (modal->windowModality() != Qt::WindowModal)
        return true;
    // A window-modal dialog blocks only the windows it stands over.
    for (const QWidget* parent = modal->parentWidget(); parent; parent = parent->parentWidget()) {
        if (parent->window() == window)
            return true;
    }
    return false;
}

QByteArray blockedError(const QWidget* widget)
{
    return errorWith(QStringLiteral("the window '%1' does not take input under the modal window '%2'")
                         .arg(widget->window()->windowTitle(), QApplication::activeModalWidget()->windowTitle()));
}

struct QOvDriverTarget {
    QWidget* widget = nullptr;
    QAbstractItemView* view = nullptr;
    QModelIndex index;
    QString error;
};

QOvDriverTarget findTarget(const QByteArray& word)
{
    QOvDriverTarget target;
    const QString spec = QString::fromUtf8(QByteArray::fromPercentEncoding(word));
    const int equals = spec.indexOf(QLatin1Char('='));
    const QString kind = spec.left(equals);
    const QString value = spec.mid(equals + 1);
    if (equals < 0 || (kind != QLatin1String("name") && kind != QLatin1String("title") &&
                       kind != QLatin1String("class") && kind != QLatin1String("item"))) {
        target.error = QStringLiteral("no such target kind: ") + spec;
        return target;
    }
    const QByteArray className = value.toLatin1();
    QList<QWidget*> widgets = visibleWidgets();
    if (kind == QLatin1String("item")) {
        // Two views may show the same text (a folder in the tree and in the
        // list beside it): the view with the keyboard focus is asked first,
        // as a user's next key or click would go on where the last went,
        // then the views of windows that take input (those of the modal
        // dialog, when one is open), before the windows it blocks.
        QWidget* focus = QApplication::focusWidget();
        while (focus && !qobject_cast<QAbstractItemView*>(focus))
            focus = focus->parentWidget();
        if (focus && widgets.removeOne(focus))
            widgets.prepend(focus);
        std::stable_partition(widgets.begin(), widgets.end(), [](QWidget* w) { return !blockedByModal(w); });
    }
    for (QWidget* widget : widgets) {
        if (kind == QLatin1String("name") && widget->objectName() == value) {
            target.widget = widget;
        } else if (kind == QLatin1String("title") && widget->isWindow() && widget->windowTitle() == value) {
            target.widget = widget;
        } else if (kind == QLatin1String("class") && widget->inherits(className.constData())) {
            target.widget = widget;
        } else if (kind == QLatin1String("item")) {
            auto* view = qobject_cast<QAbstractItemView*>(widget);
            if (!view)
                continue;
            visitRows(view, [&](const QModelIndex& index, int) {
                // A row the view gives no room (a list that hides a row by
                // its size) is not seen, and a click cannot reach it.
                if (index.data(Qt::DisplayRole).toString() != value || view->visualRect(index).isEmpty())
                    return true;
                target.index = index;
                return false;
            });
            if (target.index.isValid()) {
                target.view = view;
                target.widget = view;
            }
        }
        if (target.widget)
            return target;
    }
    target.error = QStringLiteral("not found: ") + spec;
    return target;
}

QString textOf(const QOvDriverTarget& target)
{
    if (target.index.isValid())
        return target.index.data(Qt::DisplayRole).toString();
    QWidget* w = target.widget;
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return text->toPlainText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        return plain->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* bar = qobject_cast<QStatusBar*>(w))
        return bar->currentMessage();
    if (auto* view = qobject_cast<QAbstractItemView*>(w))
        return view->currentIndex().data(Qt::DisplayRole).toString();
    return w->windowTitle();
}

// Where a click on the target lands: the row's middle in its view's
// viewport (scrolled into view first), else the widget's middle.
QWidget* clickPoint(const QOvDriverTarget& target, QPoint* point)
{
    if (target.index.isValid()) {
        target.view->scrollTo(target.index);
        *point = target.view->visualRect(target.index).center();
        return target.view->viewport();
    }
    *point = target.widget->rect().center();
    return target.widget;
}

QStringList rowsOf(QAbstractItemView* view)
{
    QStringList rows;
    auto* tree = qobject_cast<QTreeView*>(view);
    const QModelIndex current = view->currentIndex();
    QItemSelectionModel* selection = view->selectionModel();
    visitRows(view, [&](const QModelIndex& index, int depth) {
        QString flags;
        if (index == current)
            flags += QLatin1Char('c');
        if (selection && selection->isSelected(index))
            flags += QLatin1Char('s');
        if (tree && tree->isExpanded(index))
            flags += QLatin1Char('e');
        if (flags.isEmpty())
            flags = QStringLiteral("-");
        rows << QStringLiteral("%1|%2|%3").arg(depth).arg(flags, index.data(Qt::DisplayRole).toString());
        return true;
    });
    return rows;
}

// The texts of a view's row by column, hidden columns left out; the row is
// the first whose column 0 reads name.
QStringList cellsOf(QAbstractItemView* view, const QString& name, bool* found)
{
    QStringList cells;
    auto* tree = qobject_cast<QTreeView*>(view);
    *found = false;
    visitRows(view, [&](const QModelIndex& index, int) {
        if (index.data(Qt::DisplayRole).toString() != name)
            return true;
        for (int column = 0; column < view->model()->columnCount(index.parent()); ++column) {
            if (!tree || !tree->isColumnHidden(column))
                cells << index.sibling(index.row(), column).data(Qt::DisplayRole).toString();
        }
        *found = true;
        return false;
    });
    return cells;
}

// A menu or button text as the user reads it: mnemonics and a trailing
// ellipsis left out.
QString plainActionText(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    if (text.endsWith(QChar(0x2026)))
        text.chop(1);
    else if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    return text;
}

// The first enabled action of the application with that text, in any
// widget's or menu's list.
QAction* findAction(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        for (QAction* action : widget->actions()) {
            if (action->isEnabled() && plainActionText(action->text()) == text)
                return action;
        }
    }
    return nullptr;
}

QByteArray runCommand(const QList<QByteArray>& words)
{
    const QByteArray command = words.value(0);
    const auto arg = [&](int i) { return QString::fromUtf8(QByteArray::fromPercentEncoding(words.value(i))); };
    const auto needs = [&](int count) { return words.size() == count + 1; };

    if (command == "ping" && needs(0))
        return "ok";
    if (command == "windows" && needs(0)) {
        QStringList found;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                found << QStringLiteral("%1|%2|%3").arg(QString::fromLatin1(top->metaObject()->className()),
                                                        top->objectName(), top->windowTitle());
        return okWith(found);
    }
    if (command == "clipboard" && needs(0)) {
        // Asked in the program itself: its own data renders the files then,
        // as it does for another program's request.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QStringList paths;
        for (const QUrl& url : data ? data->urls() : QList<QUrl>())
            paths << url.toLocalFile();
        return okWith(paths);
    }
    if (command == "setclipboard" && words.size() > 1) {
        QList<QUrl> urls;
        for (int i = 1; i < words.size(); ++i)
            urls << QUrl(arg(i));
        auto* data = new QMimeData;
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data);
        return "ok";
    }
    if (command == "grab" && needs(2) && arg(1) == QLatin1String("screen")) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->grabWindow(0).save(arg(2), "PNG"))
            return errorWith(QStringLiteral("cannot grab the screen to ") + arg(2));
        return "ok";
    }

    // popup: the open pop-up menu's visible entries, each "<flags>|<text>"
    // with the text as written (mnemonics kept); flags: e enabled, i a
    // picture that draws, - neither. Separators are left out.
    if (command == "popup" && needs(0)) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return errorWith(QStringLiteral("no menu open"));
        QStringList entries;
        for (QAction* action : menu->actions()) {
            if (!action->isVisible() || action->isSeparator())
                continue;
            QString flags;
            if (action->isEnabled())
                flags += QLatin1Char('e');
            if (!action->icon().isNull() && !action->icon().pixmap(16, 16).isNull())
                flags += QLatin1Char('i');
            entries << (flags.isEmpty() ? QStringLiteral("-") : flags) + QLatin1Char('|') + action->text();
        }
        return okWith(entries);
    }
    // inactive: ok once no window of the program is the active one (another
    // program has the focus).
    if (command == "inactive" && needs(0)) {
        QWidget* active = QApplication::activeWindow();
        return active ? errorWith(QStringLiteral("active: ") + QString::fromLatin1(active->metaObject()->className()))
                      : QByteArray("ok");
    }

    // trigger <action text>: the action runs from the event loop once this
    // answer is out, so a modal dialog it opens leaves the driver free to
    // drive it.
    if (command == "trigger" && needs(1)) {
        QAction* action = findAction(arg(1));
        if (!action)
            return errorWith(QStringLiteral("no enabled action ") + arg(1));
        QTimer::singleShot(0, action, &QAction::trigger);
        return "ok";
    }
    // menu <title>: the menu bar's menu of that title opens (later, as
    // trigger runs).
    if (command == "menu" && needs(1)) {
        for (QWidget* widget : visibleWidgets()) {
            auto* bar = qobject_cast<QMenuBar*>(widget);
            if (!bar)
                continue;
            for (QAction* action : bar->actions()) {
                if (action->menu() && plainActionText(action->text()) == arg(1)) {
                    QPointer<QMenuBar> guard(bar);
                    QTimer::singleShot(0, bar, [guard, action] {
                        if (guard)
                            guard->setActiveAction(action);
                    });
                    return "ok";
                }
            }
        }
        return errorWith(QStringLiteral("no menu ") + arg(1));
    }

    // choose <view> <name> <text>: the row of the view whose first column
    // reads name is clicked, then the combo box the view shows in that row
    // (an index widget, such as a priority cell's editor) is set to its item
    // of that text, as a pick from its list does.
    if (command == "choose" && needs(3)) {
        const QOvDriverTarget target = findTarget(words.value(1));
        auto* view = qobject_cast<QAbstractItemView*>(target.widget);
        if (!view)
            return errorWith(target.widget ? QStringLiteral("not an item view") : target.error);
        QModelIndex row;
        visitRows(view, [&](const QModelIndex& index, int) {
            if (index.data(Qt::DisplayRole).toString() != arg(2))
                return true;
            row = index;
            return false;
        });
        if (!row.isValid())
            return errorWith(QStringLiteral("no row ") + arg(2));
        if (blockedByModal(view))
            return blockedError(view);
        if (!view->window()->isActiveWindow()) {
            view->window()->activateWindow();
            QTest::qWaitForWindowActive(view->window(), 2000);
        }
        view->scrollTo(row);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(row).center());
        for (int column = 0; column < view->model()->columnCount(row.parent()); ++column) {
            auto* box = qobject_cast<QComboBox*>(view->indexWidget(row.sibling(row.row(), column)));
            if (!box)
                continue;
            const int item = box->findText(arg(3));
            if (item < 0)
                return errorWith(QStringLiteral("no item ") + arg(3));
            box->setCurrentIndex(item);
            return okWith({box->currentText()});
        }
        return errorWith(QStringLiteral("no combo box in the row ") + arg(2));
    }

    const bool known = command == "find" || command == "text" || command == "items" || command == "click" ||
                       command == "dclick" || command == "contains" || command == "key" || command == "type" ||
                       command == "grab" || command == "row" || command == "press" || command == "link" ||
                       command == "activate" || command == "context" || command == "buttons";
    const bool oneArg = command == "find" || command == "text" || command == "items" || command == "click" ||
                        command == "dclick" || command == "link" || command == "activate" || command == "context" ||
                        command == "buttons";
    if (!known || !needs(oneArg ? 1 : command == "row" ? 3 : 2))
        return errorWith(QStringLiteral("unknown command or wrong arguments: ") +
                         QString::fromUtf8(words.join(' ')));
    const QOvDriverTarget target = findTarget(words.value(1));
    if (!target.widget)
        return errorWith(target.error);

    if (command == "find")
        return okWith({QString::fromLatin1(target.widget->metaObject()->className()), target.widget->objectName()});
    if (command == "text")
        return okWith({textOf(target)});
    if (command == "activate") {
        // With no window manager on the test display, closing a dialog
        // leaves no window active, as a user's click on it would.
        QWidget* window = target.widget->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        return QApplication::activeWindow() == window ? QByteArray("ok") : errorWith(QStringLiteral("not active"));
    }
    if (command == "contains") {
        const QString text = textOf(target);
        if (!text.contains(arg(2)))
            return errorWith(QStringLiteral("the text is \"%1\"").arg(text));
        return "ok";
    }
    if (command == "items") {
        auto* view = qobject_cast<QAbstractItemView*>(target.widget);
        if (!view)
            return errorWith(QStringLiteral("not an item view"));
        return okWith(rowsOf(view));
    }
    if (command == "row") {
        // row <view> <name> <text>: the cells of the row named name, when
        // they, joined by "|", hold text.
        auto* view = qobject_cast<QAbstractItemView*>(target.widget);
        if (!view)
            return errorWith(QStringLiteral("not an item view"));
        bool found = false;
        const QStringList cells = cellsOf(view, arg(2), &found);
        if (!found)
            return errorWith(QStringLiteral("no row ") + arg(2));
        if (!cells.join(QLatin1Char('|')).contains(arg(3)))
            return errorWith(QStringLiteral("the row is \"%1\"").arg(cells.join(QLatin1Char('|'))));
        return okWith(cells);
    }
    if (command == "link") {
        // link <label>: the label's first link is activated, as a click on
        // it does, from the event loop after the answer.
        auto* label = qobject_cast<QLabel*>(target.widget);
        const QRegularExpressionMatch href =
            QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).match(label ? label->text() : QString());
        if (!href.hasMatch())
            return errorWith(QStringLiteral("no link in the target"));
        QPointer<QLabel> guard(label);
        const QString link = href.captured(1);
        QTimer::singleShot(0, label, [guard, link] {
            if (guard)
                emit guard->linkActivated(link);
        });
        return "ok";
    }
    if (command == "press") {
        // press <window> <button text>: the button of that text inside the
        // target is clicked from the event loop, as trigger runs.
        for (QAbstractButton* button : target.widget->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->isEnabled() && plainActionText(button->text()) == arg(2)) {
                QTimer::singleShot(0, button, &QAbstractButton::click);
                return "ok";
            }
        }
        return errorWith(QStringLiteral("no button ") + arg(2));
    }
    if (command == "buttons") {
        // buttons <target>: the visible buttons inside the target, each
        // "<e|d>|<text>" (enabled or not), in creation order.
        QStringList buttons;
        for (QAbstractButton* button : target.widget->findChildren<QAbstractButton*>()) {
            if (button->isVisible())
                buttons << QStringLiteral("%1|%2").arg(button->isEnabled() ? QLatin1Char('e') : QLatin1Char('d'))
                                                  .arg(plainActionText(button->text()));
        }
        return okWith(buttons);
    }
    if (command == "context") {
        // context <target>: the context menu a right click on the target
        // (a row: its middle) asks for, from the event loop after the
        // answer, since the menu runs its own loop.
        if (blockedByModal(target.widget))
            return blockedError(target.widget);
        QPoint point;
        QWidget* receiver = clickPoint(target, &point);
        if (!receiver->window()->isActiveWindow()) {
            receiver->window()->activateWindow();
            QTest::qWaitForWindowActive(receiver->window(), 2000);
        }
        if (target.index.isValid()) {
            // The row is made current first, as the right button's press does.
            QTest::mouseClick(receiver, Qt::LeftButton, Qt::NoModifier, point);
        }
        QPointer<QWidget> guard(receiver);
        QTimer::singleShot(0, receiver, [guard, point] {
            if (!guard)
                return;
            QContextMenuEvent event(QContextMenuEvent::Mouse, point, guard->mapToGlobal(point));
            QCoreApplication::sendEvent(guard, &event);
        });
        return "ok";
    }
    if (command == "grab") {
        if (!target.widget->grab().save(arg(2), "PNG"))
            return errorWith(QStringLiteral("cannot save ") + arg(2));
        return "ok";
    }
    // Input a user could not give answers an error, not an "ok" for a
    // click or key the application drops.
    if (blockedByModal(target.widget))
        return blockedError(target.widget);
    QPoint point;
    QWidget* receiver = clickPoint(target, &point);
    if ((command == "click" || command == "dclick") && !receiver->window()->isActiveWindow()) {
        // A click activates its window, as a window manager does; without
        // one (a bare X server) a window stays inactive once a dialog over
        // it closed, and the focus the click gives would not count.
        receiver->window()->activateWindow();
        QTest::qWaitForWindowActive(receiver->window(), 2000);
    }
    if (command == "click") {
        QTest::mouseClick(receiver, Qt::LeftButton, Qt::NoModifier, point);
    } else if (command == "dclick") {
        QTest::mouseClick(receiver, Qt::LeftButton, Qt::NoModifier, point);
        // As a window system sends it: press, release, double click, release.
        QTest::mouseDClick(receiver, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(receiver, Qt::LeftButton, Qt::NoModifier, point);
    } else if (command == "key") {
        // A name Qt does not know parses as Key_unknown, which QTest
        // cannot send.
        const QKeySequence sequence(arg(2), QKeySequence::PortableText);
        const int combined = sequence.isEmpty() ? 0 : sequence[0];
        const int key = combined & ~Qt::KeyboardModifierMask;
        if (sequence.count() != 1 || key == 0 || key == Qt::Key_unknown)
            return errorWith(QStringLiteral("no such key: ") + arg(2));
        QTest::keyClick(target.widget, static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(combined & Qt::KeyboardModifierMask));
    } else {
        QTest::keyClicks(target.widget, arg(2));
    }
    return "ok";
}

// waitrow: a row's cells watched through the view's model. The check runs
// on the loop turn after the model signals a change (a burst of signals is
// one check), so the answer leaves as soon as the model holds the text,
// not at the next step of a polling wait. A slow tick covers a view that
// is not shown yet or that was given another model.
class QOvRowWatch : public QObject
{
public:
    QOvRowWatch(QByteArray rowCommand, QByteArray viewWord, QDeadlineTimer deadline,
                std::function<void(const QByteArray&)> finish, QObject* parent)
        : QObject(parent), m_command(std::move(rowCommand)), m_view(std::move(viewWord)), m_deadline(deadline),
          m_finish(std::move(finish))
    {
        auto* tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, &QOvRowWatch::check);
        tick->start(kRowWatchTickMs);
        QTimer::singleShot(static_cast<int>(qMax<qint64>(0, m_deadline.remainingTime())), this, &QOvRowWatch::check);
        check();
    }

private:
    static constexpr int kRowWatchTickMs = 250;

    void check()
    {
        if (m_done)
            return;
        const QByteArray reply = QOvGuiDriver::answer(m_command);
        if (reply.startsWith("ok") || m_deadline.hasExpired()) {
            m_done = true;
            m_finish(reply);
            deleteLater();
            return;
        }
        const QOvDriverTarget target = findTarget(m_view);
        auto* view = qobject_cast<QAbstractItemView*>(target.widget);
        QAbstractItemModel* model = view ? view->model() : nullptr;
        if (model == m_model)
            return;
        for (const QMetaObject::Connection& c : m_connections)
            disconnect(c);
        m_connections.clear();
        m_model = model;
        if (!model)
            return;
        m_connections << connect(model, &QAbstractItemModel::dataChanged, this, &QOvRowWatch::checkSoon)
                      << connect(model, &QAbstractItemModel::rowsInserted, this, &QOvRowWatch::checkSoon)
                      << connect(model, &QAbstractItemModel::modelReset, this, &QOvRowWatch::checkSoon)
                      << connect(model, &QAbstractItemModel::layoutChanged, this, &QOvRowWatch::checkSoon);
    }
    void checkSoon()
    {
        if (m_queued)
            return;
        m_queued = true;
        QTimer::singleShot(0, this, [this] {
            m_queued = false;
            check();
        });
    }

    QByteArray m_command;
    QByteArray m_view;
    QDeadlineTimer m_deadline;
    std::function<void(const QByteArray&)> m_finish;
    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    bool m_queued = false;
    bool m_done = false;
};

} // namespace

QOvGuiDriver::QOvGuiDriver(const QString& socketPath, QObject* parent) : QObject(parent)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        qWarning("ovguidriver: cannot listen on %s: %s", qPrintable(socketPath), qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &QOvGuiDriver::accept);
}

QByteArray QOvGuiDriver::answer(const QByteArray& line)
{
    return runCommand(line.split(' '));
}

void QOvGuiDriver::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }
}

void QOvGuiDriver::readFrom(QLocalSocket* socket)
{
    // One command at a time per connection: a line behind a running wait
    // waits for it.
    while (!socket->property(kBusyProperty).toBool() && socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "later" && words.size() >= 2) {
            // A click that opens a modal dialog returns only when the dialog
            // closes: run on the next turn of the loop, answered at once,
            // so the test can go on driving the dialog.
            const QByteArray deferred = words.mid(1).join(' ');
            QTimer::singleShot(0, this, [deferred] { answer(deferred); });
            socket->write("ok\n");
            continue;
        }
        if (words.value(0) == "waitrow") {
            bool number = false;
            const int ms = words.value(1).toInt(&number);
            if (!number || ms < 0 || words.size() != 5) {
                socket->write("error waitrow <ms> <view> <name> <text>\n");
                continue;
            }
            socket->setProperty(kBusyProperty, true);
            QPointer<QLocalSocket> guarded(socket);
            new QOvRowWatch("row " + words.mid(2).join(' '), words.value(2), QDeadlineTimer(ms),
                            [this, guarded](const QByteArray& reply) {
                                if (!guarded)
                                    return;
                                guarded->write(reply + '\n');
                                guarded->setProperty(kBusyProperty, false);
                                readFrom(guarded);
                            },
                            this);
            continue;
        }
        if (words.value(0) == "wait") {
            bool number = false;
            const int ms = words.value(1).toInt(&number);
            if (!number || ms < 0 || words.size() < 3) {
                socket->write("error wait <ms> <command...>\n");
                continue;
            }
            socket->setProperty(kBusyProperty, true);
            runWait(socket, words.mid(2).join(' '), QDeadlineTimer(ms));
            continue;
        }
        socket->write(answer(line) + '\n');
    }
}

void QOvGuiDriver::runWait(QPointer<QLocalSocket> socket, QByteArray command, QDeadlineTimer deadline)
{
    if (!socket)
        return;
    const QByteArray reply = answer(command);
    if (reply.startsWith("ok") || deadline.hasExpired()) {
        socket->write(reply + '\n');
        socket->setProperty(kBusyProperty, false);
        readFrom(socket);
        return;
    }
    QTimer::singleShot(kWaitStepMs, this, [this, socket, command, deadline] { runWait(socket, command, deadline); });
}
