// The counts the database keeps for the summary, on SQLite and on a
// throwaway PostgreSQL cluster: after inserts out of order, ties, updates and
// deletes, in a new database, in one migrated with its rows and in one whose
// counts the triggers of an earlier version kept, the summary
// from the counts is the summary from the rows, figure for figure, on clocks
// whose days begin at any quarter hour; and two stations writing one case
// at once.
#include "history/historydatabase.h"
#include "history/historymodel.h"
#include "history/historyrollup.h"
#include "history/historystats.h"
#include "historytestcase.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTextStream>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>

#include <time.h>

namespace {

const bool utc_zone = [] {
    qputenv("TZ", "UTC");
    return true;
}();

// The process's clock, as the user's machine has it.
void set_zone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Rows of 30 cases on 4 stations over 29 November to 5 December 2026 (UTC),
// in no order of time: repeats, ties on the start, every outcome, times with
// hundredths, rows without a serial number, and starts on the midnights of
// the zones below.
QStringList fixture_inserts(int first, int count)
{
    const QDateTime base(QDate(2026, 11, 29), QTime(0, 0), Qt::UTC);
    const char *const fixed_starts[] = {
        "2026-12-01T00:00:00.000Z", "2026-11-30T23:59:59.999Z", "2026-11-30T18:15:00.000Z",
        "2026-11-30T18:14:59.999Z", "2026-12-02T03:30:00.000Z", "2026-12-02T03:29:59.999Z",
    };
    const QString results[] = {QStringLiteral("0"),   QStringLiteral("0"),  QStringLiteral("0"),
                               QStringLiteral("0"),   QStringLiteral("-3"), QStringLiteral("-5"),
                               QStringLiteral("-11"), QStringLiteral("1"),  QStringLiteral("NULL")};
    QStringList statements;
    quint32 state = 12345u + quint32(first);
    QString previous_start, previous_serial;
    for (int i = first; i < first + count; ++i) {
        state = state * 1103515245u + 12345u;
        const quint32 r = state >> 8;
        QString serial = r % 15 == 0 ? QString() : QStringLiteral("SN-%1").arg(r % 30, 2, 10, QLatin1Char('0'));
        QString start = history_time_text(base.addMSecs(qint64(r % (7 * 24 * 3600)) * 1000 + r % 1000));
        if (i % 10 == 0 && !previous_start.isEmpty()) {
            start = previous_start; // the same case started twice at one instant
            serial = previous_serial;
        } else if (i % 11 == 0) {
            start = QString::fromLatin1(fixed_starts[(i / 11) % 6]);
        }
        const QString result = results[(r / 7) % 9];
        const QString message = result == QLatin1String("-3")   ? QStringLiteral("超时")
                                : result == QLatin1String("-5") ? QStringLiteral("校验失败")
                                : result == QLatin1String("0")  ? QStringLiteral("烧录成功")
                                                                : QString();
        statements << QStringLiteral("INSERT INTO burns (started_at, finished_at, station, port,"
                                     " model, serial, result, message, seconds) VALUES ('%1', '%1',"
                                     " 'S%2', 'COM%3', '7K30A', '%4', %5, '%6', %7)")
                          .arg(start)
                          .arg(r % 4 + 1)
                          .arg(i)
                          .arg(serial, result, message)
                          .arg(30 + (r % 400) / 10.0 + (r % 7) / 100.0, 0, 'f', 2);
        previous_start = start;
        previous_serial = serial;
    }
    return statements;
}

// The step that made the counts at schema version 5, with its triggers
// (tests/data), one statement per paragraph.
QStringList counts_version5(bool postgres)
{
    QFile file(postgres ? QStringLiteral(":/test/counts_version5_postgres.sql")
                        : QStringLiteral(":/test/counts_version5_sqlite.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("SELECT missing_test_data")};
    QStringList statements;
    for (const QString &paragraph : QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"))) {
        QStringList lines = paragraph.split(QLatin1Char('\n'));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString &line) { return line.startsWith(QLatin1String("--")); }),
                    lines.end());
        const QString statement = lines.join(QLatin1Char('\n')).trimmed();
        if (!statement.isEmpty())
            statements << statement;
    }
    return statements;
}

