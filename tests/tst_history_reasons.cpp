// Each burn's reason in the history, on SQLite and on a throwaway PostgreSQL
// cluster: the key stored, the texts rendered in the reader's language, the
// counts by reason, the CSV's keys, outcomes and offsets, summaries from the
// first day there is to the last on clocks with odd offsets, a station name
// with % in it, and journal lines that are no entry.
#include "history/historycsv.h"
#include "history/historydatabase.h"
#include "history/historyjournal.h"
#include "history/historymodel.h"
#include "history/historyrecorder.h"
#include "history/historyrollup.h"
#include "history/historystats.h"
#include "clirun.h"
#include "historytestcase.h"
#include "testfiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <map>

#include <time.h>

namespace {

// Runs before main, so the zone is UTC before a test reads the clock; the tests that need another
// zone change it themselves.
const bool utc_zone = [] {
    qputenv("TZ", "UTC");
    return true;
}();

// Sets the zone of the whole process, not of one test: it holds until the next call, so the
// callers go back to UTC at their end. tzset makes the C library read TZ again, since it may keep
// the zone it read earlier.
void set_zone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// A burn as the recorder keeps it from a job's result, burned under the
// Chinese interface (no translator is loaded here).
BurnRecord burned(const QString &serial, const QString &start, int code, const char *reason,
                  const QString &station = QStringLiteral("S1"))
{
    BurnRecord record = history_burn(serial, QStringLiteral("7K30A"), start, code);
    record.station = station;
    JobResult result;
    result.code = code;
    // Without a reason the field stays empty and complete() settles it from the code: the tests
    // below expect ok for 0 and cancelled for -11.
    if (reason != nullptr)
        result.reason = QString::fromLatin1(reason);
    // A dropped acknowledgement's detail as the transfer gives it; the other
    // failures' as rows of before phrases were kept have them.
    if (result.reason == QLatin1String(burn_reason::ack_timeout))
        result.set_detail(Phrase("DeviceUpgrade", "%2 上 %3 秒内未收到%1的确认（已重发一次）",
                                 {Phrase("DeviceUpgrade", "第 %1/%2 包", {20, 101}),
                                  QStringLiteral("ttyUSB%1"), 3}));
    else if (code != 0)
        result.detail = QStringLiteral("第 20 包（共 101 包）未确认");
    // Every burn made here takes 41 seconds, which gives the 41.0 second median in the station
    // test.
    result.msec = 41000;
    HistoryRecorder::complete(record, result);
    return record;
}

// Rows of every kind of reason, and rows written before reasons were kept
// (their reason NULL), over 2026.
QList<BurnRecord> fixture()
{
    // Listed oldest first. Tests pick rows by position, by start time and by serial, so a new row
    // belongs at the end and needs a start time of its own. Five of the nine count as failures,
    // those whose code is not 0, 1 or -11, under four reasons: hung_up twice, and ack_timeout,
    // chip_no_reply and return_unclear once each.
    return {
        burned("SN-1", "2026-03-01T08:00:00.000Z", -3, burn_reason::ack_timeout),
        burned("SN-1", "2026-03-01T08:05:00.000Z", -3, burn_reason::hung_up),
        burned("SN-1", "2026-03-01T08:10:00.000Z", 0, nullptr),
        burned("SN-2", "2026-06-30T23:59:00.000Z", -3, burn_reason::hung_up),
        burned("SN-3", "2026-07-01T00:01:00.000Z", -5, burn_reason::chip_no_reply, "line%3-st%1"),
        burned("SN-3", "2026-07-01T00:31:00.000Z", 0, burn_reason::verified, "line%3-st%1"),
        burned("SN-4", "2026-12-18T07:37:56.288Z", -11, nullptr),
        burned("SN-5", "2026-12-18T07:40:00.000Z", 1, nullptr),
        // A case's reason the code that came with it does not know.
        burned("SN-6", "2026-12-18T08:00:00.000Z", -4, "return_unclear"),
    };
}

// Turns a summary into text so that one comparison covers all the figures it exports. QJsonObject
// keeps its keys sorted, so equal figures give equal text; the indented form is what a failing
// test prints.
QByteArray figures(const HistorySummary &summary)
{
    return QJsonDocument(summary.to_json()).toJson(QJsonDocument::Indented);
}

} // namespace

