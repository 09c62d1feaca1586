// The burn history at the scale of a production line, on SQLite and on a
// throwaway PostgreSQL cluster: the statistics of a known table, the
// trigram search against a plain scan, the migration that builds the
// indexes, reading without creating, and the CSV export's safe cells.
#include "clirun.h"
#include "history/historycsv.h"
#include "history/historydatabase.h"
#include "history/historymodel.h"
#include "history/historystats.h"
#include "historytestcase.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Statistics speak of calendar days: the tests' days are UTC ones.
const bool utc_zone = [] {
    // This runs while the program's static objects are being built, before the test main starts,
    // so day boundaries computed later already see UTC. In another zone a burn at 23:59:59.999Z
    // could fall on a different calendar day and shift the per-day figures below.
    qputenv("TZ", "UTC");
    return true;
}();

// These two texts are both stored in the fixture rows and expected back from the summary, so its
// failure messages must come through unchanged.
const QString timeout_message = QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开");
const QString checksum_message = QStringLiteral("校验失败");

// Serial and station go through fromUtf8, so they may hold non-ASCII text; the start time must be
// Latin-1 ISO text. The strings are copied into the record, so callers may pass pointers into
// temporaries.
BurnRecord burn(const char *serial, const char *station, const char *start, int result,
                double seconds = 0, const QString &message = QString())
{
    BurnRecord record = history_burn(QString::fromUtf8(serial), QStringLiteral("7K30A"),
                                     QString::fromLatin1(start), result);
    record.station = QString::fromUtf8(station);
    record.seconds = seconds;
    record.message = message;
    return record;
}

// The production fixture: cases A to H over 1 and 2 December 2026 (UTC) and
// two rows just outside.
QList<BurnRecord> production_rows()
{
    // The result stays 0, the same as a good burn, and only finished tells the two apart. A
    // summary that looked at the result alone would count four successes instead of three.
    BurnRecord interrupted = burn("SN-G", "S2", "2026-12-02T03:00:00.000Z", 0);
    interrupted.finished = false;
    // The range is meant to be 1 December 00:00 up to, but not including, 3 December 00:00. SN-D0
    // lies one millisecond before it and SN-D exactly on its end, while SN-C at 23:59:59.999 is
    // the last burn still inside, so an error at either edge changes the totals. Adding or moving
    // a row means working out every expected figure again.
    return {
        burn("SN-D0", "S2", "2026-11-30T23:59:59.999Z", 0, 50),          // before the range
        burn("SN-A", "S1", "2026-12-01T08:00:00.000Z", -3, 20, timeout_message),
        burn("SN-A", "S1", "2026-12-01T09:00:00.000Z", 0, 100),          // failed, then good
        burn("SN-B", "S1", "2026-12-01T10:00:00.000Z", 0, 80),
        burn("SN-C", "S2", "2026-12-02T23:59:59.999Z", -5, 30, checksum_message), // last instant
        burn("SN-D", "S2", "2026-12-03T00:00:00.000Z", 0, 50),           // midnight: outside
        burn("SN-E", "S2", "2026-12-02T00:00:00.000Z", 0, 60),           // good, then failed
        burn("SN-E", "S2", "2026-12-02T01:00:00.000Z", -3, 25, timeout_message),
        burn("SN-F", "S1", "2026-12-02T02:00:00.000Z", burn_cancelled, 5),
        interrupted,
        burn("SN-H", "S1", "2026-12-02T04:00:00.000Z", burn_current, 3),
    };
}

// Serial numbers as a plain scan in C++ finds them: any part, any (ASCII) case.
QStringList scanned(const QStringList &all, const QString &pattern)
{
    // This is the reference answer for the search, made without SQL so that it shares no escaping
    // or index rules with the code under test. Both sides are sorted before they are compared,
    // because the order of the rows is not what is being tested.
    QStringList found;
    for (const QString &serial : all)
        if (serial.contains(pattern, Qt::CaseInsensitive))
            found << serial;
    found.sort();
    return found;
}

