// The burn history at the scale of a production line: on generated rows
// (HISTORY_BENCH_ROWS, default 10,000,000; a year of a 20-station line is
// about a million), SQLite and PostgreSQL each: the history window's first
// page, a serial-number search for any part, summaries (a month, one
// station's month, the whole history, ranges open at one end) and
// `history --serial` as a whole process. The SQLite file is kept in the
// build folder between runs; PostgreSQL's throwaway cluster is filled anew.
#include "benchreport.h"
#include "clirun.h"
#include "history/historydatabase.h"
#include "history/historymodel.h"
#include "history/historystats.h"
#include "history/historystore.h"
#include "historybackend.h"
#include "historywindow.h"
#include "pgcluster.h"
#include "testfiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

#include <time.h>

namespace {

constexpr int runs = 5;
constexpr double first_page_goal_ms = 300;
constexpr double search_goal_ms = 200;
constexpr double summary_goal_ms = 500;
constexpr double cli_goal_ms = 500;

QTextStream out(stdout);

void report(const QString &what, double value_ms, double goal_ms)
{
    bench_report::ratio(out, what, value_ms, goal_ms, QStringLiteral("ms"), 1);
}

double median(QVector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// Brings the database to this schema, timed: a kept file may be older.
bool migrate(const HistorySettings &settings)
{
    QElapsedTimer timer;
    timer.start();
    const HistoryStatus migrated = open_history_database(settings, QStringLiteral("migrate"));
    close_history_database(QStringLiteral("migrate"));
    if (!migrated.ok) {
        out << migrated.detail << '\n';
        return false;
    }
    out << "  opened at schema " << history_schema_version
        << " (a migration builds indexes and counts for every row) in "
        << timer.elapsed() / 1000.0 << " s\n";
    return true;
}

// A burn every 3 seconds from 2026-01-01; every case burned twice, one
// burn in ten a failure; 20 stations; times spread over 40 to 60 seconds,
// to the hundredth.
QString generate(bool postgres, qint64 rows)
{
    const QString columns = QStringLiteral(
        "INSERT INTO burns (started_at, finished_at, station, port, model, serial, flash_version,"
        " mode, package, package_size, result, message, seconds) ");
    if (postgres)
        return columns + QStringLiteral(
            "SELECT to_char(TIMESTAMP '2026-01-01' + i * INTERVAL '3 second',"
            " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
            " to_char(TIMESTAMP '2026-01-01' + (i * 3 + 40) * INTERVAL '1 second',"
            " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
            " 'L1-S' || (i % 20), 'COM' || (i % 8), '7K30A', 'SN' || lpad((i / 2)::text, 8, '0'),"
            " 'v1.0.0.3', 'NEW', '7K30A_v1.0.0.4.img', 5242880,"
            " CASE WHEN i % 10 = 0 THEN -3 ELSE 0 END,"
            " CASE WHEN i % 10 = 0 THEN '烧录失败，等待收纳盒接收超时，可能设备已断开' ELSE '烧录成功' END,"
            " 40 + (i / 7) % 200 * 0.1 + (i / 3) % 10 * 0.01"
            " FROM generate_series(0, %1) AS i").arg(rows - 1);
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n"
                          " WHERE i < %1) ").arg(rows - 1)
           + columns + QStringLiteral(
               "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 1767225600 + i * 3, 'unixepoch'),"
               " strftime('%Y-%m-%dT%H:%M:%fZ', 1767225600 + i * 3 + 40, 'unixepoch'),"
               " 'L1-S' || (i % 20), 'COM' || (i % 8), '7K30A', printf('SN%08d', i / 2),"
               " 'v1.0.0.3', 'NEW', '7K30A_v1.0.0.4.img', 5242880,"
               " CASE WHEN i % 10 = 0 THEN -3 ELSE 0 END,"
               " CASE WHEN i % 10 = 0 THEN '烧录失败，等待收纳盒接收超时，可能设备已断开' ELSE '烧录成功' END,"
               " 40 + (i / 7) % 200 * 0.1 + (i / 3) % 10 * 0.01 FROM n");
}

bool fill(const HistorySettings &settings, qint64 rows)
{
    QElapsedTimer timer;
    timer.start();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, QStringLiteral("fill"));
        db.setDatabaseName(settings.database);
        db.setHostName(settings.host);
        if (settings.port > 0)
            db.setPort(settings.port);
        db.setUserName(settings.user);
        if (!db.open()) {
            out << "cannot open " << settings.describe() << '\n';
            return false;
        }
        QSqlQuery query(db);
        db.transaction();
        // Schema version 2 as a line had it, with its index on the start, so
        // that opening it runs the migration that builds the search indexes
        // for every row.
        QStringList statements = old_history_schema(2, settings.is_postgres());
        statements << QStringLiteral("CREATE INDEX burns_started_at ON burns (started_at, id)");
        statements << generate(settings.is_postgres(), rows);
        for (const QString &statement : statements)
            if (!query.exec(statement)) {
                out << history_query_error(query) << '\n';
                return false;
            }
        db.commit();
        if (settings.is_postgres())
            query.exec(QStringLiteral("VACUUM ANALYZE burns"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    out << "  generated " << rows << " rows in " << timer.elapsed() / 1000.0 << " s\n";
    return migrate(settings);
}

// A window opened on a quiet server: the count of the previous window is
// over before the next one opens. Five windows opened within a second would
// measure the server working through the counts of the closed ones.
double window_first_page(HistoryStore &store)
{
    QElapsedTimer timer;
    timer.start();
    HistoryWindow window(&store, nullptr);
    window.show();
    auto *model = qobject_cast<HistoryModel *>(
        window.findChild<QTableView *>(QStringLiteral("tv_history"))->model());
    while (model->rowCount() == 0 && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double first_page_ms = timer.nsecsElapsed() / 1e6;
    while (model->matching_rows() == 0 && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return first_page_ms;
}

void bench(const QString &label, const HistorySettings &settings, const QString &folder,
           qint64 rows)
{
    out << label << " (" << rows << " rows):\n";
    HistoryStore store(settings, folder, nullptr);
    QVector<double> times;
    for (int i = 0; i < runs; ++i)
        times << window_first_page(store);
    report(label + QStringLiteral(" history window, first page"), median(times), first_page_goal_ms);

    // Any part of a serial number: the middle of a case's number.
    const QString part = QStringLiteral("%1").arg(rows / 4, 8, 10, QLatin1Char('0')).mid(2);
    times.clear();
    for (int i = 0; i < runs; ++i) {
        HistoryModel model(settings, nullptr);
        model.set_counting(false);
        HistoryFilter filter;
        filter.serial = part;
        QElapsedTimer timer;
        timer.start();
        const HistoryStatus status = model.select(filter);
        times << timer.nsecsElapsed() / 1e6;
        if (!status.ok || model.rowCount() == 0)
            out << "  search failed or found nothing: " << status.detail << '\n';
    }
    report(label + QStringLiteral(" serial search for \"%1\"").arg(part), median(times),
           search_goal_ms);

    // February from its counts, on a UTC clock and on China's, whose days
    // leave partial UTC days at both ends; for one station, which only the
    // rows can answer; and the whole history and ranges open at one end on a
    // clock with daylight saving time, from the counts.
    const auto summarize = [&](const QByteArray &zone, const QDate &from, const QDate &to,
                               const QString &station, const QString &what) {
        const QByteArray kept = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        QVector<double> summary_times;
        for (int i = 0; i < runs; ++i) {
            HistoryFilter range;
            range.from = from;
            range.to = to;
            range.station = station;
            HistorySummary summary;
            QElapsedTimer timer;
            timer.start();
            const HistoryStatus status = summarize_history(settings, range, summary);
            summary_times << timer.nsecsElapsed() / 1e6;
            if (!status.ok)
                out << "  summary failed: " << status.detail << '\n';
            else if (i == 0)
                out << "  " << what << ": " << summary.burns << " burns, " << summary.cases
                    << " cases, " << summary.days.size() << " days\n";
        }
        if (kept.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", kept);
        tzset();
        report(label + QStringLiteral(" summary, ") + what, median(summary_times),
               summary_goal_ms);
    };
    const QDate february(2026, 2, 1), february_end(2026, 2, 28);
    summarize("UTC0", february, february_end, QString(), QStringLiteral("February, UTC days"));
    summarize("CST-8", february, february_end, QString(), QStringLiteral("February, UTC+8 days"));
    summarize("UTC0", february, february_end, QStringLiteral("L1-S3"),
              QStringLiteral("February, one station (from the rows)"));
    summarize("Europe/Berlin", QDate(), QDate(), QString(), QStringLiteral("the whole history"));
    summarize("Europe/Berlin", QDate(), QDate(2026, 6, 30), QString(),
              QStringLiteral("open start, to 2026-06-30"));
    summarize("Europe/Berlin", QDate(2026, 3, 15), QDate(), QString(),
              QStringLiteral("open end, from 2026-03-15"));

    const QString ini = QDir(folder).filePath(QStringLiteral("bench.ini"));
    QByteArray text = "[history]\ndriver=" + settings.driver.toUtf8()
                      + "\ndatabase=" + settings.database.toUtf8() + "\n";
    if (settings.is_postgres())
        text += "host=" + settings.host.toUtf8() + "\nport=" + QByteArray::number(settings.port)
                + "\nuser=" + settings.user.toUtf8() + "\n";
    test_files::write(ini, text);
    times.clear();
    const QString serial = QStringLiteral("SN%1").arg(rows / 3, 8, 10, QLatin1Char('0'));
    for (int i = 0; i < runs; ++i) {
        CliRun cli(folder);
        QElapsedTimer timer;
        timer.start();
        const int status = cli.run({"history", "--settings", ini, "--serial", serial});
        times << timer.nsecsElapsed() / 1e6;
        if (status != 0 || cli.output_lines().isEmpty())
            out << "  history --serial failed: " << cli.standard_error() << '\n';
    }
    report(label + QStringLiteral(" history --serial %1, whole process").arg(serial),
           median(times), cli_goal_ms);

    // Failures by reason over the whole history, from the counts.
    times.clear();
    for (int i = 0; i < runs; ++i) {
        CliRun cli(folder);
        QElapsedTimer timer;
        timer.start();
        const int status =
            cli.run({"history", "--settings", ini, "--summary", "--by", "reason", "--json"});
        times << timer.nsecsElapsed() / 1e6;
        if (status != 0 || cli.output_lines().isEmpty())
            out << "  history --summary --by reason failed: " << cli.standard_error() << '\n';
    }
    report(label + QStringLiteral(" history --summary --by reason, whole process"), median(times),
           summary_goal_ms);
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(bench_report::quiet);
    QApplication app(argc, argv);
    bool ok = false;
    qint64 rows = qEnvironmentVariableIntValue("HISTORY_BENCH_ROWS", &ok);
    if (!ok || rows <= 0)
        rows = 10000000;

    const QString cache = QStringLiteral(BENCH_CACHE_DIR "/history-cache");
    QDir().mkpath(cache);
    HistorySettings sqlite;
    // The name changes with what generate() writes.
    sqlite.database = QDir(cache).filePath(QStringLiteral("burn_history_%1.spread.db").arg(rows));
    if (!QFileInfo::exists(sqlite.database)) {
        out << "SQLite: generating " << sqlite.database << '\n';
        if (!fill(sqlite, rows)) {
            QFile::remove(sqlite.database);
            return 1;
        }
    } else if (!migrate(sqlite)) {
        return 1;
    }
    bench(QStringLiteral("SQLite"), sqlite, cache, rows);

    if (PgCluster::bin_dir().isEmpty()) {
        out << "PostgreSQL: " << PgCluster::not_installed() << '\n';
        return 0;
    }
    PgCluster cluster;
    if (!cluster.start() || !cluster.create_database(QStringLiteral("scale"))) {
        out << "PostgreSQL: " << cluster.error() << '\n';
        return 1;
    }
    const HistorySettings postgres = cluster.history_settings(QStringLiteral("scale"));
    out << "PostgreSQL: generating\n";
    if (!fill(postgres, rows))
        return 1;
    QTemporaryDir folder;
    bench(QStringLiteral("PostgreSQL"), postgres, folder.path(), rows);
    return 0;
}
