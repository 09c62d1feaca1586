// The history writer's own costs: how long a burn's start waits for the
// store while the server hangs (accepts, never answers), and how long and how
// much memory the replay of a 100,000-entry journal takes, on SQLite and on
// a throwaway PostgreSQL cluster.
#include "benchreport.h"
#include "pgcluster.h"
#include "history/burnrecord.h"
#include "history/historyjournal.h"
#include "history/historystore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

// With the store's construction this gives 101 timed calls, of which only the longest is reported.
constexpr int starts = 50;
constexpr double start_goal_ms = 1500.0; // a burn's first frame after the click
constexpr int journal_burns = 50000;     // 100,000 entries
// Applies to SQLite and PostgreSQL alike.
constexpr double replay_goal_ms = 20000.0;
constexpr double replay_memory_goal_mb = 100.0;

QTextStream out(stdout);

// Resident memory now, and at its peak so far, in MiB (Linux); -1 elsewhere.
double memory_mb(const char *key)
{
    // The key includes its colon. A line such as "VmRSS: 51200 kB" is cut after the key and
    // trimmed, its first word is 51200, and dividing the kB by 1024 gives 50 MiB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    // The file opened but has no such key; callers see the same -1 as without the file.
    return -1;
}

// A burn as it stands at its start, with no result or end time. The callers fill in the finishing
// fields themselves, and starts lie one second apart.
BurnRecord sample(int i)
{
    BurnRecord record;
    record.started_at = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(i);
    record.station = QStringLiteral("bench");
    record.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 4);
    record.model = QStringLiteral("7K30A");
    record.serial = QStringLiteral("SN%1").arg(i, 8, 10, QLatin1Char('0'));
    record.flash_version = QStringLiteral("v1.0.0.3");
    record.unit_versions = QByteArray(33, '\x5a');
    record.mode = QStringLiteral("NEW");
    return record;
}

// begin() and finish() of a burn while the store's thread waits on a hung server.
bool bench_hung_start(const QString &folder)
{
    // Stands in for the server: the client can connect, but nothing here ever reads or replies.
    // Declared before the store, so it is still listening while the store is being destroyed.
    QLocalServer hung;
    if (!hung.listen(QDir(folder).filePath(QStringLiteral(".s.PGSQL.5432")))) {
        out << "hung server: " << hung.errorString() << '\n';
        return false;
    }
    HistorySettings settings;
    settings.driver = QStringLiteral("QPSQL");
    settings.database = QStringLiteral("burn_history");
    // The PostgreSQL client takes a host that is an absolute path as the folder of a Unix socket
    // and looks there for .s.PGSQL. plus the port, so the port below must match the name listened
    // on above.
    settings.host = folder;
    settings.port = 5432;
    settings.station = QStringLiteral("bench");
    QElapsedTimer clock;
    // Started before the construction, which counts as a call that could block the click as well.
    clock.start();
    HistoryStore store(settings, folder, nullptr);
    double worst = clock.nsecsElapsed() / 1e6;
    for (int i = 0; i < starts; ++i) {
        BurnRecord record = sample(i);
        // Restarted after the sample is built and again before finish(), so each call is timed
        // alone. A sum would hide one long wait among many short ones.
        clock.restart();
        const qint64 key = store.begin(record);
        worst = std::max(worst, clock.nsecsElapsed() / 1e6);
        record.finished = true;
        clock.restart();
        store.finish(key, record);
        worst = std::max(worst, clock.nsecsElapsed() / 1e6);
    }
    out << "hung server: store construction and " << starts
        << " begin()/finish() pairs, the longest call " << QString::number(worst, 'f', 3)
        << " ms\n";
    bench_report::ratio(out, QStringLiteral("click to first frame, server hung (longest store call)"),
                        worst, start_goal_ms, QStringLiteral("ms"));
    // True means the measurement was made, not that the goal was met.
    return true;
}

