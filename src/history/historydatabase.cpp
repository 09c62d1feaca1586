#include "historydatabase.h"
#include "historydriver.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// Busy writers (the window and a command-line tool on one file) wait this
// long for each other; a burn's own statements take well under a millisecond.
constexpr int sqlite_busy_msec = 2000;
constexpr int postgres_connect_timeout_sec = 5;
// Serialises schema changes of stations that start at the same moment.
constexpr qint64 postgres_schema_lock = 0x37'4B'33'30'41; // "7K30A"

QString error_text(const QSqlError &error)
{
    QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("(no error text)") : text;
}

// Statements that bring a database from version `step` to `step + 1`.
QStringList migration(int step, bool postgres)
{
    switch (step) {
    case 0:
        return {
            QStringLiteral("CREATE TABLE burns ("
                           "id %1,"
                           " started_at TEXT NOT NULL DEFAULT '',"
                           " finished_at TEXT NOT NULL DEFAULT '',"
                           " port TEXT NOT NULL DEFAULT '',"
                           " model TEXT NOT NULL DEFAULT '',"
                           " serial TEXT NOT NULL DEFAULT '',"
                           " flash_version TEXT NOT NULL DEFAULT '',"
                           " mode TEXT NOT NULL DEFAULT '',"
                           " package TEXT NOT NULL DEFAULT '',"
                           " package_size BIGINT NOT NULL DEFAULT 0,"
                           " package_sha256 TEXT NOT NULL DEFAULT '',"
                           " result INTEGER,"
                           " message TEXT NOT NULL DEFAULT '',"
                           " seconds DOUBLE PRECISION NOT NULL DEFAULT 0)")
                .arg(postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                              // AUTOINCREMENT: an id is never handed out twice.
                              : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")),
        };
    case 1:
        // Stations sharing one server; the unit versions and the failure detail;
        // the window's newest-first order and the journal's look-ups by start time.
        return {
            QStringLiteral("ALTER TABLE burns ADD COLUMN station TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE burns ADD COLUMN unit_versions TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE burns ADD COLUMN detail TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("CREATE INDEX burns_started_at ON burns (started_at, id)"),
        };
    }
    return {};
}

// The stored version; 0 when there is none yet, -1 when it cannot be read.
int stored_version(QSqlDatabase &db)
{
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

HistoryStatus fail_transaction(QSqlDatabase &db, const QString &where, const QString &detail)
{
    db.rollback();
    return HistoryStatus::failure(QStringLiteral("%1: %2").arg(where, detail));
}

HistoryStatus migrate(QSqlDatabase &db, const QString &where)
{
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    int version = stored_version(db);
    if (version >= history_schema_version)
        return {};

    // Checked again under the lock: another station may have just migrated.
    const HistoryStatus locked = begin_history_write(db);
    if (!locked.ok)
        return HistoryStatus::failure(
            QStringLiteral("%1: schema update: %2").arg(where, locked.detail));
    QSqlQuery query(db);
    if (postgres) {
        query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        query.addBindValue(postgres_schema_lock);
        if (!query.exec())
            return fail_transaction(db, where, history_query_error(query));
    }
    if (!db.tables().contains(QStringLiteral("schema_version"))
        && !query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")))
        return fail_transaction(db, where, history_query_error(query));
    version = stored_version(db);
    if (version < 0)
        return fail_transaction(db, where, QStringLiteral("cannot read schema_version"));
    const int from = version;
    for (; version < history_schema_version; ++version) {
        for (const QString &statement : migration(version, postgres)) {
            if (!query.exec(statement))
                return fail_transaction(
                    db, where,
                    QStringLiteral("migration from schema version %1 to %2 failed: %3")
                        .arg(version)
                        .arg(version + 1)
                        .arg(history_query_error(query)));
        }
    }
    if (!query.exec(QStringLiteral("DELETE FROM schema_version")))
        return fail_transaction(db, where, history_query_error(query));
    query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
    query.addBindValue(history_schema_version);
    if (!query.exec())
        return fail_transaction(db, where, history_query_error(query));
    if (!db.commit())
        return fail_transaction(db, where,
                                QStringLiteral("cannot commit the schema from version %1: %2")
                                    .arg(from)
                                    .arg(error_text(db.lastError())));
    return {};
}

HistoryStatus open_connection(QSqlDatabase &db, const HistorySettings &settings)
{
    const QString where = settings.describe();
    if (settings.database.isEmpty())
        return HistoryStatus::failure(
            QStringLiteral("%1: history/database is empty").arg(where));
    if (settings.is_postgres()) {
        db.setDatabaseName(settings.database);
        db.setHostName(settings.host);
        if (settings.port > 0)
            db.setPort(settings.port);
        db.setUserName(settings.user);
        db.setConnectOptions(
            QStringLiteral("connect_timeout=%1").arg(postgres_connect_timeout_sec));
    } else {
        const QString folder = QFileInfo(settings.database).absolutePath();
        if (!QDir().mkpath(folder))
            return HistoryStatus::failure(
                QStringLiteral("%1: cannot create the folder %2").arg(where, folder));
        db.setDatabaseName(settings.database);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(sqlite_busy_msec));
    }
    if (!db.open())
        return HistoryStatus::failure(
            QStringLiteral("%1: cannot open: %2").arg(where, error_text(db.lastError())));

    if (!settings.is_postgres()) {
        // WAL: readers (the window) never block the writers, and several
        // processes may write; NORMAL syncs at checkpoints, not at every row.
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
            || !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
            return history_query_failure(query, where);
    }
    return migrate(db, where);
}

} // namespace

HistoryStatus open_history_database(const HistorySettings &settings,
                                    const QString &connection_name)
{
    if (!QSqlDatabase::isDriverAvailable(settings.driver))
        return HistoryStatus::failure(QStringLiteral("%1: %2").arg(
            settings.describe(), history_driver_missing_text(settings.driver)));
    HistoryStatus status;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, connection_name);
        status = open_connection(db, settings);
    }
    if (!status.ok)
        close_history_database(connection_name);
    return status;
}

void close_history_database(const QString &connection_name)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_name);
}

QString history_query_error(const QSqlQuery &query)
{
    return QStringLiteral("%1 (statement: %2)")
        .arg(error_text(query.lastError()), query.lastQuery());
}

HistoryStatus history_query_failure(const QSqlQuery &query, const QString &where)
{
    return HistoryStatus::failure(QStringLiteral("%1: %2").arg(where, history_query_error(query)));
}

void bind_history_values(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

HistoryStatus begin_history_write(QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QSQLITE")) {
        if (!db.transaction())
            return HistoryStatus::failure(QStringLiteral("cannot begin a transaction: %1")
                                              .arg(error_text(db.lastError())));
        return {};
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return HistoryStatus::failure(history_query_error(query));
    return {};
}