// Call this after a successful select(). The model loads rows page by page and rowCount() covers
// just the loaded ones, so every page must be fetched first or the later matches would be missing
// from the list.
QStringList selected_serials(HistoryModel &model)
{
    QStringList list;
    while (model.canFetchMore(QModelIndex()))
        model.fetchMore(QModelIndex());
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.data(model.index(row, HistoryModel::serial)).toString();
    list.sort();
    return list;
}

} // namespace

// Qt Test calls each _data() function once and then its partner once per row. Each body opens its
// backend anew with OPEN_BACKEND and inserts its own rows, so the tests don't depend on one
// another's data or order.
class TestHistoryScale : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void summary_figures_data();
    void summary_figures();
    void summary_on_the_command_line_data();
    void summary_on_the_command_line();
    void trigram_search_finds_what_a_scan_finds_data();
    void trigram_search_finds_what_a_scan_finds();
    void version_1_database_gets_the_indexes_data();
    void version_1_database_gets_the_indexes();
    void reading_never_creates_a_database();
    void csv_cells_are_never_formulas_data();
    void csv_cells_are_never_formulas();
    void csv_export_goes_only_to_a_regular_file_data();
    void csv_export_goes_only_to_a_regular_file();
    void csv_export_streams_and_cancels_data();
    void csv_export_streams_and_cancels();
};

void TestHistoryScale::summary_figures_data()
{
    // The values streamed into a row must match these columns in type and order. The figures are
    // compared by position, so their order here must stay that of the got list in the test body.
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("station");
    // burns, successes, failures, interrupted, cancelled, current, cases, first pass, final
    QTest::addColumn<QList<int>>("figures");
    for (const QString &name : HistoryBackend::names()) {
        // Inside the range lie 9 burns: A twice, B, C, E twice, F, G and H. The cases are A, B, C,
        // E, F and G, so 6, because H holds just a current burn. B and E were good at the first
        // try, making 2; A and B were good at the last, also 2, since E ended in a failure.
        QTest::addRow("%s all stations", qPrintable(name))
            << name << QString() << QList<int>{9, 3, 3, 1, 1, 1, 6, 2, 2};
        // S1 keeps A twice, B, F and H, so 5 burns. Its cases are A, B and F; B alone passed first
        // time, while A and B both ended good.
        QTest::addRow("%s station S1", qPrintable(name))
            << name << QStringLiteral("S1") << QList<int>{5, 2, 1, 0, 1, 1, 3, 1, 2};
    }
}

