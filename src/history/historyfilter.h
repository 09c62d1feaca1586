#ifndef HISTORYFILTER_H
#define HISTORYFILTER_H

#include "historycalendar.h"
#include "historytimeouts.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariantList>

// Which rows the history window shows. Texts match anywhere in the column,
// whatever their case; they only ever reach the database as bound values.
struct HistoryFilter
{
    // One meaning everywhere (list, summary, CSV, JSON): Succeeded 0;
    // Current 1, the case was current and not burned; Cancelled -11;
    // Failed any other code; Running no result yet, its writer still there
    // (alive_at within running_msec by the database's clock); Interrupted no
    // result and its writer gone (the burn never ended).
    enum Result { All, Succeeded, Failed, Interrupted, Current, Cancelled, Running };
    // Contains: any part, any case; Exact: the whole serial number, by its plain index.
    enum SerialMatch { Contains, Exact };

    QString serial, model;
    SerialMatch serial_match = Contains;
    QString station;       // exact; empty: every station
    Result result = All;
    QDate from, to;        // local calendar days, both included; a null date leaves that end open
    QDateTime from_time, until_time; // instants, from included, until excluded; null: open
    // How long after its writer last said so a row without a result still
    // counts as running (HistorySettings::running_msec).
    qint64 running_msec = history_timeouts::running_stale_msec;

    // How a database finds "any part, any case": Lower, LOWER() and LIKE
    // (ASCII case only on SQLite, and on PostgreSQL as its LC_CTYPE folds);
    // SqliteTrigram, the trigram table burns_fts, which folds every script;
    // PostgresIcu, LOWER() under the ICU root collation, which folds every
    // script, served by the trigram indexes of schema step 6. PostgresLower
    // is Lower on PostgreSQL (the database's clock differs).
    enum Search { Lower, SqliteTrigram, PostgresIcu, PostgresLower };

    // " WHERE ..." with ? marks (empty when nothing is filtered); appends the
    // values to bind, in order.
    QString where_clause(QVariantList &values, Search search = Lower) const;
    // The named statement of queries.sql with this filter's conditions in
    // its {filter} place (1 = 1 when there are none); appends their values.
    QString in_statement(const QString &name, QVariantList &values, Search search = Lower) const;
    // The conditions alone, joined with AND; empty when nothing is filtered.
    QString conditions(QVariantList &values, Search search = Lower) const;
};

// The outcome of a stored result as scripts read it, one key per set of
// HistoryFilter::Result: "ok", "failed", "cancelled", "interrupted", "current",
// "running" (no result, and `running` said by HistoryModel::running()).
QString history_outcome_key(const QVariant &stored_result, bool running);

// The set of results an outcome key names (history_outcome_key()'s keys), as
// scripts ask for it; false for a key that names none.
bool history_result_from_key(const QString &key, HistoryFilter::Result *result);

#endif // HISTORYFILTER_H
