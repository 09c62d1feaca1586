#ifndef HISTORYSQL_H
#define HISTORYSQL_H

#include <QString>

// The history's SQL lives in files (src/history/sql), built in as Qt
// resources: schema steps, triggers and named query fragments.

// Makes the resources available; any call before reading them.
void history_sql_resources();

// The named fragment of sql/*/queries.sql or sql/*/schema.sql ("-- name: serial_exact"),
// without its comments. A name that is not there is a programming error: an
// empty text, and the log says which.
QString history_sql(const QString &name);

// history_sql(name) with {now_msec} replaced by the database's own clock in
// milliseconds since 1970 (sqlite_now_msec or postgres_now_msec).
QString history_sql_at_now(const QString &name, bool postgres);

#endif // HISTORYSQL_H