void TestHistoryScale::summary_figures()
{
    QFETCH(QString, station);
    QFETCH(QList<int>, figures);
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), production_rows(), error), qPrintable(error));

    HistoryFilter filter;
    // Both dates are inclusive: the whole of 2 December counts, up to SN-C in its last
    // millisecond.
    filter.from = QDate(2026, 12, 1);
    filter.to = QDate(2026, 12, 2);
    filter.station = station;
    filter.result = HistoryFilter::Succeeded; // ignored: a summary covers every outcome
    HistorySummary summary;
    const HistoryStatus status = summarize_history(backend.settings(), filter, summary);
    QVERIFY2(status.ok, qPrintable(status.detail));
    // The counts are narrowed to int so that a single list comparison covers all nine, and a
    // mismatch is reported with the index of the figure that differs.
    const QList<int> got{int(summary.burns),     int(summary.successes), int(summary.failures),
                         int(summary.interrupted), int(summary.cancelled), int(summary.current),
                         int(summary.cases),     int(summary.first_pass_good),
                         int(summary.final_good)};
    QCOMPARE(got, figures);

    // The checks below hold the numbers for all stations together, so the S1 row ends here, having
    // had its nine figures compared.
    if (!station.isEmpty())
        return;
    // B and E out of the 6 cases. QCOMPARE compares doubles with a small tolerance, so the thirds
    // need no rounding.
    QCOMPARE(summary.first_pass_yield(), 2.0 / 6);
    QCOMPARE(summary.days.size(), 2);
    QCOMPARE(summary.days.at(0).day, QDate(2026, 12, 1));
    // On the first day A failed at 08:00 and succeeded at 09:00, and B succeeded at 10:00. On the
    // second, E succeeded at midnight, then E and C failed. Interrupted, cancelled and current
    // burns belong to neither column.
    QCOMPARE(summary.days.at(0).successes, 2);
    QCOMPARE(summary.days.at(0).failures, 1);
    QCOMPARE(summary.days.at(1).day, QDate(2026, 12, 2));
    QCOMPARE(summary.days.at(1).successes, 1);
    QCOMPARE(summary.days.at(1).failures, 2);
    QCOMPARE(summary.messages.size(), 2);
    // The order is part of what is checked: the timeout, with 2 failures (A and E), comes before
    // the checksum error, with 1 (C).
    QCOMPARE(summary.messages.at(0).message, timeout_message);
    QCOMPARE(summary.messages.at(0).failures, 2);
    QCOMPARE(summary.messages.at(1).message, checksum_message);
    QCOMPARE(summary.messages.at(1).failures, 1);
    QCOMPARE(summary.stations.size(), 2);
    const HistorySummary::Station &s1 = summary.stations.at(0), &s2 = summary.stations.at(1);
    QCOMPARE(s1.station, QStringLiteral("S1"));
    QCOMPARE(s1.burns, 5);
    QCOMPARE(s1.yield(), 0.5);        // 2 of 4 burned; the current case is not one
    QCOMPARE(s1.median_seconds, 90.0); // 80 and 100
    QCOMPARE(s2.station, QStringLiteral("S2"));
    QCOMPARE(s2.burns, 4);
    // S2 has one success (E) in four burns. The interrupted burn of G stays in the divisor;
    // without it the yield would be 1 in 3.
    QCOMPARE(s2.yield(), 0.25);
    // Only good burns are timed, which leaves E's 60 seconds. With the failed burns of 25 and 30
    // seconds included the median would be 30.
    QCOMPARE(s2.median_seconds, 60.0);
}

void TestHistoryScale::summary_on_the_command_line_data()
{
    add_backend_rows();
}

void TestHistoryScale::summary_on_the_command_line()
{
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), production_rows(), error), qPrintable(error));
    QTemporaryDir work;
    CliRun cli(work.path());
    // The common arguments are kept apart so that each run below adds just its own output option,
    // and all the runs ask about the same two days.
    const QStringList range{"history", "--settings", backend.settings_file(), "--since",
                            "2026-12-01", "--until", "2026-12-02", "--summary"};
    QCOMPARE(cli.run(range + QStringList{"--json"}), 0);
    const QJsonObject json = QJsonDocument::fromJson(cli.standard_output()).object();
    QCOMPARE(json.value("burns").toInt(), 9);
    QCOMPARE(json.value("current").toInt(), 1);
    // The final yield is the cases whose last burn was good, A and B, over all 6.
    QCOMPARE(json.value("final_yield").toDouble(), 2.0 / 6);
    QCOMPARE(json.value("stations").toArray().size(), 2);
    QCOMPARE(json.value("days").toArray().at(1).toObject().value("failures").toInt(), 2);

    CliRun by_station(work.path());
    QCOMPARE(by_station.run(range + QStringList{"--by", "station"}), 0);
    const QStringList lines = by_station.output_lines();
    // contains() on a list needs a whole line to be equal, so the spacing and the single decimals
    // are fixed here too. The first line is tested with startsWith() and may go on after the
    // cancelled count.
    QVERIFY2(lines.contains(QStringLiteral("S1  烧录 5  良率 50.0%  用时中位数 90.0 秒")),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("烧录 9  成功 3  失败 3  中断 1  取消 1")),
             qPrintable(lines.join('\n')));

    CliRun bad(work.path());
    // An unknown grouping must end with exit code 2 and name the rejected word, rather than fall
    // back to some default grouping.
    QCOMPARE(bad.run(range + QStringList{"--by", "week"}), 2);
    QVERIFY2(bad.standard_error().contains(QStringLiteral("week")), qPrintable(bad.standard_error()));
}

