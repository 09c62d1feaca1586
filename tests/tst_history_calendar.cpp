// The history's calendar on clocks that skip or repeat an hour (Berlin),
// skip or repeat midnight itself (Beirut, Havana), stand 12:45 or 13:45 from
// UTC (Chatham), before 1970, and at the ends of the stored years; and the
// markers of the counts, which no real slot may equal.
#include "history/historycalendar.h"
#include "history/historysql.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <time.h>

using namespace history_calendar;

namespace {

// The process's clock, as the user's machine has it.
void set_zone(const QByteArray &zone)
{
    // Setting the variable alone is not enough: the C library may go on using the zone it read
    // earlier until tzset() makes it read TZ again. The change holds for the whole process, so it
    // outlives the test that made it.
    qputenv("TZ", zone);
    tzset();
}

// Seconds since 1970, negative before it. The texts passed here end in Z; without it Qt would read
// them as local time, and the result would depend on the zone set at that moment.
qint64 at(const char *iso)
{
    const QDateTime time = QDateTime::fromString(QLatin1String(iso), Qt::ISODate);
    return time.toSecsSinceEpoch();
}

// Reads four-digit years only, which is why the day after the stored years is built as
// QDate(10000, 1, 1) instead.
QDate day(const char *iso)
{
    return QDate::fromString(QLatin1String(iso), Qt::ISODate);
}

} // namespace

// Each _data slot fills a table, and the slot of the same name runs once for each row. Tests with
// a zone column must call set_zone() before they ask the calendar anything; the others count on
// the UTC that the fixtures leave behind.
class TestHistoryCalendar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { set_zone("UTC"); }
    // QtTest calls this after each row, also after a failed one, where QCOMPARE has returned early
    // from the test. Restoring UTC here rather than in the tests keeps one row's zone from
    // reaching the next.
    void cleanup() { set_zone("UTC"); }

    void local_day_data();
    void local_day();
    void day_start_data();
    void day_start();
    void day_range_data();
    void day_range();
    void quarter_hours_data();
    void quarter_hours();
    void utc_days_and_months_data();
    void utc_days_and_months();
    void range_on_slots_data();
    void range_on_slots();
    void markers_never_a_slot_data();
    void markers_never_a_slot();
    void markers_are_the_counts_markers();
};

void TestHistoryCalendar::local_day_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("instant");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("UTC midnight") << QByteArray("UTC") << at("2026-12-01T00:00:00Z") << day("2026-12-01");
    QTest::newRow("UTC before 1970") << QByteArray("UTC") << at("1969-12-31T23:59:59Z") << day("1969-12-31");
    QTest::newRow("UTC first stored") << QByteArray("UTC") << first_stored_second << day("0001-01-01");
    // end_stored_second is exclusive, so the last instant that can be stored is one second before
    // it.
    QTest::newRow("UTC last stored") << QByteArray("UTC") << end_stored_second - 1 << day("9999-12-31");
    // 23:00Z plus one hour is midnight in Berlin: the instant is negative, yet its local day is
    // already in 1970.
    QTest::newRow("Berlin 1969 is 1970") << QByteArray("Europe/Berlin") << at("1969-12-31T23:00:00Z") << day("1970-01-01");
    QTest::newRow("Berlin before the gap") << QByteArray("Europe/Berlin") << at("2026-03-29T00:59:59Z") << day("2026-03-29");
    // 00:30Z is 02:30 summer time, and 02:30 comes again an hour later at 01:30Z in winter time.
    // Both belong to the same day.
    QTest::newRow("Berlin in the overlap") << QByteArray("Europe/Berlin") << at("2026-10-25T00:30:00Z") << day("2026-10-25");
    QTest::newRow("Berlin last of a day") << QByteArray("Europe/Berlin") << at("2026-10-24T21:59:59Z") << day("2026-10-24");
    // 10:15Z plus 13:45 is exactly 24:00, so the new year has begun; the next row, one second
    // earlier, is still in the old one.
    QTest::newRow("Chatham +13:45") << QByteArray("Pacific/Chatham") << at("2026-12-31T10:15:00Z") << day("2027-01-01");
    QTest::newRow("Chatham +13:45 before") << QByteArray("Pacific/Chatham") << at("2026-12-31T10:14:59Z") << day("2026-12-31");
    // July is winter in Chatham, with an offset of 12:45: 11:15Z plus 12:45 is again exactly
    // midnight.
    QTest::newRow("Chatham +12:45") << QByteArray("Pacific/Chatham") << at("2026-07-09T11:15:00Z") << day("2026-07-10");
    QTest::newRow("Chatham 1969") << QByteArray("Pacific/Chatham") << at("1969-12-31T11:14:59Z") << day("1969-12-31");
}

