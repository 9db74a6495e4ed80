#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;

// The form the Files plug-in's Help entries share: a picture on the left,
// a rich-text explanation on the right and one OK button. Each information
// dialog derives from it and gives its texts. The caller makes one on the
// stack and runs exec. GUI thread.
class QOvInformationDialog : public QDialog
{
    Q_OBJECT
public:
    QLabel* pictureLabel() const { return m_picture; }
    QLabel* contentLabel() const { return m_content; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

    // The body of an explanation: 11-pixel text in a table as wide as the
    // label, headings of 12 pixels marked <h>...</h> in body.
    static QString contentHtml(const QString& body);

protected:
    // contentName is the content label's object name, which a derived
    // dialog's slots are connected by.
    QOvInformationDialog(QWidget* parent, const QString& title, const QString& picture, const QString& contentName);
    // Shows the explanation.
    void setContent(const QString& html);

private:
    QLabel* m_picture;
    QLabel* m_content;
    QDialogButtonBox* m_buttons;
};
