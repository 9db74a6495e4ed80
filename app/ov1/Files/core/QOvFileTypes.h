#pragma once

#include <QHash>
#include <QIcon>
#include <QSize>
#include <QString>

// The one table of file types: a description, a colour icon and a
// black-and-white icon per extension, the folder icons and the generic file
// icons. Extensions are looked up without their dot and in any case
// ("MP4" finds "mp4"). Made on the first call of fileTypeRegistry() and kept
// for the rest of the process; GUI thread only (icons are GUI objects).
class QOvFileTypeRegistry
{
public:
    QOvFileTypeRegistry();

    // True with the description when the extension is known.
    bool fileTypeDescription(const QString& extension, QString* description) const;
    // True with the icon of the set asked for when the extension has one;
    // false leaves the caller to use genericFileIcon.
    bool iconForFileName(const QString& extension, bool blackAndWhite, QIcon* icon) const;
    QIcon folderIcon(bool blackAndWhite) const { return blackAndWhite ? m_greyFolderIcon : m_closedFolderIcon; }
    QIcon sharedFolderIconOf() const { return m_sharedFolderIcon; }
    QIcon genericFileIcon(bool blackAndWhite) const { return blackAndWhite ? m_genericBwIcon : m_genericIcon; }

    // The size of the generic file picture: the icon size of the lists.
    QSize iconSize;

private:
    void addDescription(const QString& description, const QString& keys);
    void addIcons(const QString& key, const QString& imageName, const QString& aliases);

    QHash<QString, QString> m_descriptions;
    QHash<QString, QIcon> m_colourIcons;
    QHash<QString, QIcon> m_bwIcons;
    QIcon m_closedFolderIcon;
    QIcon m_sharedFolderIcon;
    QIcon m_greyFolderIcon;
    QIcon m_genericIcon;
    QIcon m_genericBwIcon;
};

QOvFileTypeRegistry& fileTypeRegistry();