void TestHistoryScale::trigram_search_finds_what_a_scan_finds_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("pattern");
    // The patterns aim at what a search could misread: % and _ are wildcards in LIKE, and double
    // quotes and OR are syntax in a full-text query. As plain text, "_" is found in 2 of the 11
    // serials (50%_off and a_b), while as a wildcard it would match all of them. Patterns such as
    // "b" and "ab" are too short to form a trigram, and "zzz" must find nothing.
    const QStringList patterns{
        "sn-",        "SN-0001",  "xyz",  "'1'='1", "%", "_", "50%", "%_o", "\"quo",
        "d\" OR \"1", "序列号",   "ab",   "b",      "!", "zzz", "-AbC-x", "' OR",
    };
    for (const QString &name : HistoryBackend::names())
        for (const QString &pattern : patterns)
            QTest::addRow("%s %s", qPrintable(name), qPrintable(pattern)) << name << pattern;
}

void TestHistoryScale::trigram_search_finds_what_a_scan_finds()
{
    QFETCH(QString, pattern);
    OPEN_BACKEND(backend);
    const QStringList all{"SN-0001",        "sn-abc-XYZ", "x' OR '1'='1", "50%_off",
                          "a_b",            "100%",       "\"quoted\" OR \"1", "中文序列号",
                          "ab",             "AB-12",      "SN-00010"};
    QList<BurnRecord> records;
    int minute = 0;
    // The minute counter gives each record its own start time, 08:00 to 08:10, padded to two
    // digits to keep the timestamp valid. The temporary byte arrays live until the whole
    // expression ends, by which time burn() has copied them.
    for (const QString &serial : all)
        records << burn(serial.toUtf8().constData(), "S1",
                        qPrintable(QStringLiteral("2026-12-01T08:%1:00.000Z")
                                       .arg(minute++, 2, 10, QLatin1Char('0'))),
                        0);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), records, error), qPrintable(error));

    HistoryModel model(backend.settings(), nullptr);
    HistoryFilter filter;
    filter.serial = pattern;
    const HistoryStatus status = model.select(filter);
    QVERIFY2(status.ok, qPrintable(status.detail));
    QCOMPARE(selected_serials(model), scanned(all, pattern));
    // The model's own count must agree with the rows it delivers, so it is checked separately from
    // the list above.
    QCOMPARE(int(model.matching_rows()), scanned(all, pattern).size());

    // The index is there and is the one asked.
    if (backend.is_postgres()) {
        // For PostgreSQL the test asks just whether the three indexes exist. It does not look at
        // the query plan, unlike the SQLite branch.
        QCOMPARE(backend.select(QStringLiteral("SELECT indexname FROM pg_indexes WHERE indexname"
                                               " IN ('burns_serial_fold', 'burns_model_fold',"
                                               " 'burns_serial')"))
                     .size(),
                 3);
    } else if (pattern.size() >= 3) {
        // A trigram needs three characters, so the full-text condition is expected only from that
        // length on; shorter patterns had their results compared above and stop there.
        QVariantList values;
        const QString where = filter.where_clause(values, HistoryFilter::SqliteTrigram);
        QVERIFY(where.contains(QStringLiteral("burns_fts MATCH")));
        QStringList plan;
        // The plan is read over a named connection of its own. The inner block destroys the query
        // before the connection is removed, and db is then reset to drop the last handle;
        // otherwise Qt warns that the connection is still in use and its queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "plan");
        {
            db.setDatabaseName(backend.settings().database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // The clause is appended directly, so it must bring its own leading space and WHERE.
            // Its values are bound afterwards in the order in which where_clause() collected them.
            query.prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM burns") + where);
            bind_history_values(query, values);
            QVERIFY2(query.exec(), qPrintable(history_query_error(query)));
            // Column 3 of EXPLAIN QUERY PLAN is the readable detail of a step, where SQLite writes
            // VIRTUAL TABLE INDEX when it reads a virtual table such as burns_fts.
            while (query.next())
                plan << query.value(3).toString();
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("plan");
        QVERIFY2(plan.join(' ').contains(QStringLiteral("VIRTUAL TABLE INDEX")),
                 qPrintable(plan.join('\n')));
    }
}

void TestHistoryScale::version_1_database_gets_the_indexes_data()
{
    add_backend_rows();
}

void TestHistoryScale::version_1_database_gets_the_indexes()
{
    OPEN_BACKEND(backend);
    QStringList statements = old_history_schema(1, backend.is_postgres());
    // These rows go in before any migration, so they can be found later only if the migration also
    // indexes existing rows. The second gives no result and takes whatever the old table stores
    // then.
    statements << QStringLiteral("INSERT INTO burns (started_at, model, serial, result) VALUES"
                                " ('2025-03-01T08:00:00.001Z', '7K30A', 'SN-OLD-1', 0)")
               << QStringLiteral("INSERT INTO burns (started_at, model, serial) VALUES"
                                " ('2025-03-02T08:00:00.000Z', '7K30B', 'SN-OLD-2')");
    QVERIFY2(backend.exec(statements), qPrintable(backend.error()));

    // A reader brings it up to date, and finds the old rows by the new index.
    HistoryModel model(backend.settings(), nullptr);
    HistoryFilter filter;
    filter.serial = QStringLiteral("old-2");
    // Opening the old database through select() is what triggers the migration; the version read
    // below must already be the newest one.
    const HistoryStatus status = model.select(filter);
    QVERIFY2(status.ok, qPrintable(status.detail));
    QCOMPARE(selected_serials(model), QStringList{"SN-OLD-2"});
    // value(0) of an empty answer gives an empty map and so version 0, which fails the comparison
    // instead of crashing.
    QCOMPARE(backend.select(QStringLiteral("SELECT version FROM schema_version"))
                 .value(0)
                 .value("version")
                 .toInt(),
             history_schema_version);
    QCOMPARE(backend.rows().size(), 2);
    if (backend.is_postgres()) {
        QCOMPARE(backend.select(QStringLiteral("SELECT extname FROM pg_extension WHERE extname"
                                               " = 'pg_trgm'"))
                     .size(),
                 1);
    } else {
        // The full-text table is asked directly, limited to its serial column. Both old serials
        // contain "old", so two hits show that the index was filled from rows that were there
        // before it.
        const QList<QVariantMap> found = backend.select(QStringLiteral(
            "SELECT rowid FROM burns_fts WHERE burns_fts MATCH 'serial : \"old\"' ORDER BY rowid"));
        QCOMPARE(found.size(), 2);
    }
    // Rows written afterwards are in the index too.
    QString error;
    // This insert comes after the migration, so finding the row shows that the index is kept up to
    // date and was not just filled once.
    QVERIFY2(insert_history_rows(backend.settings(),
                                 {burn("SN-NEW-3", "S1", "2026-12-01T08:00:00.000Z", 0)}, error),
             qPrintable(error));
    filter.serial = QStringLiteral("new-3");
    QVERIFY(model.select(filter).ok);
    QCOMPARE(selected_serials(model), QStringList{"SN-NEW-3"});
}

void TestHistoryScale::reading_never_creates_a_database()
{
    QTemporaryDir work;
    const QString database = QDir(work.path()).filePath(QStringLiteral("burn_history.db"));
    // Only the path is set, and it names a file that does not exist. Both the model and the
    // summary must report failure and leave the folder without it.
    HistorySettings settings;
    settings.database = database;
    HistoryModel model(settings, nullptr);
    const HistoryStatus status = model.select(HistoryFilter());
    QVERIFY(!status.ok);
    QVERIFY2(status.detail.contains(QLatin1String(history_missing_text)), qPrintable(status.detail));
    HistorySummary summary;
    QVERIFY(!summarize_history(settings, HistoryFilter(), summary).ok);
    QVERIFY(!QFileInfo::exists(database));

    // For the listing forms an absent history is not an error: the exit code is 0, the notice goes
    // to standard error, and standard output stays empty for programs that read it.
    for (const QStringList &arguments :
         {QStringList{"history"}, QStringList{"history", "--summary"},
          QStringList{"history", "--serial", "SN"}}) {
        CliRun cli(work.path());
        QCOMPARE(cli.run(arguments), 0);
        QVERIFY2(cli.standard_error().contains(QStringLiteral("还没有烧录记录")),
                 qPrintable(cli.standard_error()));
        QVERIFY(cli.standard_output().isEmpty());
    }
    CliRun csv(work.path());
    // An export is stricter: with nothing to write it returns 1 and must not leave an empty
    // out.csv behind.
    QCOMPARE(csv.run({"history", "--csv", "out.csv"}), 1);
    QVERIFY(!QFileInfo::exists(QDir(work.path()).filePath("out.csv")));
    QVERIFY(!QFileInfo::exists(database));
}

void TestHistoryScale::csv_cells_are_never_formulas_data()
{
    add_backend_rows();
}

void TestHistoryScale::csv_cells_are_never_formulas()
{
    OPEN_BACKEND(backend);
    // Spreadsheet programs may take a cell that begins with =, +, - or @ as a formula. The record
    // puts one such start, or a tab, in each text field, and the export must put an apostrophe
    // before it.
    BurnRecord hostile = burn("=1+2", "@SUM(A1)", "2026-12-01T08:00:00.000Z", -3, 12.5,
                              QStringLiteral("+cmd|' /C calc'!A0"));
    hostile.model = QStringLiteral("-2+3");
    hostile.detail = QStringLiteral("\tx");
    // The version block as received: all-digit hex a spreadsheet reads as a number.
    QByteArray block(33, '\0');
    const char versions[] = {1, 1, 0, 0, 2, 2, 1, 0, 0, 2, 3, 1, 0, 1, 0, 4, 2, 0, 0, 1,
                             1, 1, 0, 0, 3, 1, 0, 0, 3, 1, 0, 1, 3};
    // The length is passed explicitly because the block contains zero bytes; built from the
    // pointer alone, the array would end after its first two bytes.
    block = QByteArray(versions, sizeof versions);
    hostile.unit_versions = block;
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), {hostile}, error), qPrintable(error));

    QTemporaryDir work;
    CliRun cli(work.path());
    QCOMPARE(cli.run({"history", "--settings", backend.settings_file(), "--csv", "out.csv"}), 0);
    const QString csv = QString::fromUtf8(test_files::read(QDir(work.path()).filePath("out.csv")));
    // Rows end in CRLF, and the empty piece after the last one is dropped, which leaves the header
    // and one record.
    const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QString &row = lines.at(1);
    // Each expected cell includes the commas on both sides, so it must fill its column exactly.
    // The seconds, 12.50, carry no apostrophe, and the version block appears as readable text.
    for (const char *cell : {",'@SUM(A1),", ",'-2+3,", ",'=1+2,", ",'+cmd|' /C calc'!A0,",
                             ",'\tx,", ",12.50,",
                             ",TX1 v1.0.0.2 TX2 v1.0.0.2 RX v1.0.1.0 BOX v2.0.0.1"
                             " TX1-RTX v1.0.0.3 TX2-RTX v1.0.0.3 RX-RTX v1.0.1.3,"})
        QVERIFY2(row.contains(QString::fromUtf8(cell)), qPrintable(row + " lacks " + cell));
    // The negative result code needs no apostrophe, because its cell begins with a word and not
    // with the minus sign.
    QVERIFY2(row.contains(QStringLiteral(",失败 (-3),")), qPrintable(row));
}

