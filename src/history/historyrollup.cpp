#include "historyrollup.h"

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

constexpr qint64 slot_seconds = 15 * 60; // every zone's midnight falls on one
constexpr qint64 day_seconds = 24 * 60 * 60;
constexpr int no_result = -1000; // an interrupted burn's result in the counts (05_counts.sql)

// Outcomes per station, as burn_station_days keeps them: the counts a station's line needs.
enum Outcome { outcome_success = 0, outcome_current = 1, outcome_other = 2 };

// Division that rounds down, before 1970 too (C++ rounds towards zero).
qint64 floor_div(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return value % divisor != 0 && (value < 0) != (divisor < 0) ? quotient - 1 : quotient;
}

qint64 ceil_div(qint64 value, qint64 divisor)
{
    return -floor_div(-value, divisor);
}

// The range's ends in seconds since the epoch; an open end lies at the
// first or beyond the last stored time (0001-01-01 to 9999-12-31, UTC), on a
// UTC midnight, so that neither end has a partial day, and in years QDate
// counts as the stored texts do (it has no year 0).
constexpr qint64 open_start = -62135596800; // 0001-01-01T00:00:00Z
constexpr qint64 open_end = 253402300800;   // 10000-01-01T00:00:00Z

// UTC days and months since 1970 (burn_station_days, burn_station_months).
constexpr qint64 julian_day_1970 = 2440588;

qint64 month_of(qint64 day)
{
    const QDate date = QDate::fromJulianDay(julian_day_1970 + day);
    return (date.year() - 1970) * 12 + date.month() - 1;
}

qint64 first_day_of(qint64 month)
{
    const qint64 year = 1970 + floor_div(month, 12);
    return QDate(int(year), int(month - floor_div(month, 12) * 12) + 1, 1).toJulianDay()
           - julian_day_1970;
}

// The first month that begins on or after `day`.
qint64 month_from(qint64 day)
{
    const qint64 month = month_of(day);
    return first_day_of(month) == day ? month : month + 1;
}

qint64 range_start(const HistoryFilter &filter)
{
    return filter.from.isValid() && history_day_has_start(filter.from)
               ? history_local_midnight(filter.from).toSecsSinceEpoch()
               : open_start;
}

qint64 range_end(const HistoryFilter &filter)
{
    const QDate after = filter.to.addDays(1);
    return filter.to.isValid() && history_day_has_start(after)
               ? history_local_midnight(after).toSecsSinceEpoch()
               : open_end;
}

} // namespace

bool history_rollup_serves(const HistoryFilter &filter)
{
    if (!filter.serial.isEmpty() || !filter.model.isEmpty() || !filter.station.isEmpty()
        || filter.from_time.isValid() || filter.until_time.isValid())
        return false;
    // A slot counts on the local day it begins in: right only on a clock
    // whose days begin on slots (every zone there is; not a made-up one).
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return range_start(filter) % slot_seconds == 0 && range_end(filter) % slot_seconds == 0
           && QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime).offsetFromUtc() % slot_seconds == 0
           && history_local_midnight(history_local_day(now)).toSecsSinceEpoch() % slot_seconds == 0;
}

namespace {

struct StationCounts
{
    qint64 burns = 0, successes = 0, burned = 0;
    std::map<qint64, qint64> tenths; // of the successes
};

} // namespace

HistoryStatus summarize_from_rollup(QSqlDatabase &db, const HistoryFilter &filter,
                                    HistorySummary &summary)
{
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    const qint64 from = range_start(filter);
    const qint64 to = range_end(filter);
    const qint64 first_slot = floor_div(from, slot_seconds), end_slot = floor_div(to, slot_seconds);
    HistoryQueryRunner runner(db);
    QSqlQuery query;

    if (!runner.run(query,
                    history_sql(QStringLiteral("rollup_totals")), {first_slot, end_slot}))
        return runner.failed("totals");
    std::map<QDate, HistorySummary::Day> days;
    std::map<QDate, qint64> day_burns;
    std::map<QString, qint64> messages, reasons;
    // Each slot on the local day it begins in, whatever the offset was then.
    qint64 known_slot = -1;
    QDate known_day;
    while (query.next()) {
        const qint64 slot = query.value(0).toLongLong(), n = query.value(4).toLongLong();
        if (slot != known_slot) {
            known_slot = slot;
            known_day = history_local_day(slot * slot_seconds);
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
    for (const auto &message : messages)
        if (message.second > 0)
            summary.messages << HistorySummary::Message{message.first, message.second};
    for (const auto &reason : reasons)
        if (reason.second > 0)
            summary.reasons << HistorySummary::Reason{reason.first, reason.second};

    if (!runner.run(query,
                    history_sql(QStringLiteral("rollup_yields")),
                    {first_slot, end_slot, first_slot, end_slot}))
        return runner.failed("yields");
    while (query.next()) {
        const qint64 n = query.value(2).toLongLong();
        const bool is_good = query.value(1).toInt() == 1;
        if (query.value(0).toInt() == 0) {
            summary.cases += n;
            if (is_good)
                summary.first_pass_good += n;
        } else if (is_good) {
            summary.final_good += n;
        }
    }

    // Whole UTC days from their counts; the range's partial days from their rows.
    const qint64 first_day = ceil_div(from, day_seconds), end_day = floor_div(to, day_seconds);
    std::map<QString, StationCounts> stations;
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
    const auto add_days = [&](qint64 first, qint64 end) {
        if (first >= end)
            return true;
        if (!runner.run(query, history_sql(QStringLiteral("rollup_station_days")), {first, end}))
            return false;
        add_station_rows(query);
        return true;
    };
    QVariantList edges;
    if (first_day < end_day) {
        // Whole UTC months of a long range from their own counts, the days
        // around them from the days'.
        const qint64 first_month = month_from(first_day), end_month = month_of(end_day);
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
        const auto text = [](qint64 seconds) {
            return history_time_text(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
        };
        edges << text(from) << text(first_day * day_seconds) << text(end_day * day_seconds)
              << text(to);
    } else {
        edges << history_time_text(QDateTime::fromSecsSinceEpoch(from, Qt::UTC))
              << history_time_text(QDateTime::fromSecsSinceEpoch(to, Qt::UTC)) << QString()
              << QString();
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