void TestHistoryCalendar::local_day()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, instant);
    QFETCH(QDate, expected);
    set_zone(zone);
    QCOMPARE(history_local_day(instant), expected);
}

void TestHistoryCalendar::day_start_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("local_day");
    QTest::addColumn<QString>("expected"); // empty: no stored time reaches the day's start; "*": one does
    QTest::newRow("UTC") << QByteArray("UTC") << day("2026-12-01") << "2026-12-01T00:00:00Z";
    QTest::newRow("UTC 1969") << QByteArray("UTC") << day("1969-12-31") << "1969-12-31T00:00:00Z";
    QTest::newRow("UTC 0001-01-01") << QByteArray("UTC") << day("0001-01-01") << "0001-01-01T00:00:00Z";
    QTest::newRow("UTC 9999-12-31") << QByteArray("UTC") << day("9999-12-31") << "9999-12-31T00:00:00Z";
    // The first day past the stored years: in UTC it would start at end_stored_second, which is
    // itself no stored time.
    QTest::newRow("UTC after 9999") << QByteArray("UTC") << QDate(10000, 1, 1) << "";
    // Berlin is east of UTC, so this day begins there before 0001-01-01T00:00:00Z, the first
    // stored second.
    QTest::newRow("Berlin 0001-01-01") << QByteArray("Europe/Berlin") << day("0001-01-01") << "";
    // "*": it has a start, but where depends on the Qt version: Qt 5 counts
    // far-off years at the zone's standard offset (23:00Z), Qt 6 at its local
    // mean time (+0:53:28).
    QTest::newRow("Berlin 0001-01-02") << QByteArray("Europe/Berlin") << day("0001-01-02") << "*";
    // This day lasts 23 hours, from 23:00Z to the 22:00Z of the next row. Adding 24 hours to a
    // day's start would therefore miss the following one.
    QTest::newRow("Berlin gap day") << QByteArray("Europe/Berlin") << day("2026-03-29") << "2026-03-28T23:00:00Z";
    QTest::newRow("Berlin after the gap") << QByteArray("Europe/Berlin") << day("2026-03-30") << "2026-03-29T22:00:00Z";
    // The opposite case: from 22:00Z to 23:00Z on the next date is 25 hours.
    QTest::newRow("Berlin overlap day") << QByteArray("Europe/Berlin") << day("2026-10-25") << "2026-10-24T22:00:00Z";
    QTest::newRow("Berlin after the overlap") << QByteArray("Europe/Berlin") << day("2026-10-26") << "2026-10-25T23:00:00Z";
    // Berlin kept no summer time in 1969, so even a July day starts at 23:00Z and not at 22:00Z.
    QTest::newRow("Berlin 1969") << QByteArray("Europe/Berlin") << day("1969-07-20") << "1969-07-19T23:00:00Z";
    // At 22:00Z the clock goes from 23:59:59 straight to 01:00, so the day starts at 01:00 local
    // time and has no 00:00 at all.
    QTest::newRow("Beirut skips midnight") << QByteArray("Asia/Beirut") << day("2026-03-29") << "2026-03-28T22:00:00Z";
    // Midnight comes twice, at 04:00Z and again at 05:00Z when the clock goes back from 01:00. The
    // first one is the day's start.
    QTest::newRow("Havana repeats midnight") << QByteArray("America/Havana") << day("2026-11-01") << "2026-11-01T04:00:00Z";
    QTest::newRow("Chatham +13:45") << QByteArray("Pacific/Chatham") << day("2026-12-25") << "2026-12-24T10:15:00Z";
    QTest::newRow("Chatham +12:45") << QByteArray("Pacific/Chatham") << day("2026-07-10") << "2026-07-09T11:15:00Z";
    QTest::newRow("Chatham 1969") << QByteArray("Pacific/Chatham") << day("1969-12-31") << "1969-12-30T11:15:00Z";
    QTest::newRow("Chatham 0001-01-01") << QByteArray("Pacific/Chatham") << day("0001-01-01") << "";
}

