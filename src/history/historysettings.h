#ifndef HISTORYSETTINGS_H
#define HISTORYSETTINGS_H

#include "historytimeouts.h"

#include <QString>

// Where the burn history is kept: the [history] group of the tool's settings
// file. No password is read here; PostgreSQL takes it from libpq's own means
// (PGPASSWORD, the pgpass file, peer or certificate authentication).
struct HistorySettings
{
    QString driver = QStringLiteral("QSQLITE");            // or QPSQL
    QString database = QStringLiteral("burn_history.db"); // SQLite file, or PostgreSQL database
    QString host;       // PostgreSQL: host name, or a socket folder; empty: libpq's default
    int port = 0;       // PostgreSQL: 0 for libpq's default
    QString user;       // PostgreSQL: empty for libpq's default
    QString station;    // this machine's name in every row it writes
    // A row without a result counts as running while its writer said it is
    // there within this bound (by the database's clock), else interrupted.
    qint64 running_msec = history_timeouts::running_stale_msec;

    bool is_postgres() const { return driver == QLatin1String("QPSQL"); }
    // "QSQLITE file <path>" or "QPSQL database <name> on <host>:<port> as <user>", for messages.
    QString describe() const;

    // Reads the history/* keys of an ini file (UTF-8). Missing keys keep the
    // defaults above; the station defaults to the machine's host name and a
    // PostgreSQL database to "burn_history".
    static HistorySettings from_file(const QString &settings_file);
};

#endif // HISTORYSETTINGS_H