// Writes after the counts exist: burns end, move, change case, go away, and
// a change of nothing counted.
const QStringList changes{
    QStringLiteral("UPDATE burns SET result = 0, seconds = 55.55 WHERE result IS NULL AND id % 2 = 0"),
    QStringLiteral("UPDATE burns SET result = -3, message = '超时' WHERE result = 1 AND id % 3 = 0"),
    QStringLiteral("UPDATE burns SET started_at = '2026-12-01T00:00:00.000Z' WHERE id % 17 = 0"),
    QStringLiteral("UPDATE burns SET serial = 'SN-07' WHERE id % 19 = 0"),
    QStringLiteral("UPDATE burns SET result = NULL WHERE id % 23 = 0"),
    QStringLiteral("DELETE FROM burns WHERE id % 13 = 0"),
    QStringLiteral("UPDATE burns SET finished_at = '' WHERE id % 5 = 0"),
};

QByteArray figures(const HistorySummary &summary)
{
    return QJsonDocument(summary.to_json()).toJson(QJsonDocument::Indented);
}

} // namespace

class TestHistoryRollup : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void counts_give_the_rows_figures_data();
    void counts_give_the_rows_figures();
    void filters_the_counts_cannot_answer_data();
    void filters_the_counts_cannot_answer();
    void days_are_the_local_days_of_each_start_data();
    void days_are_the_local_days_of_each_start();
    void two_stations_write_one_case_at_once();
    void a_burn_in_the_slot_before_1970_data();
    void a_burn_in_the_slot_before_1970();
};

void TestHistoryRollup::counts_give_the_rows_figures_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<int>("made_at");
    for (const QString &name : HistoryBackend::names()) {
        QTest::addRow("%s new", qPrintable(name)) << name << history_schema_version;
        QTest::addRow("%s version 4 with rows", qPrintable(name)) << name << 4;
        QTest::addRow("%s version 7 with its triggers", qPrintable(name)) << name << 7;
    }
}

