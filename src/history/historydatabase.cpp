#include "historydatabase.h"
#include "historydriver.h"
#include "historyrollup.h"

#include "log.h"
#include "process/historytimeouts.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace {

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
    case 2:
        // A whole or leading serial number (a case's own burns) by a plain
        // index; PostgreSQL's text_pattern_ops also serves LIKE 'prefix%'.
        // Searches for any part follow in search_index_statements().
        return {
            postgres ? QStringLiteral("CREATE INDEX burns_serial ON burns (serial text_pattern_ops, started_at)")
                     : QStringLiteral("CREATE INDEX burns_serial ON burns (serial, started_at)"),
            QStringLiteral("CREATE INDEX burns_station ON burns (station, started_at)"),
        };
    case 3:
        // The versions a verified burn read back from the case.
        return {
            QStringLiteral("ALTER TABLE burns ADD COLUMN unit_versions_after TEXT NOT NULL DEFAULT ''"),
        };
    case 4:
        // The summary's counts, kept by the database for every writer.
        return history_rollup_statements(postgres);
    case 5:
        // Search indexes that fold every script: see fold_index_statements().
        return {};
    }
    return {};
}

// PostgreSQL's LOWER() folds only ASCII in a cluster made without a locale:
// the searches fold under the ICU root collation, whatever the database's,
// with trigram indexes on that. SQLite's trigram table folds already.
QStringList fold_index_statements()
{
    return {
        QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
        QStringLiteral("CREATE INDEX burns_serial_fold ON burns USING gin"
                       " (LOWER(serial COLLATE \"und-x-icu\") gin_trgm_ops)"),
        QStringLiteral("CREATE INDEX burns_model_fold ON burns USING gin"
                       " (LOWER(model COLLATE \"und-x-icu\") gin_trgm_ops)"),
        QStringLiteral("DROP INDEX IF EXISTS burns_serial_trgm"),
        QStringLiteral("DROP INDEX IF EXISTS burns_model_trgm"),
    };
}

// Indexes for "serial or model contains": FTS5 trigram on SQLite (3.34 and
// newer), pg_trgm on PostgreSQL. Built for the rows already there.
QStringList search_index_statements(bool postgres)
{
    if (postgres)
        return {
            QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
            QStringLiteral("CREATE INDEX burns_serial_trgm ON burns USING gin (LOWER(serial) gin_trgm_ops)"),
            QStringLiteral("CREATE INDEX burns_model_trgm ON burns USING gin (LOWER(model) gin_trgm_ops)"),
        };
    return {
        QStringLiteral("CREATE VIRTUAL TABLE burns_fts USING fts5(serial, model, content='burns',"
                       " content_rowid='id', tokenize='trigram')"),
        QStringLiteral("CREATE TRIGGER burns_fts_insert AFTER INSERT ON burns BEGIN"
                       " INSERT INTO burns_fts (rowid, serial, model) VALUES (new.id, new.serial, new.model);"
                       " END"),
        QStringLiteral("CREATE TRIGGER burns_fts_delete AFTER DELETE ON burns BEGIN"
                       " INSERT INTO burns_fts (burns_fts, rowid, serial, model)"
                       " VALUES ('delete', old.id, old.serial, old.model);"
                       " END"),
        QStringLiteral("CREATE TRIGGER burns_fts_update AFTER UPDATE OF serial, model ON burns BEGIN"
                       " INSERT INTO burns_fts (burns_fts, rowid, serial, model)"
                       " VALUES ('delete', old.id, old.serial, old.model);"
                       " INSERT INTO burns_fts (rowid, serial, model) VALUES (new.id, new.serial, new.model);"
                       " END"),
        QStringLiteral("INSERT INTO burns_fts (burns_fts) VALUES ('rebuild')"),
    };
}