// The tests that need rows put them into a backend of their own and read them back in several
// ways: through summarize_history and HistoryModel in this process, through the command line by
// cli(), and by plain SQL on the backend. Agreement between these ways is what many of the checks
// are about.
class TestHistoryReasons : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void reasons_are_kept_and_read_in_the_readers_language_data() { add_backend_rows(); }
    void reasons_are_kept_and_read_in_the_readers_language();
    void older_rows_get_the_reason_their_code_names_data() { add_backend_rows(); }
    void older_rows_get_the_reason_their_code_names();
    void counts_by_reason_are_those_of_the_rows_data() { add_backend_rows(); }
    void counts_by_reason_are_those_of_the_rows();
    void csv_keys_outcomes_and_offsets_data();
    void csv_keys_outcomes_and_offsets();
    void any_first_day_gives_the_whole_history_data();
    void any_first_day_gives_the_whole_history();
    void counts_before_1970_are_those_of_the_rows_data();
    void counts_before_1970_are_those_of_the_rows();
    void a_percent_sign_in_a_name_stays_itself();
    void journal_lines_that_are_no_entry_are_set_aside();
    void no_history_yet_gives_zero_figures();

private:
    // Runs the command line on backend's history; its standard output.
    int cli(const HistoryBackend &backend, const QStringList &arguments, QByteArray *out = nullptr,
            QString *error = nullptr);
};

// The caller's arguments come first, as they begin with the subcommand; the settings and the log
// file are added after them, so that the run uses this backend's history. Returns the exit code.
// out and error are replaced on each call, also when the run fails.
int TestHistoryReasons::cli(const HistoryBackend &backend, const QStringList &arguments,
                            QByteArray *out, QString *error)
{
    CliRun run(backend.folder());
    const int code =
        run.run(arguments + QStringList{"--settings", backend.settings_file(), "--log",
                                        backend.file_path(QStringLiteral("cli.log"))});
    if (out != nullptr)
        *out = run.standard_output();
    if (error != nullptr)
        *error = run.standard_error();
    return code;
}

void TestHistoryReasons::reasons_are_kept_and_read_in_the_readers_language()
{
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));

    // The key is stored, and the message as the tool's own text, not a translation.
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), fixture().size());
    QCOMPARE(rows.at(0).value("reason").toString(), QStringLiteral("ack_timeout"));
    QCOMPARE(rows.at(1).value("reason").toString(), QStringLiteral("hung_up"));
    QCOMPARE(rows.at(2).value("reason").toString(), QStringLiteral("ok"));
    QCOMPARE(rows.at(5).value("reason").toString(), QStringLiteral("verified"));
    QCOMPARE(rows.at(6).value("reason").toString(), QStringLiteral("cancelled"));
    QCOMPARE(rows.at(8).value("reason").toString(), QStringLiteral("return_unclear"));
    QCOMPARE(rows.at(0).value("message").toString(),
             QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开"));

    QByteArray out;
    QCOMPARE(cli(backend, {"history", "--json", "--lang", "en"}, &out), 0);
    std::map<QString, QJsonObject> by_start;
    // One JSON object a line. The empty piece after the last line break parses to an empty object
    // and fails the event check. Rows are keyed by start time, which differs for each fixture row,
    // so the size check below shows that none is missing.
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value("event").toString() == QLatin1String("burn"))
            by_start[row.value("started_at").toString()] = row;
    }
    QCOMPARE(int(by_start.size()), fixture().size());
    const QJsonObject dropped = by_start["2026-03-01T08:00:00.000Z"];
    QCOMPARE(dropped.value("reason").toString(), QStringLiteral("ack_timeout"));
    QCOMPARE(dropped.value("outcome").toString(), QStringLiteral("failed"));
    const QJsonObject pulled = by_start["2026-03-01T08:05:00.000Z"];
    QCOMPARE(pulled.value("reason").toString(), QStringLiteral("hung_up"));
    // Rendered in English, though burned under the Chinese interface.
    for (const QJsonObject &row : {dropped, pulled}) {
        const QString message = row.value("message").toString();
        const QString reason = row.value("reason_text").toString();
        // The first character tells the language: an English text starts with ASCII, a Chinese one
        // above 0x7F. The emptiness check has to come first, because at(0) needs a character.
        QVERIFY2(!message.isEmpty() && message.at(0).unicode() < 0x80, qPrintable(message));
        QVERIFY2(!reason.isEmpty() && reason.at(0).unicode() < 0x80, qPrintable(reason));
    }
    QVERIFY(dropped.value("reason_text") != pulled.value("reason_text"));
    // The detail from its phrase and values, a '%' in a value left as it is;
    // a detail stored as text before phrases were kept, as it was written.
    QCOMPARE(dropped.value("detail").toString(),
             QStringLiteral("no acknowledgement of packet 20 of 101 on ttyUSB%1 within 3 s, "
                            "after one resend"));
    QCOMPARE(pulled.value("detail").toString(), QStringLiteral("第 20 包（共 101 包）未确认"));
    // The same row in the interface's own language. The port's value holds a %1 of its own: with
    // chained arg calls, once %1 and %2 were filled, the 3 would replace the lowest marker left
    // and give ttyUSB3 and a bare %3. The expected text keeps ttyUSB%1 whole.
    QCOMPARE(cli(backend, {"history", "--json", "--serial", "SN-1", "--result", "failed"}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("ttyUSB%1 上 3 秒内未收到第 20/101 包的确认（已重发一次）").toUtf8()),
             out.constData());
    // An unknown key reads as the bare failure, never as nothing.
    QVERIFY(!by_start["2026-12-18T08:00:00.000Z"].value("reason_text").toString().isEmpty());

    // Rows of before the step: their reason from the code where it names one.
    QVERIFY2(backend.exec({QStringLiteral("UPDATE burns SET reason = NULL")}),
             qPrintable(backend.error()));
    // The fixture has -3 for both ack_timeout and hung_up, so with the key gone the code cannot
    // tell which it was, and the reader gets null rather than a guess.
    QCOMPARE(cli(backend, {"history", "--json", "--serial", "SN-1"}, &out), 0);
    QVERIFY2(out.contains("\"reason\":null"), out.constData());
}

