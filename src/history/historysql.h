#ifndef HISTORYSQL_H
#define HISTORYSQL_H

#include <QString>
#include <QStringList>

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

// The statements of a schema file, in order. A statement ends with a line
// ending in ';', except inside a function's $body$ or an SQLite trigger's
// BEGIN ... END; lines starting with "--" are comments.
QStringList split_sql_statements(const QString &text);

#endif // HISTORYSQL_H
