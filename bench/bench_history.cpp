// Burn history costs: what recording adds to one burn (begin + finish), and
// how long the history window takes to open on 100,000 rows. SQLite always;
// PostgreSQL too when it is installed (a throwaway cluster with fsync off, so
// its figures leave out the server's disk).
#include "benchreport.h"
#include "history/historysql.h"
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include "history/burnrecord.h"
#include "history/historydatabase.h"
#include "history/historystore.h"
#include "historywindow.h"
#include "pgcluster.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>

#include <algorithm>

namespace {

// Kept at 300 so that the median and 95th percentile in bench_recording() fall on real entries of
// the sorted times, indexes 150 and 285.
constexpr int burns = 300;
constexpr int window_rows = 100000;
constexpr int window_runs = 5;
// Held against the mean of begin plus finish, while the window goal below is held against the
// first opening and not the best. Missing a goal only shows in the printed ratio.
constexpr double burn_goal_ms = 5.0;
constexpr double window_goal_ms = 500.0;

QTextStream out(stdout);

// Builds the same record for the same index on every run, so both databases get equal data. Burns
// start 90 s apart and last 45 s, so they never overlap. Index 10 starts at 08:15:00 on ttyUSB2
// with model 7K30A and serial SN00000010, and, as a multiple of 10, carries result -3 and the
// failure message.
BurnRecord sample(int i)
{
    BurnRecord record;
    record.started_at = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(i * 90LL);
    record.finished_at = record.started_at.addSecs(45);
    record.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 4);
    record.model = i % 3 ? QStringLiteral("7K30A") : QStringLiteral("7K30B");
    record.serial = QStringLiteral("SN%1").arg(i, 8, 10, QLatin1Char('0'));
    record.flash_version = QStringLiteral("v1.0.0.3");
    record.unit_versions = QByteArray(33, '\x5a');
    record.mode = QStringLiteral("NEW");
    record.package = QStringLiteral("7K30A_v1.0.0.4.img");
    record.package_size = 5 * 1024 * 1024;
    record.package_sha256 = QByteArray(32, '\x11');
    record.finished = true;
    // The message below is chosen from this value, so the result has to be set first.
    record.result = i % 10 ? 0 : -3;
    record.message = record.result == 0
        ? QStringLiteral("烧录成功")
        : QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开");
    record.seconds = 45.0;
    return record;
}

QString ms(double value)
{
    return QString::number(value, 'f', 3);
}

// One begin and one finish per burn, as a job records it.
bool bench_recording(const QString &label, const HistorySettings &settings, const QString &journal)
{
    HistoryStore store(settings, journal, nullptr);
    QVector<double> times;
    for (int i = 0; i < burns; ++i) {
        // Built before the timer starts, so that making the sample is not counted as recording
        // cost.
        const BurnRecord record = sample(i);
        QElapsedTimer timer;
        timer.start();
        // The key from begin() is what ties the finish to its burn, so the two calls have to stay
        // in this order.
        const qint64 key = store.begin(record);
        store.finish(key, record);
        times << timer.nsecsElapsed() / 1e6;
    }
    // Runs after the timing, so the figures hold only what the caller waits for. The run counts
    // only if flush() hands back nothing and no rows are left in the journal; otherwise the times
    // would describe burns that never reached the database.
    if (!store.flush(QDeadlineTimer(60000), 60000).empty() || store.rows_in_journal() > 0) {
        out << label << ": rows did not reach " << settings.describe() << '\n';
        return false;
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    // The times are sorted by now, so percentiles are plain indexes. Multiplying before dividing
    // matters in integers: 300 * 95 / 100 is 285, while 95 / 100 first would give 0.
    out << label << " begin+finish over " << burns << " burns: median " << ms(times.at(burns / 2))
        << " ms, 95th percentile " << ms(times.at(burns * 95 / 100)) << " ms, worst "
        << ms(times.last()) << " ms\n";
    bench_report::ratio(out, label + QStringLiteral(" begin+finish, mean"), sum / burns, burn_goal_ms,
                        QStringLiteral("ms"));
    return true;
}

// Rows straight into the table, many to a transaction: filling is not what is measured.
bool fill(const HistorySettings &settings, int count)
{
    // The connection is opened, fetched and closed by this one name.
    const QString name = QStringLiteral("bench_fill");
    bool ok = open_history_database(settings, name).ok;
    if (ok) {
        // The false asks for the connection as it is, already opened above, instead of opening it
        // again.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        // One placeholder per column, so the statement follows burn_columns() when a column is
        // added.
        QStringList marks;
        for (int i = 0; i < burn_columns().size(); ++i)
            marks << QStringLiteral("?");
        const QString insert = QStringLiteral("INSERT INTO burns (%1) VALUES (%2)")
                                   .arg(burn_columns().join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", ")));
        // 100,000 rows make 20 transactions of 5,000.
        constexpr int chunk = 5000;
        // PostgreSQL's counts' trigger runs once per statement: a chunk in one.
        const bool postgres = settings.is_postgres();
        for (int start = 0; ok && start < count; start += chunk) {
            ok = begin_history_write(db).ok;
            QSqlQuery query(db);
            // Prepared only when the transaction began. PostgreSQL takes a whole chunk through one
            // statement, SQLite one row per execution.
            ok = ok && query.prepare(postgres ? history_sql(QStringLiteral("postgres_burn_insert_many"))
                                              : insert);
            QJsonArray rows;
            for (int i = start; ok && i < std::min(count, start + chunk); ++i) {
                // The values are matched to burn_columns() by position, in the JSON branch as well
                // as in the placeholders, so the two lists must keep the same order.
                const QVariantList values = burn_values(sample(i));
                if (postgres) {
                    QJsonObject row;
                    // Nulls are written as JSON null by hand, since a null QString would otherwise
                    // become an empty JSON string and not a missing value.
                    for (int c = 0; c < burn_columns().size(); ++c)
                        row.insert(burn_columns().at(c), values.at(c).isNull()
                                                             ? QJsonValue(QJsonValue::Null)
                                                             : QJsonValue::fromVariant(values.at(c)));
                    rows.append(row);
                    // Nothing is executed per row here; the collected array goes out once, after
                    // the loop.
                    continue;
                }
                // Positional binding starts again at the first placeholder after each exec(), so
                // one prepared query serves the whole chunk.
                for (const QVariant &value : values)
                    query.addBindValue(value);
                ok = query.exec();
            }
            // The chunk travels as a single text parameter holding a JSON array of up to 5,000
            // objects.
            if (ok && postgres) {
                query.addBindValue(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)));
                ok = query.exec();
            }
            if (!ok)
                out << "fill: " << history_query_error(query) << '\n';
            // A chunk is committed only when all its rows went in, and a failure here or above
            // also ends the outer loop.
            ok = ok && db.commit();
        }
    }
    // The database handle and the queries went out of scope with the block above, so no copy of
    // the connection is in use when it is closed by name. This runs after a failed open too.
    close_history_database(name);
    return ok;
}

