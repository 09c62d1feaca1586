#ifndef HISTORYCALENDAR_H
#define HISTORYCALENDAR_H

#include <QDate>
#include <QDateTime>

#include <limits>

// The history's calendar, in one place for the filter, the counts and the
// summary: instants are seconds since 1970-01-01T00:00:00Z, local days are
// the process's clock (TZ), and the counts the database keeps (schema step 5)
// go by 15-minute UTC slots, UTC days and UTC months, numbered from 1970
// (negative before it).

// The user's local calendar day of an instant: the day a burn counts on.
QDate history_local_day(qint64 seconds_since_epoch);

// The first instant of a local calendar day, as the date filters use it:
// its midnight, or its first instant that exists where the clock skipped
// midnight. Invalid for a day history_day_has_start() refuses.
QDateTime history_local_midnight(const QDate &day);
// False for days whose start no stored time can reach (after 9999-12-31):
// a range ending there is open at that end.
bool history_day_has_start(const QDate &day);

// Local days [from, to], both included, as instants [start, end). A null
// date, or one whose start no stored time reaches, leaves that end open: it
// then lies at the first or beyond the last stored time (0001-01-01 to
// 9999-12-31, UTC), on a UTC midnight, so that neither end has a partial day.
struct HistoryDayRange
{
    qint64 start = 0, end = 0;
    bool open_start = true, open_end = true;
};
HistoryDayRange history_day_range(const QDate &from, const QDate &to);

namespace history_calendar {

constexpr qint64 slot_seconds = 15 * 60; // every zone's midnight falls on one
constexpr qint64 day_seconds = 24 * 60 * 60;

// Stored times are four-digit years of UTC: from 0001-01-01T00:00:00Z to
// before 10000-01-01T00:00:00Z (QDate has no year 0, as the stored texts).
constexpr qint64 first_stored_second = -62135596800;
constexpr qint64 end_stored_second = 253402300800;

// The other slot burn_case_links keeps for a burn without an earlier
// (later) burn of its case: below (above) every slot (sql/*/05_counts.sql).
constexpr qint64 no_slot_before = -9000000000000000000;
constexpr qint64 no_slot_after = 9000000000000000000;
// No slot yet, where a loop remembers the last one it saw.
constexpr qint64 no_slot = std::numeric_limits<qint64>::min();

// Division that rounds down (up), before 1970 too: C++ rounds towards zero.
qint64 floor_div(qint64 value, qint64 divisor);
qint64 ceil_div(qint64 value, qint64 divisor);

// The slot an instant falls in, and the first instant of a slot.
qint64 slot_of(qint64 second);
qint64 slot_start(qint64 slot);
// The local day a slot counts on: the one it begins in.
QDate local_day_of_slot(qint64 slot);

// The UTC day an instant falls in; the first UTC day that begins at or
// after it; the first instant of a UTC day.
qint64 utc_day_of(qint64 second);
qint64 utc_day_from(qint64 second);
qint64 utc_day_start(qint64 day);

// The UTC month (months since 1970-01) of a UTC day; the first day of a
// month; the first month that begins on or after a day.
qint64 month_of(qint64 day);
qint64 first_day_of(qint64 month);
qint64 month_from(qint64 day);

// True when the counts by slot can answer range by local day: both ends on
// slots, and the clock's days (now) begin on slots (every zone there is;
// not a made-up one).
bool range_on_slots(const HistoryDayRange &range, qint64 now);

} // namespace history_calendar

#endif // HISTORYCALENDAR_H