void TestHistoryRollup::counts_give_the_rows_figures()
{
    QFETCH(int, made_at);
    OPEN_BACKEND(backend);
    QString error;
    if (made_at < history_schema_version) {
        // The rows are there before the counts: the migration counts them.
        QVERIFY2(backend.exec(old_history_schema(4, backend.is_postgres()) + fixture_inserts(0, 200)),
                 qPrintable(backend.error()));
        if (made_at == 7) {
            // Counted and kept by the triggers of that time: the update must
            // take them away, or every later burn counts twice.
            QVERIFY2(backend.exec(counts_version5(backend.is_postgres())
                                  + QStringList{QStringLiteral("ALTER TABLE burns ADD COLUMN alive_at BIGINT"),
                                                QStringLiteral("UPDATE schema_version SET version = 7")}),
                     qPrintable(backend.error()));
            QVERIFY2(backend.exec(fixture_inserts(300, 20)), qPrintable(backend.error()));
        }
        HistorySummary ignored;
        const HistoryStatus opened = summarize_history(backend.settings(), HistoryFilter(), ignored);
        QVERIFY2(opened.ok, qPrintable(opened.detail));
    } else {
        QVERIFY2(insert_history_rows(backend.settings(), {}, error), qPrintable(error));
        QVERIFY2(backend.exec(fixture_inserts(0, 200)), qPrintable(backend.error()));
    }
    QVERIFY2(backend.exec(changes + fixture_inserts(200, 100)), qPrintable(backend.error()));

    struct Range
    {
        QDate from, to;
    };
    const QList<Range> ranges{
        {QDate(2026, 11, 30), QDate(2026, 11, 30)}, {QDate(2026, 12, 1), QDate(2026, 12, 2)},
        {QDate(2026, 11, 29), QDate(2026, 12, 5)},  {QDate(2026, 12, 3), QDate(2026, 12, 3)},
        {QDate(2026, 11, 1), QDate(2026, 12, 31)},
        // Whole months from their counts, with days on both sides.
        {QDate(2026, 10, 20), QDate(2026, 12, 2)}, {QDate(), QDate()},
        {QDate(), QDate(2026, 12, 2)}, {QDate(2026, 11, 30), QDate()},
    };
    bool yields_differ = false; // some range has a case that failed first and ended good, or the reverse
    // UTC, 5:45 east (Nepal), 3:30 west (Newfoundland): POSIX names, no zone files needed.
    for (const QByteArray &zone : {QByteArray("UTC0"), QByteArray("XST-5:45"), QByteArray("XST+3:30")}) {
        set_zone(zone);
        for (const Range &range : ranges) {
            HistoryFilter filter;
            filter.from = range.from;
            filter.to = range.to;
            QVERIFY2(history_rollup_serves(filter), zone.constData());
            HistorySummary counted, read;
            HistoryStatus status = summarize_history(backend.settings(), filter, counted);
            QVERIFY2(status.ok, qPrintable(status.detail));
            status = summarize_history(backend.settings(), filter, read, HistorySummarySource::Rows);
            QVERIFY2(status.ok, qPrintable(status.detail));
            const QByteArray where = zone + ' ' + range.from.toString(Qt::ISODate).toLatin1() + ' '
                                     + range.to.toString(Qt::ISODate).toLatin1();
            if (figures(counted) != figures(read)) {
                // Whole: a failure's message is cut short.
                QTextStream(stderr) << "counts:\n" << figures(counted) << "rows:\n" << figures(read);
                QFAIL(where.constData());
            }
            yields_differ = yields_differ || counted.first_pass_good != counted.final_good;
        }
    }
    set_zone("UTC");
    QVERIFY(yields_differ);

    // The fixture is not trivial: every kind of figure is there.
    HistoryFilter week;
    week.from = QDate(2026, 11, 29);
    week.to = QDate(2026, 12, 5);
    HistorySummary summary;
    QVERIFY(summarize_history(backend.settings(), week, summary).ok);
    QVERIFY(summary.cases > 20 && summary.final_good > 0);
    QVERIFY(summary.interrupted > 0 && summary.cancelled > 0 && summary.current > 0);
    QCOMPARE(summary.stations.size(), 4);
    QCOMPARE(summary.messages.size(), 2);
    QVERIFY(summary.days.size() >= 7);
}

void TestHistoryRollup::filters_the_counts_cannot_answer_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("open_end");
    QTest::addColumn<bool>("served");
    QTest::newRow("whole days") << QByteArray("UTC0") << QString() << QString() << false << true;
    QTest::newRow("a station") << QByteArray("UTC0") << QStringLiteral("S1") << QString() << false << false;
    QTest::newRow("a serial number") << QByteArray("UTC0") << QString() << QStringLiteral("SN-0") << false << false;
    // The whole history, the first summary a user asks for, is counted too.
    QTest::newRow("no end") << QByteArray("UTC0") << QString() << QString() << true << true;
    // Midnight at 5:20 east falls inside a 15-minute slot.
    QTest::newRow("odd zone") << QByteArray("XST-5:20") << QString() << QString() << false << false;
}

void TestHistoryRollup::filters_the_counts_cannot_answer()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, station);
    QFETCH(QString, serial);
    QFETCH(bool, open_end);
    QFETCH(bool, served);
    set_zone(zone);
    HistoryFilter filter;
    filter.from = QDate(2026, 12, 1);
    if (!open_end)
        filter.to = QDate(2026, 12, 2);
    filter.station = station;
    filter.serial = serial;
    const bool serves = history_rollup_serves(filter);
    set_zone("UTC");
    QCOMPARE(serves, served);
}

void TestHistoryRollup::days_are_the_local_days_of_each_start_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QByteArray>("zone");
    // Daylight saving time both ways (Beirut and Havana skip or repeat
    // midnight itself, Lord Howe moves by half an hour), and offsets of
    // 45 minutes (Kathmandu all year, Chatham with daylight saving time).
    for (const QString &name : HistoryBackend::names())
        for (const char *zone : {"Europe/Berlin", "Asia/Beirut", "America/Havana",
                                 "Australia/Lord_Howe", "Asia/Kathmandu", "Pacific/Chatham"})
            QTest::addRow("%s %s", qPrintable(name), zone) << name << QByteArray(zone);
}

