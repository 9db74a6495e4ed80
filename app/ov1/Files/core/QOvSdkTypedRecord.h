#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// A core record named by value: its datastore path (the id used everywhere in
// the plug-in), a type code and whether it was listed as deleted. Its text
// form travels through item data, action data, the clipboard and drag and
// drop, so the text form is a format: "<type name>,<id>,<0|1>".
//
// A value type, not a QObject: records are copied into signals that cross
// threads, where a core object handed to a callback would already be gone.
class QOvSdkTypedRecord
{
public:
    enum QOvSdkRecordType {
        OvAlbum = 0,
        OvBlob = 1,
        OvContact = 2,
        OvGroup = 3,
        OvFileGroup = 4,
        OvFolder = 5,
        OvPhoto = 6,
        // A computer (workspace).
        OvNone = 7,
        // The parent of a top-level item: "no parent".
        Invalid = 8,
        // Never valid; what an unreadable text gives.
        Unset = 9,
    };

    QOvSdkTypedRecord() = default;
    QOvSdkTypedRecord(int type, const QString& id, bool deleted = false);

    QString id;
    int type = Unset;
    bool deleted = false;

    // Not unset, and "no parent" or holding an id.
    bool isValid() const;
    // Empty for the unset record, which has no name.
    QString toString() const;
    // Exactly three ","-parts: a known type name, the id, the flag as a
    // decimal number (not 0: deleted). Anything else is the unset record: an
    // id that itself holds "," makes more parts and so never reads back as
    // a wrong record.
    static QOvSdkTypedRecord fromString(const QString& text);
    // The name of a type code, empty for the unset code and unknown ones.
    static QString typeName(int type);

    bool operator==(const QOvSdkTypedRecord& other) const;
    bool operator!=(const QOvSdkTypedRecord& other) const { return !(*this == other); }
};

// A record and the folder that lists it; a top-level item's parent is the
// "no parent" record (Invalid, empty id), and a computer's pair is
// (OvNone, workspace id) under that. Text form: "<record>^<parent>".
class QOvSdkRecordParentPair
{
public:
    QOvSdkRecordParentPair() = default;
    QOvSdkRecordParentPair(const QOvSdkTypedRecord& record, const QOvSdkTypedRecord& parent);

    QOvSdkTypedRecord record;
    QOvSdkTypedRecord parent;

    bool isValid() const { return record.isValid() && parent.isValid(); }
    QString toString() const;
    // Exactly two "^"-parts, each read as a typed record; any other count
    // leaves both unset. A half that does not read makes the pair invalid.
    static QOvSdkRecordParentPair fromString(const QString& text);
    // For log lines: " [file|dir <id> under <parent id>]" per pair.
    static QString describe(const QList<QOvSdkRecordParentPair>& pairs);

    bool operator==(const QOvSdkRecordParentPair& other) const;
    bool operator!=(const QOvSdkRecordParentPair& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(QOvSdkTypedRecord)
Q_DECLARE_METATYPE(QOvSdkRecordParentPair)
