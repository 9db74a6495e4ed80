#pragma once

#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QWidget>

class QLineEdit;
class QOvComputerIconsModel;
class QOvComputerIconsView;
class QOvFilesManager;
class QOvLabelFrame;
class QShowEvent;

// Edits this computer's display name and icon: a preview of the chosen
// picture, the name, and the grid of pictures. The rename dialog and the
// set-up wizard's naming page both show it and both check a name with
// validate() before it is used.
class QOvNameYourComputerWidget : public QWidget
{
    Q_OBJECT
public:
    QOvNameYourComputerWidget(QWidget* parent, QOvFilesManager* manager);

    // The name as typed, without surrounding blanks.
    QString computerName() const;
    // Puts the name into the edit, all of it selected.
    void setComputerName(const QString& name);
    // Picks icon index k (row k - 1 of the grid) and shows it.
    void selectIcon(int iconIndex);
    int iconIndex() const { return m_iconIndex; }
    // Lower-cased names of the user's other computers; a name that equals
    // one of them, case ignored, is refused.
    void setOtherComputerNames(const QSet<QString>& names) { m_otherComputerNames = names; }
    const QSet<QString>& otherComputerNames() const { return m_otherComputerNames; }

    // False, after a warning and with the focus in the edit, for an empty
    // name or one another computer has.
    bool validate();
    // Writes name and icon to this computer's workspace when either changed.
    void apply();

    QLineEdit* nameEdit() const { return m_nameEdit; }
    QOvComputerIconsView* iconsView() const { return m_iconsView; }
    QOvLabelFrame* iconPreview() const { return m_iconPreview; }

public slots:
    void slot_nameChanged(QString name);
    void slot_selectionChanged(QModelIndex current, QModelIndex previous);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSet<QString> m_otherComputerNames;
    QOvFilesManager* m_filesManager;
    QOvLabelFrame* m_iconPreview = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QOvComputerIconsModel* m_iconsModel = nullptr;
    QOvComputerIconsView* m_iconsView = nullptr;
    int m_iconIndex = 0;
};