// A database of version 4 with its rows: the update gives each the reason
// its code names, none where the code names several, and keeps its texts.
void TestHistoryReasons::older_rows_get_the_reason_their_code_names()
{
    OPEN_BACKEND(backend);
    QStringList statements = old_history_schema(4, backend.is_postgres());
    const QList<QPair<int, QString>> rows{
        {0, QStringLiteral("烧录成功")},       {0, QStringLiteral("烧录成功，已验证")},
        {-3, QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开")},
        {-1, QStringLiteral("烧录失败，升级配置打开失败")}, {-11, QStringLiteral("烧录已取消")},
        {-13, QStringLiteral("升级后未找到收纳盒")}, {-5, QStringLiteral("旧文字")},
    };
    // Day and serial come from one digit: i = 4 gives 2026-01-05, SN-5 and -11. With SN-9 fixed on
    // the 9th, the list has room for at most eight rows. arg with three strings fills the markers
    // in one pass, so a % in a message stays as it is; an apostrophe would end the SQL string.
    for (int i = 0; i < rows.size(); ++i)
        statements << QStringLiteral("INSERT INTO burns (started_at, serial, station, result, message)"
                                     " VALUES ('2026-01-0%1T00:00:00.000Z', 'SN-%1', 'S1', %2, '%3')")
                          .arg(QString::number(i + 1), QString::number(rows.at(i).first),
                               rows.at(i).second);
    statements << QStringLiteral("INSERT INTO burns (started_at, serial, station) VALUES"
                                 " ('2026-01-09T00:00:00.000Z', 'SN-9', 'S1')");
    QVERIFY2(backend.exec(statements), qPrintable(backend.error()));
    HistorySummary summary;
    const HistoryStatus opened = summarize_history(backend.settings(), HistoryFilter(), summary);
    QVERIFY2(opened.ok, qPrintable(opened.detail));

    // As a reader sees them (oldest first).
    QByteArray out;
    QCOMPARE(cli(backend, {"history", "--json"}, &out), 0);
    QStringList reasons, messages;
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.isEmpty())
            continue;
        // The command line lists the newest burn first, so prepending turns the lists back into
        // the order of insertion. Null is written out as a word to keep it apart from an empty
        // text.
        reasons.prepend(row.value("reason").isNull() ? QStringLiteral("null")
                                                     : row.value("reason").toString());
        messages.prepend(row.value("message").toString());
    }
    // Both first rows have code 0, and only their message separates ok from verified. -1, -11 and
    // -13 name one reason each; -3 and -5 do not, and the last row has no result to go by. The
    // inner parentheses keep the macro from splitting the braces at their commas.
    QCOMPARE(reasons, (QStringList{"ok", "verified", "null", "config_unreadable", "cancelled",
                                   "not_back", "null", "null"}));
    QCOMPARE(messages.value(6), QStringLiteral("旧文字"));
    // Failures whose reason is not known count under none.
    QCOMPARE(summary.reasons.size(), 3);
}