void TestHistoryScale::csv_export_goes_only_to_a_regular_file_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("kind");
    for (const QString &name : HistoryBackend::names())
        for (const char *kind : {"fifo", "folder", "device"})
            QTest::addRow("%s %s", qPrintable(name), kind) << name << QString::fromLatin1(kind);
}

void TestHistoryScale::csv_export_goes_only_to_a_regular_file()
{
    QFETCH(QString, kind);
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), production_rows(), error), qPrintable(error));
    QTemporaryDir work;
    QString target = QDir(work.path()).filePath(QStringLiteral("target"));
    // Opening a FIFO for writing normally blocks until a reader appears, and none does here, so
    // the export has to recognise the target before it opens it.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(target));
    else
        target = QStringLiteral("/dev/null");

    CliRun cli(work.path());
    QCOMPARE(cli.run({"history", "--settings", backend.settings_file(), "--csv", target}), 2);
    QVERIFY2(cli.standard_error().contains(target), qPrintable(cli.standard_error()));
    QVERIFY(!cli.standard_error().contains(QStringLiteral("已导出")));
    // The target must still be what it was. An export that wrote a temporary file and renamed it
    // over the FIFO would leave a regular file here.
    const QFileInfo after(target);
    QVERIFY(after.exists() && !after.isFile());

    HistoryModel model(backend.settings(), nullptr);
    QVERIFY(model.select(HistoryFilter()).ok);
    // The same target is given to the writer directly, since it must refuse by itself and not rely
    // on the command line's check.
    const HistoryStatus status = write_history_csv(target, model);
    QVERIFY(!status.ok);
    QVERIFY2(status.detail.contains(target), qPrintable(status.detail));
    QVERIFY(!QFileInfo(target).isFile());
}

