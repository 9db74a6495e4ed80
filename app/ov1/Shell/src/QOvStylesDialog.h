#pragma once

#include <functional>

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QOvShellManager;
class QOvStyleChoice;
class QTabWidget;
class QTextEdit;

// A developer's dialog: chooses the application's widget style and style
// sheet, previewing both on the whole application at once, edits a user
// sheet and saves it under a new name. Cancel puts back what was applied
// last. The first opening in a process creates the process's style choice
// and applies its sheet; later openings apply nothing until the user acts.
// No parent; GUI thread.
class QOvStylesDialog : public QDialog
{
    Q_OBJECT
public:
    // shellManager: gives the window icon and the data folder whose "qss"
    // holds the user's sheets; null at the program's start, when the data
    // folder is the application's.
    explicit QOvStylesDialog(QOvShellManager* shellManager);
    ~QOvStylesDialog() override;

    // The program's start: what the dialog's first opening does to the
    // application (the process's choice made, its sheet applied) without
    // building a dialog that would never show. Nothing once a choice exists.
    // dataDirectory: the folder whose "qss" holds the user's sheets.
    static void applyStartUpChoice(const QString& dataDirectory);

    // The process's choice; null until the dialog first opened.
    static QOvStyleChoice* styleChoice();
    // Forgets the choice, so that the next opening is a first one again.
    static void forgetStyleChoice();

    // Asks for the file to save a sheet to: (parent, caption, start folder,
    // filter) → the chosen path, empty when the user cancels.
    using SaveFileAsker = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
    // Replaces the save dialog (tests); an empty function puts it back.
    static void setSaveFileAsker(SaveFileAsker asker);

public slots:
    void accept() override;
    void reject() override;

private slots:
    void slot_apply();
    void on_stylesComboBoxStyle_activated(const QString& style);
    void on_stylesComboBoxStyleSheet_activated(const QString& sheetName);
    void on_stylesPushButtonSaveAs_clicked();
    void on_stylesTextEditStyleSheet_textChanged();

private:
    void buildForm();
    void load(const QString& dataDirectory);
    void loadSheet(const QString& name, bool apply);
    void showSheetState(const QString& name);
    void applyStep();
    void setApplyEnabled(bool enabled);

    QTabWidget* m_pTabWidget;
    QComboBox* m_styleCombo;
    QComboBox* m_sheetCombo;
    QTextEdit* m_sheetEdit;
    QPushButton* m_saveAsButton;
    QDialogButtonBox* m_pButtonBox;
};