void TestHistoryReasons::counts_by_reason_are_those_of_the_rows()
{
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));
    // Changed after the counts: a reason moves with its row.
    QVERIFY2(backend.exec({QStringLiteral("UPDATE burns SET reason = 'ack_timeout' WHERE serial = 'SN-2'")}),
             qPrintable(backend.error()));

    // The expected figures come from a GROUP BY of their own, not from the code under test. Moving
    // SN-2 from hung_up to ack_timeout gives ack_timeout 2, and hung_up, chip_no_reply and
    // return_unclear 1 each. Codes 0, 1 and -11 are left out as no failures.
    std::map<QString, qint64> expected;
    for (const QVariantMap &row : backend.select(
             QStringLiteral("SELECT reason, COUNT(*) AS n FROM burns"
                            " WHERE result NOT IN (0, 1, -11) GROUP BY reason")))
        expected[row.value("reason").toString()] = row.value("n").toLongLong();
    QCOMPARE(expected.size(), size_t(4));
    QCOMPARE(expected["ack_timeout"], qint64(2));

    // From the counts (the whole history) and from the rows (a station).
    for (const QStringList &filter : {QStringList(), QStringList{"--since", "2026-01-01"},
                                      QStringList{"--model", "7K30A"}}) {
        QByteArray out;
        QCOMPARE(cli(backend, QStringList{"history", "--summary", "--by", "reason", "--json"} + filter,
                     &out),
                 0);
        const QJsonObject summary = QJsonDocument::fromJson(out.trimmed()).object();
        std::map<QString, qint64> counted;
        for (const QJsonValue &reason : summary.value("reasons").toArray())
            counted[reason.toObject().value("reason").toString()] =
                reason.toObject().value("failures").toInt();
        QCOMPARE(counted, expected);

        QCOMPARE(cli(backend, QStringList{"history", "--summary", "--by", "reason"} + filter, &out), 0);
        QVERIFY2(out.contains("2  ack_timeout  "), out.constData());
        QVERIFY2(out.contains("1  chip_no_reply  "), out.constData());
    }
    // Counts and rows agree figure for figure.
    HistorySummary counted, read;
    QVERIFY(summarize_history(backend.settings(), HistoryFilter(), counted).ok);
    QVERIFY(summarize_history(backend.settings(), HistoryFilter(), read, HistorySummarySource::Rows).ok);
    QCOMPARE(figures(counted), figures(read));
}

void TestHistoryReasons::csv_keys_outcomes_and_offsets_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("start"); // of the cancelled burn, local with its offset
    // The cancelled burn starts at 07:37:56.288 UTC. Shanghai is 8 hours ahead, which gives
    // 15:37:56+08:00; New York in December is 5 hours behind, which gives 02:37:56-05:00. The
    // milliseconds are dropped.
    for (const QString &name : HistoryBackend::names()) {
        QTest::addRow("%s Shanghai", qPrintable(name))
            << name << QByteArray("Asia/Shanghai") << QStringLiteral("2026-12-18T15:37:56+08:00");
        QTest::addRow("%s New York", qPrintable(name))
            << name << QByteArray("America/New_York") << QStringLiteral("2026-12-18T02:37:56-05:00");
    }
}

