/*
 * Lets the user pick folders to back up in a tree with Ok and Cancel. Callers fill the tree
 * through the add methods, run the dialog and then fetch the result with changeList(). The dialog
 * holds little itself: roots, exclusions and hidden paths all go straight to the tree.
 */
#include "QOvAddRootFolderDialog.h"

#include <set>
#include <string>
#include <vector>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QOvFolderCustomizeTree.h"
#include "QOvUiUtil.h"

QOvAddRootFolderDialog::QOvAddRootFolderDialog(QWidget* parent, bool customize)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setObjectName(QStringLiteral("QOvAddRootFolderDialog"));
    m_label = new QLabel(tr("Select the folders you want to back up."), this);
    m_label->setWordWrap(true);
    m_tree = new QOvFolderCustomizeTree(this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("addFoldersOk"));
    m_tree->setObjectName(QStringLiteral("addFoldersTree"));
    // The customize flag changes only the title; which folders appear depends on the add methods
    // called.
    setWindowTitle(customize ? tr("Customize Your Sync Folders") : tr("Add New Sync Folders"));
    resize(400, 420);
    setMinimumSize(400, 420);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QOvAddRootFolderDialog::~QOvAddRootFolderDialog()
{
    // The list from changeList() belongs to the dialog, so callers must not delete it or use it
    // after the dialog is gone.
    delete m_changeList;
}

void QOvAddRootFolderDialog::addDefaultFolder(int type, const QString& path, const QVariantMap& exclusions)
{
    m_tree->addExistingRoot(path, exclusions, false);
    m_tree->addFolder(path, nullptr, type, QString());
    m_tree->addExcludedPath(path);
}

void QOvAddRootFolderDialog::addCustomizedRoot(const QString& path, const QVariantMap& exclusions)
{
    m_tree->addExistingRoot(path, exclusions, true);
    m_tree->addRoot(path, QString());
}

void QOvAddRootFolderDialog::addFixedDrives(const ovplatform::DriveSources& sources)
{
    // The mount table stands for the drive list: every disk file system
    // mounted here, once per mount point, in the table's order.
    std::vector<ovplatform::MountEntry> mounts;
    QFile table(QString::fromStdString(sources.mountTable));
    // A table that cannot be read adds no drives and reports nothing.
    if (!table.open(QIODevice::ReadOnly))
        return;
    mounts = ovplatform::parseMountTable(table.readAll().toStdString());
    std::set<std::string> seen;
    for (const ovplatform::MountEntry& mount : mounts) {
        // insert() reports false for a mount point seen before, so of two entries for "/data" only
        // the first is looked at.
        if (!seen.insert(mount.mountPoint).second)
            continue;
        const QString path = QFile::decodeName(QByteArray::fromStdString(mount.mountPoint));
        // Single files are bind-mounted too (/etc/hosts in a container).
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            continue;
        if (isFixedDrive(path, sources))
            m_tree->addRoot(path, QString());
    }
}

void QOvAddRootFolderDialog::addHiddenPath(const QString& path)
{
    m_tree->addHiddenPath(path);
}

QOvFolderSelectionTree::ChangeList* QOvAddRootFolderDialog::changeList()
{
    // Created on the first call and then reused, so later changes in the tree do not show up in
    // it. Call it once the selection is final.
    if (!m_changeList)
        m_changeList = m_tree->createChangeList();
    return m_changeList;
}