// settings: the database; label: its name in the report. The memory is
// measured on the first run only (the peak is the whole process's).
bool bench_replay(const QString &folder, HistorySettings settings, const QString &label,
                  bool measure_memory)
{
    // Used for the path to write to and, at the end, to check that the store emptied the journal.
    const HistoryJournal journal(folder);
    {
        // The enclosing block closes the file, which flushes it, before the store is constructed
        // on the same folder. Without it the store could see a journal cut short.
        QFile file(journal.path());
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Each burn gives two lines, begin and then finish. Compact JSON holds no line breaks, so
        // every entry stays on one line.
        for (int i = 0; i < journal_burns; ++i) {
            BurnRecord record = sample(i);
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("begin")},
                                                 {QStringLiteral("row"), burn_record_to_json(record)}})
                           .toJson(QJsonDocument::Compact)
                       + '\n');
            // The same record goes on into the finish entry, so both entries agree on the start
            // and the other fields.
            record.finished = true;
            record.finished_at = record.started_at.addSecs(40);
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("op"), QStringLiteral("finish")},
                                                 {QStringLiteral("row"), burn_record_to_json(record)}})
                           .toJson(QJsonDocument::Compact)
                       + '\n');
        }
    }
    // Read after the journal is written and before the store exists, so it is the baseline for the
    // replay alone.
    const double before_mb = memory_mb("VmRSS:");
    settings.station = QStringLiteral("bench");
    // The time covers opening the database as well as the replay.
    QElapsedTimer clock;
    clock.start();
    HistoryStore store(settings, folder, nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    // Waits up to ten minutes in an event loop. The signal alone is not enough: entries still in
    // the journal mean the replay did not complete.
    if (!available.wait(600000) || journal.has_entries()) {
        out << "replay: did not finish\n";
        return false;
    }
    const double elapsed = clock.nsecsElapsed() / 1e6;
    // Peak minus baseline: 40 MiB before and a peak of 95 MiB give 55. Where both reads return -1
    // the result is 0, which is why the ratio below also checks the baseline.
    const double growth_mb = memory_mb("VmHWM:") - before_mb;
    out << "replay of " << journal_burns * 2 << " journal entries into " << label << ": "
        << QString::number(elapsed / 1000, 'f', 2) << " s, peak memory growth "
        << QString::number(growth_mb, 'f', 1) << " MiB\n";
    // The entry count in this label is plain text and has to follow journal_burns when that
    // changes.
    bench_report::ratio(out, label + QStringLiteral(" journal replay, 100000 entries"), elapsed,
                        replay_goal_ms, QStringLiteral("ms"));
    if (measure_memory && before_mb >= 0)
        bench_report::ratio(out, QStringLiteral("journal replay, peak memory growth"), growth_mb,
                            replay_memory_goal_mb, QStringLiteral("MiB"));
    return true;
}

} // namespace

// Returns 1 when a run could not be made; missed goals do not change the exit status.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(bench_report::quiet);
    // One folder per run, because each store keeps its journal in its folder. Entries left over
    // from the hung server must not be replayed into the databases measured later.
    QTemporaryDir hung_dir;
    QTemporaryDir replay_dir;
    QTemporaryDir postgres_replay_dir;
    if (!hung_dir.isValid() || !replay_dir.isValid() || !postgres_replay_dir.isValid())
        return 1;
    if (!bench_hung_start(hung_dir.path()))
        return 1;
    HistorySettings sqlite;
    // The station is not set here, since bench_replay() sets it on its own copy of the settings.
    sqlite.database = QDir(replay_dir.path()).filePath(QStringLiteral("replay.db"));
    // This has to be the first replay, as it is the one whose memory is compared with the goal.
    if (!bench_replay(replay_dir.path(), sqlite, QStringLiteral("SQLite"), true))
        return 1;

    if (PgCluster::bin_dir().isEmpty()) {
        out << "PostgreSQL: " << PgCluster::not_installed() << '\n';
        return 0;
    }
    PgCluster cluster;
    if (!cluster.start() || !cluster.create_database(QStringLiteral("replay"))) {
        out << "PostgreSQL: " << cluster.error() << '\n';
        return 1;
    }
    // No memory ratio here: the peak never falls within a process, so it may still be the one from
    // the SQLite replay.
    return bench_replay(postgres_replay_dir.path(), cluster.history_settings(QStringLiteral("replay")),
                        QStringLiteral("PostgreSQL"), false)
               ? 0
               : 1;
}
