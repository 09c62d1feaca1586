/*
 * Builds a history summary from the database's running counts. A caller first asks
 * history_rollup_serves() and, on true, hands the same filter to summarize_from_rollup(), which
 * runs totals, yields and stations in that order and stops at the first failure. The three steps
 * share one query object and add to one HistorySummary, so the summary must come in empty, and it
 * is left partly filled after a failure. Totals and yields read 15-minute slots, while the
 * stations combine UTC months, UTC days and single burn rows.
 */
#include "historyrollup.h"

#include "historycalendar.h"
#include "historydatabase.h"
#include "historysql.h"
#include "historysummary.h"
#include "burnrecord.h"
#include "device/resultcodes.h"

#include <QDateTime>
#include <QSqlQuery>

#include <algorithm>
#include <map>

namespace {

using namespace history_calendar;

constexpr int no_result = -1000; // an interrupted burn's result in the counts (05_counts.sql)

// Outcomes per station, as burn_station_days keeps them: the counts a station's line needs.
enum Outcome { outcome_success = 0, outcome_current = 1, outcome_other = 2 };

// Sums over several result sets: months, days and the rows at the range's edges all add to the
// same station. burned leaves out the burns whose outcome is outcome_current.
struct StationCounts
{
    qint64 burns = 0, successes = 0, burned = 0;
    // Time in tenths of a second to number of burns: two successes of 12.3 s and one of 12.5 s
    // give {123: 2, 125: 1}. Such counts can be added across months and days, which medians
    // cannot.
    std::map<qint64, qint64> tenths; // of the successes
};

// Both the check and the summary take their range from here, so what was checked is what is read.
HistoryDayRange range_of(const HistoryFilter &filter)
{
    return history_day_range(filter.from, filter.to);
}

} // namespace

bool history_rollup_serves(const HistoryFilter &filter)
{
    if (!filter.serial.isEmpty() || !filter.model.isEmpty() || !filter.station.isEmpty()
        || filter.from_time.isValid() || filter.until_time.isValid())
        return false;
    return range_on_slots(range_of(filter), QDateTime::currentSecsSinceEpoch());
}

