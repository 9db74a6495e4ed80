#pragma once

#include <QDialog>

class QPushButton;
class QTextBrowser;
class QTextEdit;

// A developer's tool: rich text typed in the upper editor is shown below as
// the application's widgets would render it. Opened from the action
// manager over the main window; GUI thread.
class QOvTestBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QOvTestBrowserDialog(QWidget* mainWindow);

    QTextEdit* textEdit() const { return m_textEdit; }
    QTextBrowser* textBrowser() const { return m_textBrowser; }

private slots:
    void on_pushButtonApply_clicked();

private:
    QTextEdit* m_textEdit;
    QTextBrowser* m_textBrowser;
    QPushButton* m_applyButton;
    QPushButton* m_closeButton;
};