// Burns every 15 minutes for three hours around each of the zone's changes
// of 2026 and around two ordinary midnights; the summary by day and the
// list of each day against days counted here from the zone's own rules.
void TestHistoryRollup::days_are_the_local_days_of_each_start()
{
    QFETCH(QByteArray, zone);
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), {}, error), qPrintable(error));
    const QTimeZone rules(zone);
    QVERIFY(rules.isValid());

    QList<qint64> centres;
    const QDateTime year_start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QTimeZone::OffsetData &change :
         rules.transitions(year_start, year_start.addYears(1)))
        centres << change.atUtc.toSecsSinceEpoch();
    for (const QDate &day : {QDate(2026, 1, 15), QDate(2026, 7, 10)})
        centres << QDateTime(day, QTime(0, 0), rules).toSecsSinceEpoch();
    QVERIFY(centres.size() >= 3 || zone == "Asia/Kathmandu");

    QStringList inserts;
    std::map<QDate, std::pair<qint64, qint64>> expected; // day -> successes, failures
    int n = 0;
    for (const qint64 centre : centres) {
        for (qint64 t = centre - 3 * 3600; t <= centre + 3 * 3600; t += 15 * 60, ++n) {
            const QDateTime start = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
            const bool good = n % 3 != 0;
            const QDate local = start.addSecs(rules.offsetFromUtc(start)).date();
            (good ? expected[local].first : expected[local].second) += 1;
            inserts << QStringLiteral("INSERT INTO burns (started_at, station, port, model, serial,"
                                      " result, message, seconds) VALUES ('%1', 'S1', 'COM1',"
                                      " '7K30A', 'SN-%2', %3, '%4', 40)")
                           .arg(history_time_text(start))
                           .arg(n)
                           .arg(good ? 0 : -3)
                           .arg(good ? QStringLiteral("烧录成功") : QStringLiteral("超时"));
        }
    }
    QVERIFY2(backend.exec(inserts), qPrintable(backend.error()));

    set_zone(zone);
    QString mismatch;
    for (const HistorySummarySource source : {HistorySummarySource::Any, HistorySummarySource::Rows}) {
        for (const bool open : {false, true}) {
            HistoryFilter filter;
            if (!open) {
                filter.from = QDate(2026, 1, 1);
                filter.to = QDate(9999, 12, 31);
            }
            HistorySummary summary;
            const HistoryStatus status = summarize_history(backend.settings(), filter, summary, source);
            if (!status.ok) {
                mismatch = status.detail;
                break;
            }
            std::map<QDate, std::pair<qint64, qint64>> counted;
            for (const HistorySummary::Day &day : summary.days)
                counted[day.day] = {day.successes, day.failures};
            if (counted != expected)
                mismatch = QStringLiteral("days differ (%1, %2)")
                               .arg(source == HistorySummarySource::Any ? "counts" : "rows")
                               .arg(open ? "open range" : "to 9999-12-31");
        }
    }
    // Each day's list: from its first instant to the next day's.
    HistoryModel model(backend.settings(), nullptr);
    for (auto day = expected.begin(); mismatch.isEmpty() && day != expected.end(); ++day) {
        HistoryFilter filter;
        filter.from = filter.to = day->first;
        const HistoryStatus status = model.select(filter);
        if (!status.ok)
            mismatch = status.detail;
        else if (model.matching_rows() != day->second.first + day->second.second)
            mismatch = QStringLiteral("%1 lists %2 burns, not %3")
                           .arg(day->first.toString(Qt::ISODate))
                           .arg(model.matching_rows())
                           .arg(day->second.first + day->second.second);
    }
    set_zone("UTC");
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// Station A has written the failed first burn of a case and not yet
// committed when station B writes its good second burn: B's counts must
// wait for A's burn, or the case counts twice, once with no burn before.
void TestHistoryRollup::two_stations_write_one_case_at_once()
{
    OPEN_POSTGRES(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), {}, error), qPrintable(error));
    const HistorySettings settings = backend.settings();
    const QString insert = QStringLiteral(
        "INSERT INTO burns (started_at, station, port, model, serial, result, seconds)"
        " VALUES ('%1', '%2', 'COM1', '7K30A', 'SN-TWICE', %3, 40)");
    // Each station's connection as its store makes it.
    const HistoryStatus opened = open_history_database(settings, QStringLiteral("station_a"));
    QVERIFY2(opened.ok, qPrintable(opened.detail));
    {
        QSqlDatabase a = QSqlDatabase::database(QStringLiteral("station_a"));
        QVERIFY2(a.transaction(), qPrintable(a.lastError().text()));
        QSqlQuery first(a);
        QVERIFY2(first.exec(insert.arg("2026-12-01T08:00:00.000Z", "A").arg(-3)),
                 qPrintable(first.lastError().text()));

        bool written = false;
        QThread *b = QThread::create([&] {
            const QString name = QStringLiteral("station_b");
            if (!open_history_database(settings, name).ok)
                return;
            written = QSqlQuery(QSqlDatabase::database(name))
                          .exec(insert.arg("2026-12-01T09:00:00.000Z", "B").arg(0));
            close_history_database(name);
        });
        b->setParent(this);
        b->start();
        // B is written or waits for A's transaction; then A commits.
        QTRY_VERIFY_WITH_TIMEOUT(b->isFinished()
                                     || !backend.select(QStringLiteral(
                                            "SELECT pid FROM pg_stat_activity WHERE"
                                            " wait_event_type = 'Lock'")).isEmpty(),
                                 60000);
        QVERIFY(a.commit());
        QVERIFY(b->wait(60000));
        QVERIFY(written);
    }
    close_history_database(QStringLiteral("station_a"));

    HistoryFilter day;
    day.from = day.to = QDate(2026, 12, 1);
    HistorySummary counted, read;
    QVERIFY(summarize_history(settings, day, counted).ok);
    QVERIFY(summarize_history(settings, day, read, HistorySummarySource::Rows).ok);
    QCOMPARE(read.cases, 1);
    QCOMPARE(read.first_pass_good, 0);
    QCOMPARE(read.final_good, 1);
    QCOMPARE(figures(counted), figures(read));
}