namespace {

// The totals, the days and the failures by message and reason from the
// counts by slot [first_slot, end_slot).
HistoryStatus add_totals(HistoryQueryRunner &runner, QSqlQuery &query, qint64 first_slot,
                         qint64 end_slot, HistorySummary &summary)
{
    if (!runner.run(query,
                    history_sql(QStringLiteral("rollup_totals")), {first_slot, end_slot}))
        return runner.failed("totals");
    std::map<QDate, HistorySummary::Day> days;
    // Counts each burn of the day, also the cancelled, interrupted and current ones that a Day has
    // no field for. A day with three cancelled burns is thus still listed, with zero successes and
    // failures.
    std::map<QDate, qint64> day_burns;
    std::map<QString, qint64> messages, reasons;
    // Each slot on the local day it begins in, whatever the offset was then.
    qint64 known_slot = no_slot;
    QDate known_day;
    while (query.next()) {
        const qint64 slot = query.value(0).toLongLong(), n = query.value(4).toLongLong();
        // The local day is worked out again only when the slot changes, as a slot has a row for
        // each result and message.
        if (slot != known_slot) {
            known_slot = slot;
            known_day = local_day_of_slot(slot);
        }
        const QDate day = known_day;
        const int result = query.value(1).toInt();
        HistorySummary::Day &counts = days[day];
        day_burns[day] += n;
        summary.burns += n;
        if (result == burn_ok) {
            summary.successes += n;
            counts.successes += n;
        } else if (result == no_result) {
            summary.interrupted += n;
        } else if (result == burn_cancelled) {
            summary.cancelled += n;
        } else if (result == burn_current) {
            summary.current += n;
        } else {
            // Every code not named above lands here, so a new result code counts as a failure
            // until it gets its own branch. Messages and reasons are gathered for these alone.
            summary.failures += n;
            counts.failures += n;
            messages[query.value(2).toString()] += n;
            reasons[query.value(3).toString()] += n;
        }
    }
    for (auto &day : days) {
        if (day_burns[day.first] <= 0)
            continue; // its rows were deleted
        day.second.day = day.first;
        summary.days << day.second;
    }
    // A count that has dropped to zero can leave its row behind; such texts are skipped. The lists
    // come out in the order of their text, not of their counts.
    for (const auto &message : messages)
        if (message.second > 0)
            summary.messages << HistorySummary::Message{message.first, message.second};
    for (const auto &reason : reasons)
        if (reason.second > 0)
            summary.reasons << HistorySummary::Reason{reason.first, reason.second};
    return {};
}

// The first-pass and final yields from the case links of [first_slot, end_slot).
HistoryStatus add_yields(HistoryQueryRunner &runner, QSqlQuery &query, qint64 first_slot,
                         qint64 end_slot, HistorySummary &summary)
{
    // The range is bound twice because the statement has two pairs of marks.
    if (!runner.run(query,
                    history_sql(QStringLiteral("rollup_yields")),
                    {first_slot, end_slot, first_slot, end_slot}))
        return runner.failed("yields");
    while (query.next()) {
        const qint64 n = query.value(2).toLongLong();
        const bool is_good = query.value(1).toInt() == 1;
        // Kind 0 is a case's first burn in the range, and the other kind its last. A case that
        // failed and then succeeded adds 1 to cases, nothing to first_pass_good and 1 to
        // final_good.
        if (query.value(0).toInt() == 0) {
            summary.cases += n;
            if (is_good)
                summary.first_pass_good += n;
        } else if (is_good) {
            summary.final_good += n;
        }
    }
    return {};
}

// The stations' lines of [from, to): whole UTC months and days from their
// counts, the range's partial UTC days from their rows.
HistoryStatus add_stations(HistoryQueryRunner &runner, QSqlQuery &query, bool postgres,
                           qint64 from, qint64 to, HistorySummary &summary)
{
    // The start goes up to a whole UTC day and the end down to one. At UTC+2 the local days 1 to 3
    // May run from 30 April 22:00 to 3 May 22:00 UTC: 1 and 2 May come from counts, the 2 hours
    // before and 22 hours after from rows.
    const qint64 first_day = utc_day_from(from), end_day = utc_day_of(to);
    std::map<QString, StationCounts> stations;
    // Months, days and edges return the same columns: station, outcome, tenths, count.
    const auto add_station_rows = [&](QSqlQuery &rows) {
        while (rows.next()) {
            StationCounts &counts = stations[rows.value(0).toString()];
            const int kind = rows.value(1).toInt();
            const qint64 n = rows.value(3).toLongLong();
            counts.burns += n;
            if (kind != outcome_current)
                counts.burned += n;
            if (kind == outcome_success) {
                counts.successes += n;
                counts.tenths[rows.value(2).toLongLong()] += n;
            }
        }
    };
    // An empty span succeeds without a query, so the callers need not check whether days are left
    // over beside the whole months.
    const auto add_days = [&](qint64 first, qint64 end) {
        if (first >= end)
            return true;
        if (!runner.run(query, history_sql(QStringLiteral("rollup_station_days")), {first, end}))
            return false;
        add_station_rows(query);
        return true;
    };
    const auto text = [](qint64 seconds) {
        return history_time_text(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
    };
    QVariantList edges;
    if (first_day < end_day) {
        // Whole UTC months of a long range from their own counts, the days
        // around them from the days'.
        const qint64 first_month = month_from(first_day), end_month = month_of(end_day);
        // From 10 January up to 20 April, February and March come from months, and 10 to 31
        // January and 1 to 19 April from days. The spans must not overlap, or burns would count
        // twice.
        if (first_month < end_month) {
            if (!runner.run(query, history_sql(QStringLiteral("rollup_station_months")),
                            {first_month, end_month}))
                return runner.failed("stations");
            add_station_rows(query);
            if (!add_days(first_day, first_day_of(first_month))
                || !add_days(first_day_of(end_month), end_day))
                return runner.failed("stations");
        } else if (!add_days(first_day, end_day)) {
            return runner.failed("stations");
        }
        edges << text(from) << text(utc_day_start(first_day)) << text(utc_day_start(end_day))
              << text(to);
    } else {
        // No whole UTC day fits, as with a single local day at UTC+2, so the whole range is read
        // from rows. The second pair fills the statement's remaining marks.
        edges << text(from) << text(to) << QString() << QString();
    }
    if (!runner.run(query,
                    history_sql(postgres ? QStringLiteral("postgres_rollup_station_edges")
                                         : QStringLiteral("sqlite_rollup_station_edges")),
                    edges))
        return runner.failed("stations");
    add_station_rows(query);
    for (const auto &station : stations) {
        if (station.second.burns <= 0)
            continue;
        HistorySummary::Station line;
        line.station = station.first;
        line.burns = station.second.burns;
        line.successes = station.second.successes;
        line.burned = station.second.burned;
        line.median_seconds = history_median_seconds(station.second.tenths);
        summary.stations << line;
    }
    return {};
}

} // namespace

HistoryStatus summarize_from_rollup(QSqlDatabase &db, const HistoryFilter &filter,
                                    HistorySummary &summary)
{
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    const HistoryDayRange range = range_of(filter);
    // Nothing is cut off here only because history_rollup_serves() has found both ends to lie on
    // slots.
    const qint64 first_slot = slot_of(range.start), end_slot = slot_of(range.end);
    HistoryQueryRunner runner(db);
    QSqlQuery query;
    HistoryStatus status = add_totals(runner, query, first_slot, end_slot, summary);
    if (status.ok)
        status = add_yields(runner, query, first_slot, end_slot, summary);
    if (status.ok)
        status = add_stations(runner, query, postgres, range.start, range.end, summary);
    return status;
}
