#pragma once

#include <set>
#include <vector>

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "QOvChangeTasksTestBed.h"
#include "QOvCopyFilesFgTask.h"
#include "QOvSdkTypedRecord.h"
#include "QOvStrings.h"
#include "QOvTask.h"
#include "QOvTasksTestBed.h"

// Runs the foreground chains of the Files tasks over the fake core: every
// files view made after the driver started is reported loaded, and every
// datastore task is held instead of run and ended by the driver (completed,
// or failed with the reason the test gave for its name), unless the test
// lets them run. Adds and ends are
// logged with the time since the driver started; the driver ticks on the
// GUI thread, so ticks in a span show the thread was not blocked then.
class QOvChainTestDriver : public QObject
{
public:
    struct Event {
        QString what;  // "add" or "end"
        QString name;
        qint64 atMs;
    };

    explicit QOvChainTestDriver(QOvTasksTestBed& bed) : m_bed(bed)
    {
        for (OV::OvView* view : bed.folders().liveViews())
            m_seen.insert(view);
        m_clock.start();
        bed.shell.holdTask = [this](QOvTask* task) {
            events << Event{QStringLiteral("add"), task->name(), m_clock.elapsed()};
            if (task->kind() != QOvTask::Datastore || !holdDatastore)
                return false;
            m_held << task;
            return true;
        };
        connect(&m_pump, &QTimer::timeout, this, [this] { tick(); });
        m_pump.start(5);
    }
    ~QOvChainTestDriver() override { m_bed.shell.holdTask = nullptr; }

    // False: datastore tasks run for real on their worker.
    bool holdDatastore = true;
    // False: new views are left waiting until it is true again.
    bool loadViews = true;
    // The datastore task of that name fails with the reason.
    QMap<QString, QString> failures;
    QList<Event> events;
    QList<qint64> tickTimes;
    // When the driver last reported a view loaded.
    qint64 lastViewLoadedMs = -1;

    // The names of the tasks added, in order.
    QStringList added() const
    {
        QStringList names;
        for (const Event& event : events) {
            if (event.what == QLatin1String("add"))
                names << event.name;
        }
        return names;
    }
    // The time of the first event of that kind and name; -1 when none.
    qint64 timeOf(const QString& what, const QString& name) const
    {
        for (const Event& event : events) {
            if (event.what == what && event.name == name)
                return event.atMs;
        }
        return -1;
    }
    // Ticks that ran between the two times.
    int ticksBetween(qint64 fromMs, qint64 toMs) const
    {
        int count = 0;
        for (qint64 at : tickTimes)
            count += at > fromMs && at < toMs ? 1 : 0;
        return count;
    }

private:
    void tick()
    {
        tickTimes << m_clock.elapsed();
        bool announced = false;
        for (OV::OvView* view : loadViews ? m_bed.folders().liveViews() : std::vector<OV::OvView*>()) {
            if (m_seen.insert(view).second) {
                m_bed.folders().announceComplete(view);
                announced = true;
            }
        }
        if (announced) {
            lastViewLoadedMs = m_clock.elapsed();
            m_bed.folders().drain();
        }
        const QList<QOvTask*> held = m_held;
        m_held.clear();
        for (QOvTask* task : held) {
            const auto failure = failures.constFind(task->name());
            if (failure != failures.constEnd()) {
                task->setState(QOvTask::Failed, failure.value());
            } else {
                task->setState(QOvTask::Started, QString());
            }
            events << Event{QStringLiteral("end"), task->name(), m_clock.elapsed()};
            task->finish();
        }
    }

    QOvTasksTestBed& m_bed;
    QTimer m_pump;
    QElapsedTimer m_clock;
    std::set<OV::OvView*> m_seen;
    QList<QOvTask*> m_held;
};

// The account of the chain tests: "Source" (/src), "Dest" (/dst) and
// Deleted Files (/bin); items are added by name, a name ending in "/" being
// a folder.
struct QOvChainFixture {
    QOvChangeTasksTestBed bed;

    QOvChainFixture()
    {
        bed.folders().addFolder(L"/bin", L"Deleted Files");
        bed.folders().setRecycleBinFolderId(L"/bin");
        bed.folders().addFolder(L"/src", L"Source");
        bed.folders().addFolder(L"/dst", L"Dest");
    }
    static QString bare(const QString& name) { return name.endsWith('/') ? name.chopped(1) : name; }
    QOvSdkTypedRecord add(const QString& folder, const QString& name)
    {
        const QString id = folder + QLatin1Char('/') + bare(name);
        if (name.endsWith('/')) {
            bed.folders().addFolder(ovWString(id), ovWString(bare(name)), ovWString(folder));
            return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFolder, id);
        }
        bed.folders().addFile(ovWString(id), ovWString(name), ovWString(folder));
        return QOvSdkTypedRecord(QOvSdkTypedRecord::OvFileGroup, id);
    }
    QList<QOvSdkTypedRecord> inputs(const QStringList& names)
    {
        QList<QOvSdkTypedRecord> records;
        for (const QString& name : names)
            records << add(QStringLiteral("/src"), name);
        return records;
    }
    void existing(const QStringList& names)
    {
        for (const QString& name : names)
            add(QStringLiteral("/dst"), name);
    }
    template <class T>
    T* task(const char* name)
    {
        for (QOvTask* task : bed.shell.tasks) {
            if (task->name() == QLatin1String(name))
                return qobject_cast<T*>(task);
        }
        return nullptr;
    }
    // Runs the task to its end; null when it did not end in time.
    QOvTask* runToEnd(QOvTask* task)
    {
        const auto ends = QOvTasksTestBed::watchEnd(task);
        bed.taskManager()->addTask(task);
        return QOvTasksTestBed::waitFor(ends, 20000) ? task : nullptr;
    }
    // The copy from /src to /dst.
    QOvTask* copy(const QList<QOvSdkTypedRecord>& records)
    {
        return runToEnd(new QOvCopyFilesFgTask(records, QStringLiteral("/src"), QStringLiteral("/dst"),
                                               bed.taskManager()));
    }
};

inline QStringList idsOf(const QList<QOvSdkTypedRecord>& records)
{
    QStringList ids;
    for (const QOvSdkTypedRecord& record : records)
        ids << record.id;
    return ids;
}

inline QStringList prefixed(const QString& folder, const QStringList& names)
{
    QStringList ids;
    for (const QString& name : names)
        ids << folder + QLatin1Char('/') + QOvChainFixture::bare(name);
    return ids;
}