void TestHistoryRollup::a_burn_in_the_slot_before_1970_data()
{
    QTest::addColumn<QString>("backend_name");
    for (const QString &name : HistoryBackend::names())
        QTest::addRow("%s", qPrintable(name)) << name;
}

// Slot -1 (1969-12-31T23:45Z) is a slot like any other: its burns count on
// their day, even when it is the first slot the counts give.
void TestHistoryRollup::a_burn_in_the_slot_before_1970()
{
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), {}, error), qPrintable(error));
    QVERIFY2(backend.exec({QStringLiteral(
                 "INSERT INTO burns (started_at, station, port, model, serial, result, message,"
                 " seconds) VALUES ('1969-12-31T23:50:00.000Z', 'S1', 'COM1', '7K30A', 'SN-1', 0,"
                 " '烧录成功', 40)")}),
             qPrintable(backend.error()));
    HistoryFilter filter;
    filter.from = QDate(1969, 12, 31);
    QVERIFY(history_rollup_serves(filter));
    HistorySummary counted, read;
    HistoryStatus status = summarize_history(backend.settings(), filter, counted);
    QVERIFY2(status.ok, qPrintable(status.detail));
    status = summarize_history(backend.settings(), filter, read, HistorySummarySource::Rows);
    QVERIFY2(status.ok, qPrintable(status.detail));
    QCOMPARE(counted.days.size(), 1);
    QCOMPARE(counted.days.at(0).day, QDate(1969, 12, 31));
    QCOMPARE(counted.days.at(0).successes, qint64(1));
    QCOMPARE(figures(counted), figures(read));
}

QTEST_GUILESS_MAIN(TestHistoryRollup)
#include "tst_history_rollup.moc"