void TestHistoryCalendar::day_start()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, local_day);
    QFETCH(QString, expected);
    set_zone(zone);
    // history_day_has_start() and history_local_midnight() must agree: a day without a start gives
    // an invalid time, never a substitute.
    QCOMPARE(history_day_has_start(local_day), !expected.isEmpty());
    const QDateTime start = history_local_midnight(local_day);
    QCOMPARE(start.isValid(), !expected.isEmpty());
    if (expected.isEmpty())
        return;
    if (expected != QLatin1String("*"))
        QCOMPARE(start.toSecsSinceEpoch(), at(qPrintable(expected)));
    // Its first instant: the one before it is on an earlier day.
    QCOMPARE(history_local_day(start.toSecsSinceEpoch()), local_day);
    // This catches a start taken too late: for Havana, 05:00Z would fail here, because 04:59:59Z
    // is already on November 1. For 0001-01-01 in UTC it asks about a second before the stored
    // years, which must still get an earlier day.
    QVERIFY(history_local_day(start.toSecsSinceEpoch() - 1) < local_day);
}

// A range runs from start up to but not including end, while the day given as "to" is included. A
// null date leaves its side open, and that side then takes the limit of the stored years.
void TestHistoryCalendar::day_range_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("open_start");
    QTest::addColumn<bool>("open_end");
    for (const char *zone : {"UTC", "Europe/Berlin", "Pacific/Chatham"})
        QTest::addRow("%s open", zone) << QByteArray(zone) << QDate() << QDate()
                                       << first_stored_second << end_stored_second << true << true;
    // The start is a real one, as 0001-01-01 begins exactly at the first stored second. The end
    // counts as open, because no stored time lies on the day after 9999-12-31.
    QTest::newRow("UTC stored years") << QByteArray("UTC") << day("0001-01-01") << day("9999-12-31")
                                      << first_stored_second << end_stored_second << false << true;
    // East of UTC 0001-01-01 has no start, so that side opens too. The end stays at
    // end_stored_second, which keeps the last UTC hours in the range although local clocks already
    // show the year 10000.
    for (const char *zone : {"Europe/Berlin", "Pacific/Chatham"})
        QTest::addRow("%s stored years", zone)
            << QByteArray(zone) << day("0001-01-01") << day("9999-12-31") << first_stored_second
            << end_stored_second << true << true;
    // A start of 0 is an ordinary bound and must not be taken for a missing one; only open_start
    // tells the two apart.
    QTest::newRow("UTC 1970 to the end") << QByteArray("UTC") << day("1970-01-01") << QDate()
                                         << qint64(0) << end_stored_second << false << true;
    QTest::newRow("Berlin 1969-12-31")
        << QByteArray("Europe/Berlin") << day("1969-12-31") << day("1969-12-31")
        << at("1969-12-30T23:00:00Z") << at("1969-12-31T23:00:00Z") << false << false;
    QTest::newRow("Berlin gap day")
        << QByteArray("Europe/Berlin") << day("2026-03-29") << day("2026-03-29")
        << at("2026-03-28T23:00:00Z") << at("2026-03-29T22:00:00Z") << false << false;
    QTest::newRow("Chatham 1969-12-31")
        << QByteArray("Pacific/Chatham") << day("1969-12-31") << day("1969-12-31")
        << at("1969-12-30T11:15:00Z") << at("1969-12-31T11:15:00Z") << false << false;
    // December 31 starts in Chatham at 10:15Z on the 30th. Since that is a stored time, this end
    // is a real bound, unlike the end after 9999-12-31.
    QTest::newRow("Chatham up to 9999-12-30")
        << QByteArray("Pacific/Chatham") << QDate() << day("9999-12-30") << first_stored_second
        << at("9999-12-30T10:15:00Z") << true << false;
}

