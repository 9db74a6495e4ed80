#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

class QOvFilesSdkUtil;

namespace OV {
class OvFileGroup;
}

// One row of a transfer list: what the list shows of a pending file. The
// list may hold many thousands, so it is a plain value without a
// meta-object. Owned by its model.
class QOvTransferFileItem
{
public:
    // Reads name and id; the location only when the file names a parent
    // folder (otherwise the old one stays); size and upload priority only
    // when the file has a latest version. The utility maps the parent to
    // its local folder; without one the location is not read. Canonical
    // forms found are kept in the cache (mapped path to the form), as
    // finding one reads the folders on the way.
    void fill(OV::OvFileGroup* file, QOvFilesSdkUtil* util, QHash<QString, QString>* canonicalCache = nullptr);

    QString name;
    // The sort keys of name and location, made once per fill: a sort asks
    // for them many times over.
    QString nameKey;
    QString locationKey;
    QString id;
    // The local folder of the file's parent, empty when it is not synced
    // on this computer.
    QString location;
    quint64 size = 0;
    int uploadPriority = 0;
    // The core keeps download priorities to itself: this is only what the
    // user chose here.
    int downloadPriority = 0;
};