// The search indexes are a help, not a need: where the database cannot make
// them (no pg_trgm, no ICU, an SQLite without trigram), the filters scan as before.
void add_search_indexes(QSqlDatabase &db, const QStringList &statements, const QString &where)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SAVEPOINT search_index")))
        return;
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            LOG_AT << "history:" << where
                   << "has no index for searching any part of serial numbers and models;"
                      " the filters scan the table:"
                   << history_query_error(query);
            query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT search_index"));
            break;
        }
    }
    query.exec(QStringLiteral("RELEASE SAVEPOINT search_index"));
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
    if (from < history_schema_version) {
        LOG_AT << "history:" << where << "schema update from version" << from << "to"
               << history_schema_version << "(indexes are built for every row)";
        // An index over millions of rows takes minutes; the session's bound
        // on a statement would cancel it every time, and the history would
        // never open again. Only the holder of the lock is let off it.
        if (postgres && !query.exec(QStringLiteral("SET LOCAL statement_timeout = 0")))
            return fail_transaction(db, where, history_query_error(query));
    }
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
        if (version == 2)
            add_search_indexes(db, search_index_statements(postgres), where);
        if (version == 5) {
            // A database migrated once without the search indexes gets them now.
            if (!postgres && !history_has_fts(db))
                add_search_indexes(db, search_index_statements(false), where);
            if (postgres)
                add_search_indexes(db, fold_index_statements(), where);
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

void set_postgres_options(QSqlDatabase &db, const HistorySettings &settings, bool reader)
{
    db.setDatabaseName(settings.database);
    db.setHostName(settings.host);
    if (settings.port > 0)
        db.setPort(settings.port);
    db.setUserName(settings.user);
    using namespace history_timeouts;
    // A reader's connect is bounded tighter: a window waits for its answer.
    if (reader) {
        db.setConnectOptions(QStringLiteral("connect_timeout=%1;options='-c statement_timeout=%2'")
                                 .arg(reader_connect_sec)
                                 .arg(reader_statement_msec));
        return;
    }
    // Every wait of the writer's session is bounded: the connect, each
    // statement on the server, and the socket when the server is gone altogether.
    db.setConnectOptions(
        QStringLiteral("connect_timeout=%1;options='-c statement_timeout=%2';"
                       "keepalives=1;keepalives_idle=%3;keepalives_interval=%4;"
                       "keepalives_count=%5;tcp_user_timeout=%6")
            .arg(postgres_connect_sec)
            .arg(postgres_statement_msec)
            .arg(postgres_keepalive_idle_sec)
            .arg(postgres_keepalive_interval_sec)
            .arg(postgres_keepalive_count)
            .arg(postgres_socket_msec));
}

// Opens db as set up, naming where on failure.
HistoryStatus open_database(QSqlDatabase &db, const QString &where)
{
    if (!db.open())
        return HistoryStatus::failure(
            QStringLiteral("%1: cannot open: %2").arg(where, error_text(db.lastError())));
    return {};
}

HistoryStatus open_connection(QSqlDatabase &db, const HistorySettings &settings)
{
    const QString where = settings.describe();
    if (settings.is_postgres()) {
        set_postgres_options(db, settings, false);
    } else {
        const QString folder = QFileInfo(settings.database).absolutePath();
        if (!QDir().mkpath(folder))
            return HistoryStatus::failure(
                QStringLiteral("%1: cannot create the folder %2").arg(where, folder));
        db.setDatabaseName(settings.database);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(history_timeouts::sqlite_busy_msec));
    }
    const HistoryStatus opened = open_database(db, where);
    if (!opened.ok)
        return opened;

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

// SQLite through a URI: mode=ro or mode=rw never creates the file.
void set_sqlite_uri(QSqlDatabase &db, const QString &path, const char *mode)
{
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())
                            .toString(QUrl::FullyEncoded);
    db.setDatabaseName(uri + QStringLiteral("?mode=") + QLatin1String(mode));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(history_timeouts::sqlite_busy_msec));
}

HistoryStatus open_reader(QSqlDatabase &db, const HistorySettings &settings)
{
    const QString where = settings.describe();
    if (settings.is_postgres()) {
        set_postgres_options(db, settings, true);
        const HistoryStatus opened = open_database(db, where);
        if (!opened.ok)
            return opened;
        // The planner's cost of a summary's few thousand counted rows can
        // look big enough to compile it, which costs more than the query.
        // A server without JIT refuses the name: nothing to switch off then.
        QSqlQuery(db).exec(QStringLiteral("SET jit = off"));
        return migrate(db, where);
    }
    if (!QFileInfo(settings.database).isFile())
        return HistoryStatus::failure(
            QStringLiteral("%1: %2").arg(where, QLatin1String(history_missing_text)));
    set_sqlite_uri(db, settings.database, "ro");
    const HistoryStatus opened = open_database(db, where);
    if (!opened.ok)
        return opened;
    if (stored_version(db) >= history_schema_version)
        return {};
    // An older file is brought up to date once, as a writer would.
    db.close();
    set_sqlite_uri(db, settings.database, "rw");
    const HistoryStatus reopened = open_database(db, where);
    return reopened.ok ? migrate(db, where) : reopened;
}

