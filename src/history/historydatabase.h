#ifndef HISTORYDATABASE_H
#define HISTORYDATABASE_H

#include "historyfilter.h"
#include "historysettings.h"
#include "historystatus.h"

#include <QSqlDatabase>
#include <QVariantList>

class QSqlError;
class QSqlQuery;

// The schema version this code writes. Older databases are migrated forward
// step by step, never dropped; a newer one is used as it is, since later
// versions only add. It is the number of the last step in sql/ (CMake reads it
// from the file names).
constexpr int history_schema_version = HISTORY_SCHEMA_VERSION;

// Adds the QtSql connection `connection_name` for the current thread (QtSql
// connections belong to the thread that made them), opens it and brings the
// schema up to date. On failure the connection is removed again.
HistoryStatus open_history_database(const HistorySettings &settings,
                                    const QString &connection_name);

// The same for reading: a PostgreSQL connect is bounded tighter, and an
// SQLite file is opened read-only and never created (an older one is
// migrated once). A missing file fails with history_missing_text.
HistoryStatus open_history_reader(const HistorySettings &settings, const QString &connection_name);
extern const char *const history_missing_text;
// True when the history is an SQLite file that does not exist yet.
bool history_is_missing(const HistorySettings &settings);
// True when the connection's SQLite database has the trigram table burns_fts.
bool history_has_fts(QSqlDatabase &db);
// How the connection's database searches any part of a text, whatever its case.
HistoryFilter::Search history_search(QSqlDatabase &db);

// Closes and removes a connection added by open_history_database().
void close_history_database(const QString &connection_name);

// A query's error with the statement it ran, for details.
QString history_query_error(const QSqlQuery &query);
// The failure "where: query error".
HistoryStatus history_query_failure(const QSqlQuery &query, const QString &where);

// Binds values to a prepared query's placeholders, in order.
void bind_history_values(QSqlQuery &query, const QVariantList &values);

// Runs read-only statements on one connection, reading forward only; the
// last failure is kept, with its statement.
class HistoryQueryRunner
{
public:
    explicit HistoryQueryRunner(const QSqlDatabase &db) : db(db) {}

    // query becomes `statement` with `values` bound in order, run.
    bool run(QSqlQuery &query, const QString &statement, const QVariantList &values);
    // "the <what> cannot be computed: <the last failure>".
    HistoryStatus failed(const char *what) const;

    QString failure;

private:
    QSqlDatabase db;
};

// True when the database answered and refused a statement for the values it
// carried: the same row would be refused again, while other rows go in. False
// for a connection, lock, disk or server trouble, which passes.
bool history_statement_refused(const QString &driver, const QSqlError &error);

// Starts a write transaction that waits for other writers: BEGIN IMMEDIATE
// on SQLite, so a read-then-write cannot fail halfway for a lock.
HistoryStatus begin_history_write(QSqlDatabase &db);

#endif // HISTORYDATABASE_H
