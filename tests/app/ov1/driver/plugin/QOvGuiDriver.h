// A test-only Qt generic plug-in that lets a test drive the real program from
// outside: loaded with QT_QPA_GENERIC_PLUGINS=ovguidriver (the library in a
// "generic" folder on QT_PLUGIN_PATH), it listens on the local socket named
// by OV_GUI_DRIVER_SOCKET (owner-only) and answers one line per command line.
// It is never built into or copied beside the shipped program.
//
// A line is words separated by single spaces, each word percent-encoded
// (a space in a text is "%20"). The answer is "ok" followed by
// percent-encoded words, or "error " and a reason in plain words.
//
// Targets (one word, "kind=value"; the first visible match wins, top-level
// windows in the application's order, their widgets in creation order):
//   name=<object name>     a widget by its object name
//   title=<window title>   a top-level window by its title
//   class=<class name>     a widget whose class is or inherits that class
//   item=<text>            a row of a visible item view (list, table, tree)
//                          whose first-column display text is the text;
//                          rows under collapsed tree rows and rows the view
//                          gives no room are not seen; the view with the
//                          keyboard focus is searched first, the views of
//                          windows an open modal dialog blocks last
//
// Commands:
//   ping                       -> ok
//   windows                    -> ok, one word per visible top-level window:
//                                 "<class>|<object name>|<title>"
//   find <target>              -> ok <class> <object name>
//   text <target>              -> ok <text> (a label's, field's, button's,
//                                 status bar's message, a window's title,
//                                 an item's display text)
//   contains <target> <text>   -> ok when the target's text holds the text
//   items <target>             -> ok, one word per visible row of the item
//                                 view in display order: "<depth>|<flags>|<text>"
//                                 (flags: c current, s selected, e expanded,
//                                 - none)
//   row <view> <name> <text>   -> ok, one word per shown column of the row
//                                 whose first column reads name, when those
//                                 texts joined by "|" hold text
//   activate <target>          the target's window made the active one
//   click <target>             a left click in the middle of the widget/row
//   dclick <target>            a click, then a double click
//   key <target> <key>         one key (QKeySequence text: "Return", "Right",
//                              "Ctrl+A"), to the widget or the row's view
//   type <target> <text>       the text typed key by key
//   clipboard                  -> ok, one word per local file the clipboard
//                                 names as URLs
//   setclipboard <url>...      puts the URLs on the clipboard
//   grab <target|screen> <path>  a PNG of the widget (or whole screen) at path
//   popup                      -> ok, one word per visible entry of the
//                                 open pop-up menu: "<flags>|<text>" (text
//                                 as written, mnemonics kept; flags: e
//                                 enabled, i a picture that draws, - none)
//   inactive                   -> ok when no window of the program is the
//                                 active one
//   buttons <target>           -> ok, one word per visible button inside
//                                 the target: "<e|d>|<text>"
//   context <target>           the target's context menu is asked for (a
//                              right click's event at its middle, a row
//                              made current first), from the event loop
//                              after the answer
//   trigger <text>             the first enabled action of that text (no
//                              mnemonics, no trailing ellipsis) is triggered
//                              from the event loop after the answer
//   menu <title>               the menu bar's menu of that title opens, the
//                              same way
//   press <target> <text>      the visible button of that text inside the
//                              target is clicked, the same way
//   link <label>               the label's first link is activated, the
//                              same way
//   choose <view> <name> <text>  the row whose first column reads name is
//                              clicked, then the combo box shown in that
//                              row set to its item of that text -> ok <text>
//   later <command...>         -> ok at once; the command runs on the next
//                              turn of the event loop, its answer dropped
//                              (a click that opens a modal dialog)
//   wait <ms> <command...>     the command again every 50 ms on the event
//                              loop until it answers ok or ms have passed
//                              (then its last error)
//   waitrow <ms> <view> <name> <text>
//                              "row" answered as soon as the view's model
//                              changes to hold it (checked on each change,
//                              not polled) or ms have passed (then its last
//                              error): times a row's change to the
//                              millisecond
//
// Input (click, dclick, key, type, context, choose) for a window that an open
// modal dialog blocks answers an error: the program would drop it.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

class QOvGuiDriver : public QObject
{
    Q_OBJECT

public:
    explicit QOvGuiDriver(const QString& socketPath, QObject* parent = nullptr);

    // The answer to one command line (without the line end); what a socket
    // gets, exposed so that the command set can be tried in-process.
    static QByteArray answer(const QByteArray& line);

private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void runWait(QPointer<QLocalSocket> socket, QByteArray command, QDeadlineTimer deadline);

    QLocalServer* m_server = nullptr;
};