void TestHistoryReasons::csv_keys_outcomes_and_offsets()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, start);
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));

    // TZ is put back before the first check on the run, because a failing QCOMPARE leaves the
    // function at once and later tests would start in this zone. That is why the exit code is kept
    // and compared only afterwards.
    const QByteArray zone_before = qgetenv("TZ");
    qputenv("TZ", zone); // the command line's clock
    QByteArray out;
    const int code = cli(backend, {"history", "--csv", "-", "--csv-keys"}, &out, &error);
    qputenv("TZ", zone_before);
    QCOMPARE(code, 0);
    // To standard output, and no file named "-".
    QVERIFY(!QFileInfo::exists(QDir(backend.folder()).filePath(QStringLiteral("-"))));
    QVERIFY(out.startsWith("\xEF\xBB\xBF"));
    const QStringList lines =
        QString::fromUtf8(out.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), fixture().size() + 1);
    const QStringList header = lines.at(0).split(QLatin1Char(','));
    for (const QString &key : header)
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9_]+$")).match(key).hasMatch(),
                 qPrintable(lines.at(0)));
    for (const char *key : {"started_at", "result", "reason", "code", "outcome"})
        QVERIFY2(header.contains(QLatin1String(key)), key);

    std::map<QString, QStringList> by_serial;
    for (const QString &line : lines.mid(1)) {
        // A plain split is enough as long as no cell holds a comma or a line break; the size check
        // fails the test if a fixture text ever brings one in.
        const QStringList cells = line.split(QLatin1Char(','));
        QCOMPARE(cells.size(), header.size());
        // A later row replaces an earlier one with the same serial, so the lookups below keep to
        // SN-2, SN-4 and SN-5, which have a single row each.
        by_serial[cells.at(header.indexOf(QStringLiteral("serial")))] = cells;
    }
    const auto cell = [&](const char *serial, const char *key) {
        return by_serial[QLatin1String(serial)].value(header.indexOf(QLatin1String(key)));
    };
    QCOMPARE(cell("SN-4", "started_at"), start);
    QCOMPARE(cell("SN-4", "result"), QStringLiteral("cancelled"));
    QCOMPARE(cell("SN-4", "outcome"), QStringLiteral("cancelled"));
    QCOMPARE(cell("SN-4", "code"), QStringLiteral("-11"));
    QCOMPARE(cell("SN-2", "result"), QStringLiteral("failed"));
    QCOMPARE(cell("SN-2", "reason"), QStringLiteral("hung_up"));
    QCOMPARE(cell("SN-5", "outcome"), QStringLiteral("current"));

    // A file, with the interface's names: the outcome is a key there too.
    const QString path = backend.file_path(QStringLiteral("history.csv"));
    QCOMPARE(cli(backend, {"history", "--csv", path}), 0);
    const QString named = QString::fromUtf8(test_files::read(path));
    QVERIFY2(named.contains(QStringLiteral(",代码,")), qPrintable(named.left(300)));
    // Without --csv-keys the header is in the interface's language, yet the outcome cell is still
    // the key. It is the last column, right after the code, hence the line end in the pattern.
    QVERIFY2(named.contains(QStringLiteral(",-11,cancelled\r\n")), qPrintable(named));
}

void TestHistoryReasons::any_first_day_gives_the_whole_history_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QByteArray>("zone");
    // Chatham is 12:45 ahead of UTC in winter and 13:45 in summer, so its days begin at a quarter
    // past an hour of UTC, not on the hour.
    for (const QString &name : HistoryBackend::names())
        for (const char *zone : {"UTC", "Europe/Berlin", "Pacific/Chatham"})
            QTest::addRow("%s %s", qPrintable(name), zone) << name << QByteArray(zone);
}

void TestHistoryReasons::any_first_day_gives_the_whole_history()
{
    QFETCH(QByteArray, zone);
    OPEN_BACKEND(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));

    set_zone(zone);
    // No fixture row is older than 2026, so each range below holds all of them and has to give
    // exactly these figures. The check for more than zero keeps two empty summaries from passing
    // as equal.
    HistorySummary whole;
    QVERIFY(summarize_history(backend.settings(), HistoryFilter(), whole).ok);
    QCOMPARE(whole.burns, qint64(fixture().size()));
    QVERIFY(whole.cases > 0 && whole.final_good > 0);
    for (const QDate &since : {QDate(1, 1, 1), QDate(1900, 1, 1), QDate(1969, 12, 31),
                               QDate(1970, 1, 1)}) {
        for (const QDate &until : {QDate(), QDate(9999, 12, 31)}) {
            HistoryFilter filter;
            filter.from = since;
            filter.to = until;
            const QByteArray where = zone + ' ' + since.toString(Qt::ISODate).toLatin1();
            HistorySummary summary;
            HistoryStatus status = summarize_history(backend.settings(), filter, summary);
            QVERIFY2(status.ok, qPrintable(status.detail));
            if (figures(summary) != figures(whole)) {
                QTextStream(stderr) << "range:\n" << figures(summary) << "whole:\n" << figures(whole);
                QFAIL(where.constData());
            }
            HistoryModel list(backend.settings(), nullptr);
            status = list.select(filter);
            QVERIFY2(status.ok, qPrintable(status.detail));
            QVERIFY2(list.matching_rows() == whole.burns, where.constData());
        }
    }
    // The command line, its clock the same.
    QByteArray out;
    QCOMPARE(cli(backend, {"history", "--summary", "--json", "--since", "0001-01-01"}, &out), 0);
    set_zone("UTC");
    QCOMPARE(QJsonDocument::fromJson(out.trimmed()).object().value("burns").toInt(),
             fixture().size());
}

