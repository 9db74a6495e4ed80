/*
 * Builds a read-only text window over the end of a log file. The constructor makes the widgets,
 * sizes the window to the screen and fills the text once from readTail, so lines logged later do
 * not appear. readTail needs no dialog and can be called alone.
 */
#include "QOvViewLogDialog.h"

#include <QByteArray>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

#include "QOvShellInterface.h"

QOvViewLogDialog::QOvViewLogDialog(QOvShellInterface* shell, const QString& logFilePath)
    : QDialog(shell ? shell->mainWindow() : nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setObjectName(QStringLiteral("QOvViewLogDialog"));
    resize(600, 450);
    auto* layout = new QVBoxLayout(this);
    m_pTextEdit = new QTextEdit(this);
    m_pTextEdit->setObjectName(QStringLiteral("m_pTextEdit"));
    m_pTextEdit->setUndoRedoEnabled(false);
    m_pTextEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_pTextEdit->setReadOnly(true);
    m_pTextEdit->setTabStopDistance(84);
    m_pTextEdit->setAcceptRichText(false);
    layout->addWidget(m_pTextEdit);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    m_pButtonBox->setObjectName(QStringLiteral("m_pButtonBox"));
    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The Close button has the reject role, so it arrives here.
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_pButtonBox);

    // Replaces the size set above when there is a screen, leaving 5 percent free on each side: an
    // area 1920 wide gives a left edge at 96 and a width of 1728.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setGeometry(area.x() + area.width() * 5 / 100, area.y() + area.height() * 5 / 100,
                    area.width() * 90 / 100, area.height() * 90 / 100);
    }

    // Plain text: a log line that looks like markup is still a log line.
    m_pTextEdit->setPlainText(readTail(logFilePath));

    if (shell)
        setWindowIcon(shell->windowIcon());
    setWindowTitle(tr("%1 Log").arg(QStringLiteral("Brimwater Manager")));
    if (QPushButton* close = m_pButtonBox->button(QDialogButtonBox::Close))
        close->setFocus();
}

QString QOvViewLogDialog::readTail(const QString& logFilePath)
{
    QFile file(logFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    // A file of 300000 bytes is read from offset 37856; a shorter one is read whole.
    const qint64 limit = qMin(size, kTailBytes);
    if (size > limit && !file.seek(size - limit))
        return QString();
    QByteArray tail = file.read(limit);
    if (size > limit) {
        // The tail begins inside a line: that piece is not shown.
        const int lineEnd = tail.indexOf('\n');
        // Dropping up to the first line feed also removes a UTF-8 character cut in half. A tail
        // without a line feed leaves nothing.
        tail = lineEnd < 0 ? QByteArray() : tail.mid(lineEnd + 1);
    }
    QTextStream in(&tail, QIODevice::ReadOnly);
    in.setCodec("UTF-8");
    // The log is UTF-8 whatever its first bytes look like.
    in.setAutoDetectUnicode(false);
    QString text;
    text.reserve(static_cast<int>(limit));
    while (!in.atEnd()) {
        // readLine strips the line's end, so a line feed is put back, also after a last line that
        // had none.
        text += in.readLine();
        text += QLatin1Char('\n');
    }
    return text;
}