void TestHistoryCalendar::day_range()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    set_zone(zone);
    const HistoryDayRange range = history_day_range(from, to);
    QTEST(range.start, "start");
    QTEST(range.end, "end");
    QTEST(range.open_start, "open_start");
    QTEST(range.open_end, "open_end");
}

void TestHistoryCalendar::quarter_hours_data()
{
    QTest::addColumn<qint64>("instant");
    QTest::addColumn<qint64>("slot");
    QTest::addColumn<QDate>("utc_day"); // the day the slot counts on, in UTC
    QTest::newRow("epoch") << qint64(0) << qint64(0) << day("1970-01-01");
    QTest::newRow("last of slot 0") << qint64(899) << qint64(0) << day("1970-01-01");
    // Slots round down, not towards zero: -1 / 900 in C++ is 0, which would put the last second of
    // 1969 into the first slot of 1970.
    QTest::newRow("second before the epoch") << qint64(-1) << qint64(-1) << day("1969-12-31");
    QTest::newRow("first of slot -1") << qint64(-900) << qint64(-1) << day("1969-12-31");
    QTest::newRow("last of slot -2") << qint64(-901) << qint64(-2) << day("1969-12-31");
    // Plain division is exact here, since the first stored second is a midnight in UTC and so a
    // multiple of 900; rounding cannot matter.
    QTest::newRow("first stored") << first_stored_second << first_stored_second / slot_seconds
                                  << day("0001-01-01");
    QTest::newRow("last stored") << end_stored_second - 1 << end_stored_second / slot_seconds - 1
                                 << day("9999-12-31");
}

void TestHistoryCalendar::quarter_hours()
{
    QFETCH(qint64, instant);
    QFETCH(qint64, slot);
    QFETCH(QDate, utc_day);
    QCOMPARE(slot_of(instant), slot);
    QVERIFY(slot_start(slot) <= instant && instant < slot_start(slot + 1));
    // No zone is set in this test, so the local day is the UTC day.
    QCOMPARE(local_day_of_slot(slot), utc_day);
}

void TestHistoryCalendar::utc_days_and_months_data()
{
    // day_of rounds down to the day holding the instant, while day_from rounds up to the first day
    // starting at or after it. Months, counted from January 1970, follow the same pattern.
    QTest::addColumn<qint64>("instant");
    QTest::addColumn<qint64>("day_of");
    QTest::addColumn<qint64>("day_from");
    QTest::addColumn<qint64>("month");       // of day_of
    QTest::addColumn<qint64>("month_start"); // its first day
    QTest::addColumn<qint64>("month_from");  // of day_of
    QTest::newRow("epoch") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("last second of 1969") << qint64(-1) << qint64(-1) << qint64(0) << qint64(-1)
                                         << qint64(-31) << qint64(0);
    QTest::newRow("1969-12-01") << at("1969-12-01T00:00:00Z") << qint64(-31) << qint64(-31)
                                << qint64(-1) << qint64(-31) << qint64(-1);
    // Half a day past midnight moves day_from to -30. month_from stays at -1 because it is taken
    // from day_of, -31, which is the first of December.
    QTest::newRow("1969-12-01 noon") << at("1969-12-01T12:00:00Z") << qint64(-31) << qint64(-30)
                                     << qint64(-1) << qint64(-31) << qint64(-1);
    // February 15 is day 31 + 14 = 45, and one second past midnight makes day_from 46. Its month 1
    // starts on day 31, so the first month starting at or after day 45 is 2.
    QTest::newRow("1970-02-15") << at("1970-02-15T00:00:01Z") << qint64(45) << qint64(46)
                                << qint64(1) << qint64(31) << qint64(2);
    QTest::newRow("first stored") << first_stored_second << qint64(-719162) << qint64(-719162)
                                  << qint64(-23628) << qint64(-719162) << qint64(-23628);
    // December 9999 is month 8029 * 12 + 11 = 96359. Both rounded-up values fall just past the
    // stored years and must still come out right.
    QTest::newRow("last stored") << end_stored_second - 1 << qint64(2932896) << qint64(2932897)
                                 << qint64(96359) << qint64(2932866) << qint64(96360);
}

