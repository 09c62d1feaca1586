#include "historycalendar.h"

namespace {

using namespace history_calendar;

// No clock is further than this from UTC.
constexpr qint64 widest_offset_seconds = 15 * 60 * 60;

// UTC days since 1970 as QDate's Julian days.
constexpr qint64 julian_day_1970 = 2440588;

bool in_stored_years(const QDate &day)
{
    return day.isValid() && day.year() >= 1 && day.year() <= 9999;
}

qint64 local_day_start(const QDate &day)
{
    // The first instant whose local day is `day` or later: local midnight,
    // or the first instant after it where that midnight does not exist (a
    // clock moved forward over it), the earlier one where it exists twice.
    // The local day never goes back by a whole day, so a search finds it.
    qint64 low = QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - widest_offset_seconds;
    qint64 high = low + 2 * widest_offset_seconds;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (history_local_day(middle) >= day)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

} // namespace

QDate history_local_day(qint64 seconds_since_epoch)
{
    return QDateTime::fromSecsSinceEpoch(seconds_since_epoch, Qt::LocalTime).date();
}

QDateTime history_local_midnight(const QDate &day)
{
    return history_day_has_start(day) ? QDateTime::fromSecsSinceEpoch(local_day_start(day), Qt::UTC)
                                      : QDateTime();
}

bool history_day_has_start(const QDate &day)
{
    // A day after 9999-12-31 begins after every stored time, and one whose
    // start is before 0001-01-01 UTC (0001-01-01 east of Greenwich) before
    // every one.
    return in_stored_years(day) && local_day_start(day) >= first_stored_second;
}

HistoryDayRange history_day_range(const QDate &from, const QDate &to)
{
    HistoryDayRange range;
    range.open_start = !(from.isValid() && history_day_has_start(from));
    range.start = range.open_start ? first_stored_second : local_day_start(from);
    const QDate after = to.addDays(1);
    range.open_end = !(to.isValid() && history_day_has_start(after));
    range.end = range.open_end ? end_stored_second : local_day_start(after);
    return range;
}

namespace history_calendar {

qint64 floor_div(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return value % divisor != 0 && (value < 0) != (divisor < 0) ? quotient - 1 : quotient;
}

qint64 ceil_div(qint64 value, qint64 divisor)
{
    return -floor_div(-value, divisor);
}

qint64 slot_of(qint64 second)
{
    return floor_div(second, slot_seconds);
}

qint64 slot_start(qint64 slot)
{
    return slot * slot_seconds;
}

QDate local_day_of_slot(qint64 slot)
{
    return history_local_day(slot_start(slot));
}

qint64 utc_day_of(qint64 second)
{
    return floor_div(second, day_seconds);
}

qint64 utc_day_from(qint64 second)
{
    return ceil_div(second, day_seconds);
}

qint64 utc_day_start(qint64 day)
{
    return day * day_seconds;
}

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

qint64 month_from(qint64 day)
{
    const qint64 month = month_of(day);
    return first_day_of(month) == day ? month : month + 1;
}

bool range_on_slots(const HistoryDayRange &range, qint64 now)
{
    // A slot counts on the local day it begins in: right only on a clock
    // whose days begin on slots.
    return range.start % slot_seconds == 0 && range.end % slot_seconds == 0
           && QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime).offsetFromUtc() % slot_seconds == 0
           && local_day_start(history_local_day(now)) % slot_seconds == 0;
}

} // namespace history_calendar
