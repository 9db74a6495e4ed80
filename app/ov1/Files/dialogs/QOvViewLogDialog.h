#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QOvShellInterface;
class QTextEdit;

// Shows the end of the client's log, read-only, so that a user about to
// send it can see what it holds. Reads at most the last kTailBytes once, when
// made; the text is shown as plain text, never interpreted as markup. GUI
// thread; the caller runs it with exec.
class QOvViewLogDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr qint64 kTailBytes = 262144;

    QOvViewLogDialog(QOvShellInterface* shell, const QString& logFilePath);

    // What the viewer shows for the file: its last kTailBytes as UTF-8,
    // the cut first line dropped when the file is longer, each line ended
    // by a line feed. Empty when the file cannot be read.
    static QString readTail(const QString& logFilePath);

    QTextEdit* textEdit() const { return m_pTextEdit; }

private:
    QTextEdit* m_pTextEdit;
    QDialogButtonBox* m_pButtonBox;
};