void TestHistoryCalendar::utc_days_and_months()
{
    QFETCH(qint64, instant);
    QFETCH(qint64, day_of);
    QTEST(utc_day_of(instant), "day_of");
    QTEST(utc_day_from(instant), "day_from");
    QVERIFY(utc_day_start(day_of) <= instant && instant < utc_day_start(day_of + 1));
    QTEST(month_of(day_of), "month");
    QTEST(first_day_of(month_of(day_of)), "month_start");
    QTEST(month_from(day_of), "month_from");
}

void TestHistoryCalendar::range_on_slots_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<bool>("on_slots");
    const QDate a = day("2026-12-01"), b = day("2026-12-05");
    // These offsets are whole quarter hours, even Kathmandu's 5:45, so local days begin on slot
    // boundaries.
    for (const char *zone : {"UTC", "Europe/Berlin", "Pacific/Chatham", "Asia/Kathmandu"}) {
        QTest::addRow("%s days", zone) << QByteArray(zone) << a << b << true;
        QTest::addRow("%s open", zone) << QByteArray(zone) << QDate() << QDate() << true;
        QTest::addRow("%s before 1970", zone) << QByteArray(zone) << day("1969-12-31") << day("1969-12-31") << true;
    }
    // A clock 7 minutes east of UTC: its days begin off the slots.
    QTest::newRow("made-up +0:07") << QByteArray("XXX-0:07") << a << b << false;
    // Both limits of an open range lie on slots, yet the answer is no: the days inside it still
    // begin at 23:53Z, between two slots.
    QTest::newRow("made-up +0:07 open") << QByteArray("XXX-0:07") << QDate() << QDate() << false;
}

void TestHistoryCalendar::range_on_slots()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    set_zone(zone);
    // The qualified name is needed, as range_on_slots alone would find this class's test slot. The
    // fixed instant keeps the result independent of the day the test runs.
    QTEST(history_calendar::range_on_slots(history_day_range(from, to), at("2026-12-18T12:00:00Z")),
          "on_slots");
}

void TestHistoryCalendar::markers_never_a_slot_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    for (const char *zone : {"UTC", "Europe/Berlin", "Pacific/Chatham"}) {
        QTest::addRow("%s open", zone) << QByteArray(zone) << QDate() << QDate();
        QTest::addRow("%s stored years", zone) << QByteArray(zone) << day("0001-01-02") << day("9999-12-30");
        QTest::addRow("%s around 1970", zone) << QByteArray(zone) << day("1969-12-31") << day("1970-01-01");
    }
}

// Every slot a range can ask for lies strictly between the markers of
// burn_case_links, and none is the marker of no slot at all.
void TestHistoryCalendar::markers_never_a_slot()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    set_zone(zone);
    const HistoryDayRange range = history_day_range(from, to);
    // The end is exclusive, so its own slot may lie one past the last stored one; it is checked as
    // well because it can serve as a bound.
    for (const qint64 slot : {slot_of(range.start), slot_of(range.end), slot_of(range.end - 1)}) {
        QVERIFY(slot > no_slot_before);
        QVERIFY(slot < no_slot_after);
        QVERIFY(slot != no_slot);
    }
    // With no_slot below the lower marker, a search from no_slot_before upwards can never meet it.
    QVERIFY(no_slot < no_slot_before);
}

// The markers here are the ones the schema writes into burn_case_links.
void TestHistoryCalendar::markers_are_the_counts_markers()
{
    history_sql_resources();
    for (const char *db : {"sqlite", "postgres"}) {
        QFile file(QStringLiteral(":/history/sql/%1/current.sql").arg(QLatin1String(db)));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QString text = QString::fromUtf8(file.readAll());
        // Written as numbers: -N below every slot, N (no minus) above.
        const QRegularExpression below(QStringLiteral("(?<![0-9])%1(?![0-9])").arg(no_slot_before));
        // The minus in the look-behind keeps a -N from passing for N, and the digit checks keep
        // the marker from matching inside a longer number.
        const QRegularExpression above(QStringLiteral("(?<![-0-9])%1(?![0-9])").arg(no_slot_after));
        QVERIFY2(text.contains(below), db);
        QVERIFY2(text.contains(above), db);
    }
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestHistoryCalendar)
#include "tst_history_calendar.moc"