// The one place a history connection is made: named, opened by `open`, and
// gone again when that failed. A missing driver is named for the technician.
HistoryStatus add_connection(const HistorySettings &settings, const QString &connection_name,
                             HistoryStatus (*open)(QSqlDatabase &, const HistorySettings &))
{
    if (!QSqlDatabase::isDriverAvailable(settings.driver))
        return HistoryStatus::failure(QStringLiteral("%1: %2").arg(
            settings.describe(), history_driver_missing_text(settings.driver)));
    if (settings.database.isEmpty())
        return HistoryStatus::failure(
            QStringLiteral("%1: history/database is empty").arg(settings.describe()));
    HistoryStatus status;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, connection_name);
        status = open(db, settings);
    }
    if (!status.ok)
        close_history_database(connection_name);
    return status;
}
} // namespace

const char *const history_missing_text = "no history yet (the file does not exist)";

bool history_is_missing(const HistorySettings &settings)
{
    // Without its driver nothing can be told of the file: the reader says why.
    return !settings.is_postgres() && !settings.database.isEmpty()
           && QSqlDatabase::isDriverAvailable(settings.driver)
           && !QFileInfo::exists(settings.database);
}

HistoryStatus open_history_reader(const HistorySettings &settings, const QString &connection_name)
{
    return add_connection(settings, connection_name, open_reader);
}

bool history_has_fts(QSqlDatabase &db)
{
    if (db.driverName() != QLatin1String("QSQLITE"))
        return false;
    QSqlQuery query(db);
    return query.exec(QStringLiteral(
               "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'burns_fts'"))
           && query.next();
}

HistoryFilter::Search history_search(QSqlDatabase &db)
{
    if (history_has_fts(db))
        return HistoryFilter::SqliteTrigram;
    if (db.driverName() != QLatin1String("QPSQL"))
        return HistoryFilter::Lower;
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT 1 FROM pg_indexes WHERE tablename = 'burns'"
                                     " AND indexname = 'burns_serial_fold'"))
                   && query.next()
               ? HistoryFilter::PostgresIcu
               : HistoryFilter::Lower;
}

HistoryStatus open_history_database(const HistorySettings &settings,
                                    const QString &connection_name)
{
    return add_connection(settings, connection_name, open_connection);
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

bool HistoryQueryRunner::run(QSqlQuery &query, const QString &statement,
                             const QVariantList &values)
{
    query = QSqlQuery(db);
    query.setForwardOnly(true);
    query.prepare(statement);
    bind_history_values(query, values);
    if (query.exec())
        return true;
    failure = history_query_error(query);
    return false;
}

HistoryStatus HistoryQueryRunner::failed(const char *what) const
{
    return HistoryStatus::failure(
        QStringLiteral("the %1 cannot be computed: %2").arg(QLatin1String(what), failure));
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

bool history_statement_refused(const QString &driver, const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    if (driver == QLatin1String("QPSQL")) {
        // SQLSTATE: data exceptions (22: a NUL character, a bad encoding),
        // integrity (23), and the syntax error a value cut short leaves (42601).
        // Connection (08), resources (53), shutdowns (57) and the like pass.
        return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"))
            || code == QLatin1String("42601") || code == QLatin1String("42804")
            || code == QLatin1String("54000");
    }
    // SQLite's result code, perhaps extended: TOOBIG, CONSTRAINT, MISMATCH,
    // RANGE. BUSY, LOCKED, IOERR, FULL, READONLY and CANTOPEN are the file's.
    bool number = false;
    const int result = code.toInt(&number) & 0xff;
    return number && (result == 18 || result == 19 || result == 20 || result == 25);
}
