#ifndef HISTORYFILTER_H
#define HISTORYFILTER_H

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariantList>

// Which rows the history window shows. Texts match anywhere in the column,
// whatever their case; they only ever reach the database as bound values.
struct HistoryFilter
{
    // Failed: any code but 0 and 1 (a cancel, -11, too); Interrupted: no
    // result; Current: 1, the case was current and not burned.
    enum Result { All, Succeeded, Failed, Interrupted, Current };
    // Contains: any part, any case; Exact: the whole serial number, by its plain index.
    enum SerialMatch { Contains, Exact };

    QString serial, model;
    SerialMatch serial_match = Contains;
    QString station;       // exact; empty: every station
    Result result = All;
    QDate from, to;        // local calendar days, both included; a null date leaves that end open
    QDateTime from_time, until_time; // instants, from included, until excluded; null: open

    // " WHERE ..." with ? marks (empty when nothing is filtered); appends the
    // values to bind, in order. fts: the database has the trigram table
    // burns_fts (SQLite), which then narrows the texts' searches.
    QString where_clause(QVariantList &values, bool fts = false) const;
};

// The instant a local calendar day begins, as the date filters use it.
QDateTime history_local_midnight(const QDate &day);

// Seconds from UTC of the user's clock at the start of the filter's range
// (now when it has none): how a summary tells its days.
int history_day_offset(const HistoryFilter &filter);

#endif // HISTORYFILTER_H