void TestHistoryReasons::counts_before_1970_are_those_of_the_rows_data()
{
    any_first_day_gives_the_whole_history_data();
}

// Burns long ago, some in the slot just before 1970, others the first and
// the last there can be: the counts' figures are the rows' for every range.
void TestHistoryReasons::counts_before_1970_are_those_of_the_rows()
{
    QFETCH(QByteArray, zone);
    OPEN_BACKEND(backend);
    QString error;
    // Which local day a burn belongs to depends on the zone: SN-B's burn at 23:50 UTC on 31
    // December 1969 is 00:50 on 1 January 1970 in Berlin, so a range from 1970 on takes it there
    // but not in UTC. The totals differ accordingly, and the test compares two readings of the
    // same range instead of fixed numbers. SN-B also has burns on both sides of 1970, where a time
    // counted from that year changes sign.
    QList<BurnRecord> old{
        burned("SN-OLD", "0001-01-01T00:00:00.000Z", -3, burn_reason::ack_timeout),
        burned("SN-OLD", "0001-01-02T12:00:00.000Z", 0, burn_reason::ok),
        burned("SN-A", "1899-12-31T23:50:00.000Z", -3, burn_reason::hung_up),
        burned("SN-A", "1900-01-01T00:10:00.000Z", 0, burn_reason::ok),
        burned("SN-B", "1969-12-31T23:50:00.000Z", -5, burn_reason::chip_no_reply),
        burned("SN-B", "1969-12-31T23:59:59.999Z", 0, burn_reason::ok),
        burned("SN-B", "1970-01-01T00:00:00.000Z", -3, burn_reason::hung_up),
        burned("SN-C", "1969-12-31T23:44:00.000Z", 0, burn_reason::ok),
        burned("SN-D", "9999-12-31T23:59:59.999Z", -3, burn_reason::ack_timeout),
    };
    QVERIFY2(insert_history_rows(backend.settings(), old + fixture(), error), qPrintable(error));

    set_zone(zone);
    // An invalid QDate leaves that end of the range open. Of the 24 pairs only 1 January 1970 to
    // 31 December 1969 runs backwards and is skipped, which leaves 23 ranges for each zone and
    // database.
    for (const QDate &since : {QDate(), QDate(1, 1, 1), QDate(1, 1, 2), QDate(1900, 1, 1),
                               QDate(1969, 12, 31), QDate(1970, 1, 1)}) {
        for (const QDate &until : {QDate(), QDate(1969, 12, 31), QDate(1970, 1, 1),
                                   QDate(9999, 12, 31)}) {
            if (since.isValid() && until.isValid() && until < since)
                continue;
            HistoryFilter filter;
            filter.from = since;
            filter.to = until;
            const QByteArray where = zone + ' ' + since.toString(Qt::ISODate).toLatin1() + ' '
                                     + until.toString(Qt::ISODate).toLatin1();
            HistorySummary counted, read;
            QVERIFY(summarize_history(backend.settings(), filter, counted).ok);
            QVERIFY(summarize_history(backend.settings(), filter, read, HistorySummarySource::Rows).ok);
            if (figures(counted) != figures(read)) {
                QTextStream(stderr) << "counts:\n" << figures(counted) << "rows:\n" << figures(read);
                QFAIL(where.constData());
            }
            HistoryModel list(backend.settings(), nullptr);
            QVERIFY(list.select(filter).ok);
            QVERIFY2(list.matching_rows() == read.burns, where.constData());
        }
    }
    HistorySummary all;
    QVERIFY(summarize_history(backend.settings(), HistoryFilter(), all).ok);
    set_zone("UTC");
    QCOMPARE(all.burns, qint64(old.size() + fixture().size()));
}

