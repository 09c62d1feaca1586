#ifndef HISTORYSUMMARY_H
#define HISTORYSUMMARY_H

#include <QDate>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <map>

// The figures of a production run: burns by outcome, the cases' yields, and
// the same per day, per failure message, per failure reason and per station.
//
// Outcomes: success (0), current (1: the case was current, nothing burned),
// cancelled (-11), interrupted (no result: the burn never ended) and failure
// (any other code). Yields are over the cases that were burned: rows whose
// result is "current" take no part in them, and rows without a serial
// number cannot be told apart as cases and are left out of them too. A
// case's first burn decides the first-pass yield, its last one the final
// yield; an interrupted or cancelled burn counts as not good.
struct HistorySummary
{
    struct Day
    {
        QDate day; // local calendar day
        qint64 successes = 0, failures = 0;
    };
    struct Message
    {
        QString message; // as stored, the tool's own text
        qint64 failures = 0;
    };
    struct Reason
    {
        QString reason; // a burn_reason key; empty: not known (a burn written before keys were kept)
        qint64 failures = 0;
    };
    struct Station
    {
        QString station;
        qint64 burns = 0, successes = 0, burned = 0; // burned: all but "current"
        double median_seconds = 0;                   // of its successful burns, timed to 0.1 s
        double yield() const { return burned > 0 ? double(successes) / burned : 0; }
    };

    qint64 burns = 0, successes = 0, failures = 0, interrupted = 0, cancelled = 0, current = 0;
    qint64 cases = 0, first_pass_good = 0, final_good = 0;
    QVector<Day> days;         // oldest first, only days with burns
    QVector<Message> messages; // most failures first
    QVector<Reason> reasons;   // most failures first
    QVector<Station> stations; // by name

    double first_pass_yield() const { return cases > 0 ? double(first_pass_good) / cases : 0; }
    double final_yield() const { return cases > 0 ? double(final_good) / cases : 0; }

    QJsonObject to_json() const;
};
Q_DECLARE_METATYPE(HistorySummary)

// The median of successes' times, in seconds, from how many took each
// time in tenths of a second: the middle one or two. 0 when there are none.
double history_median_seconds(const std::map<qint64, qint64> &tenths);

#endif // HISTORYSUMMARY_H