void TestHistoryScale::csv_export_streams_and_cancels_data()
{
    add_backend_rows();
}

void TestHistoryScale::csv_export_streams_and_cancels()
{
    OPEN_BACKEND(backend);
    QList<BurnRecord> records;
    const QDateTime start = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
    // 1200 rows make two full pages of 500 and a last one of 200, so both a page boundary and a
    // partial page are covered. The empty start text is a placeholder, replaced at once by times
    // one second apart.
    for (int i = 0; i < 1200; ++i) {
        BurnRecord record = burn(qPrintable(QStringLiteral("SN-%1").arg(i)), "S1", "", 0);
        record.started_at = start.addSecs(i);
        records << record;
    }
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), records, error), qPrintable(error));
    QTemporaryDir work;
    const QString path = QDir(work.path()).filePath(QStringLiteral("all.csv"));
    QVERIFY(test_files::write(path, "kept"));

    // Cancelled after the first page: the old file stays as it was.
    HistoryModel model(backend.settings(), nullptr);
    QVERIFY(model.select(HistoryFilter()).ok);
    // Starting from -1 shows that the writer itself sets the count to 0 when it is cancelled.
    qint64 written = -1;
    QList<qint64> progress;
    // The callback is given the rows written so far, and returning false stops the export.
    HistoryStatus status = write_history_csv(path, model, &written, [&](qint64 rows) {
        progress << rows;
        return false;
    });
    QVERIFY(!status.ok);
    QVERIFY2(status.detail.contains(QStringLiteral("cancelled")), qPrintable(status.detail));
    QCOMPARE(written, 0);
    QCOMPARE(test_files::read(path), QByteArray("kept"));

    // Whole: every row once, one page held at a time.
    QVERIFY(model.select(HistoryFilter()).ok);
    progress.clear();
    int most_held = 0;
    status = write_history_csv(path, model, &written, [&](qint64 rows) {
        progress << rows;
        // The row count is sampled at each report. A model that kept earlier pages would reach
        // 1200 here, while holding one page at a time gives at most 500.
        most_held = qMax(most_held, model.rowCount());
        return true;
    });
    QVERIFY2(status.ok, qPrintable(status.detail));
    QCOMPARE(written, 1200);
    // The reports are running totals, with the last one for the partial page: 500, 1000, then
    // 1200.
    QCOMPARE(progress, (QList<qint64>{500, 1000, 1200}));
    QCOMPARE(most_held, 500);
    const QStringList lines = QString::fromUtf8(test_files::read(path))
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1201);
    QSet<QString> serials;
    // Starting at 1 skips the header. Field 4, counted from zero, is the serial, and splitting at
    // plain commas works because these rows have none inside a cell. The set drops duplicates, so
    // 1200 entries mean that no row was repeated in place of another.
    for (int i = 1; i < lines.size(); ++i)
        serials << lines.at(i).section(QLatin1Char(','), 4, 4);
    QCOMPARE(serials.size(), 1200);
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistoryScale)
#include "tst_history_scale.moc"
