/*
 * Turns records and record-parent pairs into text and back. Writing takes the type name from a
 * table indexed by type code, and reading uses a hash built from the same table, so the two
 * directions cannot disagree. A pair is two record texts joined by "^", each half read by the
 * record's own parser. Text that cannot be read gives a default-made, unset record instead of an
 * error, so callers test isValid().
 */
#include "QOvSdkTypedRecord.h"

#include <QHash>
#include <QStringList>

namespace {

// The position is the type code, so the order must follow the enum: position 4 is "OvFileGroup".
// Unset, code 9, has no entry on purpose of having no text.
const char* const kOvTypedRecordNames[] = {"OvAlbum", "OvBlob",  "OvContact", "OvGroup", "OvFileGroup",
                                           "OvFolder", "OvPhoto", "OvNone",    "Invalid"};
constexpr int kOvTypedRecordNameCount = sizeof(kOvTypedRecordNames) / sizeof(kOvTypedRecordNames[0]);

// Built on first use, then only read: a static local's start is thread safe.
const QHash<QString, int>& typedRecordCodes()
{
    static const QHash<QString, int> codes = [] {
        QHash<QString, int> table;
        for (int code = 0; code < kOvTypedRecordNameCount; ++code)
            table.insert(QString::fromLatin1(kOvTypedRecordNames[code]), code);
        return table;
    }();
    return codes;
}

} // namespace

QOvSdkTypedRecord::QOvSdkTypedRecord(int type, const QString& id, bool deleted) : id(id), type(type), deleted(deleted)
{
}

bool QOvSdkTypedRecord::isValid() const
{
    // Codes 0 to 8 pass this test; a negative one, Unset and anything above do not.
    if (type < 0 || type >= Unset)
        return false;
    return type == Invalid || !id.isEmpty();
}

QString QOvSdkTypedRecord::typeName(int type)
{
    if (type < 0 || type >= kOvTypedRecordNameCount)
        return {};
    return QString::fromLatin1(kOvTypedRecordNames[type]);
}

// Validity is not asked: a folder with an empty id still gives "OvFolder,,0", which reads back as
// an equally invalid record.
QString QOvSdkTypedRecord::toString() const
{
    const QString name = typeName(type);
    if (name.isEmpty())
        return {};
    return name + QLatin1Char(',') + id + QLatin1Char(',') + (deleted ? QLatin1Char('1') : QLatin1Char('0'));
}

QOvSdkTypedRecord QOvSdkTypedRecord::fromString(const QString& text)
{
    // Empty parts must be kept: the "no parent" record is "Invalid,,0" and would otherwise split
    // into two parts and be refused.
    const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 3)
        return {};
    const auto code = typedRecordCodes().constFind(parts.at(0));
    if (code == typedRecordCodes().constEnd())
        return {};
    bool number = false;
    // "0" gives false and "1" or "2" true; an empty or non-numeric flag rejects the whole text.
    const int flag = parts.at(2).toInt(&number, 10);
    if (!number)
        return {};
    return QOvSdkTypedRecord(code.value(), parts.at(1), flag != 0);
}

bool QOvSdkTypedRecord::operator==(const QOvSdkTypedRecord& other) const
{
    return type == other.type && deleted == other.deleted && id == other.id;
}

QOvSdkRecordParentPair::QOvSdkRecordParentPair(const QOvSdkTypedRecord& record, const QOvSdkTypedRecord& parent)
    : record(record), parent(parent)
{
}

// An unset half leaves its side of the "^" empty and reads back as unset.
QString QOvSdkRecordParentPair::toString() const
{
    return record.toString() + QLatin1Char('^') + parent.toString();
}

QOvSdkRecordParentPair QOvSdkRecordParentPair::fromString(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('^'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 2)
        return {};
    return QOvSdkRecordParentPair(QOvSdkTypedRecord::fromString(parts.at(0)),
                                  QOvSdkTypedRecord::fromString(parts.at(1)));
}

QString QOvSdkRecordParentPair::describe(const QList<QOvSdkRecordParentPair>& pairs)
{
    QString text;
    for (const QOvSdkRecordParentPair& pair : pairs) {
        // Only a file group is called "file"; a computer also shows as "dir". The ids go in
        // through one arg() call, so a "%3" inside an id is not replaced in turn.
        text += QStringLiteral(" [%1 %2 under %3]")
                    .arg(pair.record.type == QOvSdkTypedRecord::OvFileGroup ? QStringLiteral("file")
                                                                            : QStringLiteral("dir"),
                         pair.record.id, pair.parent.id);
    }
    return text;
}

bool QOvSdkRecordParentPair::operator==(const QOvSdkRecordParentPair& other) const
{
    return record == other.record && parent == other.parent;
}