// The station name line%3-st%1 holds two pieces that look like markers. If a line were built by
// filling in the name first and the other values after it, a count or a yield could land inside
// the name; it has to come out whole.
void TestHistoryReasons::a_percent_sign_in_a_name_stays_itself()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));
    QByteArray out;
    QCOMPARE(cli(backend, {"history", "--summary", "--by", "station"}, &out), 0);
    const QString text = QString::fromUtf8(out);
    // Two burns, one good: yield 50.0%, the median of one success 41.0 s.
    QVERIFY2(text.contains(QStringLiteral("line%3-st%1  烧录 2  良率 50.0%  用时中位数 41.0 秒")),
             qPrintable(text));
}

void TestHistoryReasons::journal_lines_that_are_no_entry_are_set_aside()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    HistoryJournal journal(folder.path());
    const QJsonObject first{{"op", "begin"}, {"row", QJsonObject{{"serial", "SN-1"}}}};
    const QJsonObject second{{"op", "begin"}, {"row", QJsonObject{{"serial", "SN-2"}}}};
    const QByteArray garbage = "this is no JSON\n";
    const QByteArray torn = "{\"op\":\"begin\",\"row\":{\"seri";
    QVERIFY(journal.append({first}).ok);
    QVERIFY(test_files::write(journal.path(), test_files::read(journal.path()) + garbage + torn));
    // The torn line is closed before the next entry: neither merges with it.
    QVERIFY(journal.append({second}).ok);
    // Lines are counted, not valid entries: first, garbage, torn and second make 4. Had the torn
    // line not been closed, second would hang on to it and the count would be 3.
    QCOMPARE(journal.entry_count(), 4);

    QList<QJsonObject> applied;
    // The callback takes the place of the database: it collects the batches and returns a default
    // status, which counts as success, so the journal treats what it passed on as written.
    const HistoryJournal::Replayed replayed = journal.replay(
        [&applied](const QList<QJsonObject> &batch, QHash<int, QString> *) {
            applied += batch;
            return HistoryStatus();
        },
        {});
    QVERIFY2(replayed.status.ok, qPrintable(replayed.status.detail));
    QCOMPARE(applied, (QList<QJsonObject>{first, second}));
    QCOMPARE(replayed.written, 2);
    QCOMPARE(replayed.rejected, 2);
    // Rejected lines are kept byte for byte and in order; the one addition is the line end that
    // append put after the torn entry.
    QCOMPARE(test_files::read(journal.rejected_path()), garbage + torn + '\n');
    QVERIFY(!journal.has_entries());
}

void TestHistoryReasons::no_history_yet_gives_zero_figures()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString ini = QDir(folder.path()).filePath(QStringLiteral("upgrader.ini"));
    QVERIFY(test_files::write(ini, "[history]\ndatabase=" + QDir(folder.path()).filePath("none.db").toUtf8() + "\n"));
    CliRun run(folder.path());
    const QStringList common{"--settings", ini, "--log", QDir(folder.path()).filePath("cli.log")};
    QCOMPARE(run.run(QStringList{"history", "--summary", "--json"} + common), 0);
    const QJsonObject summary = QJsonDocument::fromJson(run.standard_output().trimmed()).object();
    // toInt(-1) gives -1 for a missing field, so 0 here means that the figure is really present.
    QCOMPARE(summary.value("burns").toInt(-1), 0);
    QCOMPARE(summary.value("cases").toInt(-1), 0);
    QVERIFY(summary.value("reasons").isArray());
    QVERIFY(!QFileInfo::exists(QDir(folder.path()).filePath("none.db")));
    // The plain form says there is none.
    QCOMPARE(run.run(QStringList{"history", "--summary"} + common), 0);
    QVERIFY2(run.standard_error().contains(QStringLiteral("还没有烧录记录")),
             qPrintable(run.standard_error()));
    // --by is for a summary.
    QCOMPARE(run.run(QStringList{"history", "--by", "reason"} + common), 2);
}

QTEST_GUILESS_MAIN(TestHistoryReasons)
#include "tst_history_reasons.moc"