// From the window's construction to its first frame with the rows painted.
void bench_window(const QString &label, const HistorySettings &settings, const QString &journal)
{
    // Filling ends and closes its connection before the store is made, so none of it is timed.
    if (!fill(settings, window_rows)) {
        out << label << ": cannot fill " << settings.describe() << '\n';
        return;
    }
    HistoryStore store(settings, journal, nullptr);
    // The first opening is kept apart because later ones may profit from warm caches. The best
    // starts at a value that any real run undercuts.
    double first = 0;
    double best = 1e9;
    for (int run = 0; run < window_runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // A new window for each run, destroyed at the end of the pass, while the store is shared
        // by all five.
        HistoryWindow window(&store, nullptr);
        window.show();
        // Handles the events that show() queued before the frame is drawn.
        QApplication::processEvents();
        window.grab(); // paints every visible cell
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (run == 0)
            first = elapsed;
        best = std::min(best, elapsed);
    }
    out << label << " window on " << window_rows << " rows: first opening " << ms(first)
        << " ms, best of " << window_runs << " " << ms(best) << " ms\n";
    bench_report::ratio(out, label + QStringLiteral(" window opening, first"), first, window_goal_ms,
                        QStringLiteral("ms"));
}

} // namespace

// Returns 1 when the folder, a recording run or the cluster fails, and 0 when PostgreSQL is merely
// absent.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(bench_report::quiet);

    // Holds the SQLite files and the journals of both databases, and is deleted when main()
    // returns.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    HistorySettings sqlite;
    sqlite.station = QStringLiteral("bench");
    sqlite.database = dir.filePath(QStringLiteral("record.db"));
    if (!bench_recording(QStringLiteral("SQLite"), sqlite, dir.path()))
        return 1;
    // A second database, so that the window sees exactly the 100,000 filled rows without the 300
    // recorded ones. The journal folder is shared, which works because bench_recording() succeeds
    // only with no rows left in the journal.
    sqlite.database = dir.filePath(QStringLiteral("window.db"));
    bench_window(QStringLiteral("SQLite"), sqlite, dir.path());

    if (PgCluster::bin_dir().isEmpty()) {
        out << "PostgreSQL: not installed, skipped\n";
        return 0;
    }
    // Lives until main() returns, so the server outlasts both PostgreSQL runs.
    PgCluster cluster;
    if (!cluster.start() || !cluster.create_database(QStringLiteral("record"))
        || !cluster.create_database(QStringLiteral("window"))) {
        out << "PostgreSQL: " << cluster.error() << '\n';
        return 1;
    }
    // Copied for the station name; the driver, the address and the database are replaced below.
    HistorySettings postgres = sqlite;
    postgres.driver = QStringLiteral("QPSQL");
    postgres.host = cluster.host();
    postgres.port = cluster.port();
    postgres.user = cluster.user();
    postgres.database = QStringLiteral("record");
    if (!bench_recording(QStringLiteral("PostgreSQL"), postgres, dir.path()))
        return 1;
    // Again a database of its own, for the same row count as on SQLite.
    postgres.database = QStringLiteral("window");
    bench_window(QStringLiteral("PostgreSQL"), postgres, dir.path());
    return 0;
}
