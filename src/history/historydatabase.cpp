#include "historydatabase.h"
#include "historydriver.h"
#include "historysql.h"

#include "log.h"
#include "historytimeouts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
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

// One file of a schema step: its statements, and whether the step may fail
// (a search index the server cannot make is a help missed, not an error).
struct StepFile
{
    QString path;
    QStringList statements;
    bool optional = false;
};

// The files of the step that brings a database to version `number`, from
// the resources: the database's own folder, and the step both share.
QList<StepFile> schema_step(int number, bool postgres)
{
    history_sql_resources();
    const QString prefix = QStringLiteral("%1_").arg(number, 2, 10, QLatin1Char('0'));
    QList<StepFile> files;
    for (const QString &folder : {postgres ? QStringLiteral("postgres") : QStringLiteral("sqlite"),
                                  QStringLiteral("common")}) {
        const QDir dir(QStringLiteral(":/history/sql/") + folder);
        for (const QString &name :
             dir.entryList({prefix + QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            files << StepFile{file.fileName(), split_sql_statements(QString::fromUtf8(file.readAll())),
                              name.endsWith(QLatin1String(".optional.sql"))};
        }
    }
    return files;
}

// An optional step file: where the database cannot carry it out (no
// pg_trgm, no ICU, an SQLite without trigram), the filters scan as before.
void apply_optional(QSqlDatabase &db, const StepFile &file, const QString &where)
{
    QSqlQuery query(db);
    if (!query.exec(history_sql(QStringLiteral("optional_step_begin"))))
        return;
    for (const QString &statement : file.statements) {
        if (!query.exec(statement)) {
            LOG_AT << "history:" << where << "cannot apply" << file.path
                   << "; the filters scan the table instead:" << history_query_error(query);
            query.exec(history_sql(QStringLiteral("optional_step_undo")));
            break;
        }
    }
    query.exec(history_sql(QStringLiteral("optional_step_end")));
}

// The stored version; 0 when there is none yet, -1 when it cannot be read.
int stored_version(QSqlDatabase &db)
{
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery query(db);
    if (!query.exec(history_sql(QStringLiteral("schema_version_read"))) || !query.next())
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
        query.prepare(history_sql(QStringLiteral("postgres_schema_lock")));
        query.addBindValue(postgres_schema_lock);
        if (!query.exec())
            return fail_transaction(db, where, history_query_error(query));
    }
    if (!db.tables().contains(QStringLiteral("schema_version"))
        && !query.exec(history_sql(QStringLiteral("schema_version_create"))))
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
        if (postgres
            && (!query.exec(history_sql(QStringLiteral("postgres_schema_unbounded")))
                || !query.exec(history_sql(QStringLiteral("postgres_schema_quiet")))))
            return fail_transaction(db, where, history_query_error(query));
    }
    // One step at a time, each the files of its number (sql/ in the sources).
    for (; version < history_schema_version; ++version) {
        const QList<StepFile> files = schema_step(version + 1, postgres);
        if (files.isEmpty())
            return fail_transaction(db, where,
                                    QStringLiteral("no schema step %1 in the program's resources")
                                        .arg(version + 1));
        for (const StepFile &file : files) {
            if (file.optional) {
                apply_optional(db, file, where);
                continue;
            }
            for (const QString &statement : file.statements) {
                if (!query.exec(statement))
                    return fail_transaction(
                        db, where,
                        QStringLiteral("migration from schema version %1 to %2 failed (%3): %4")
                            .arg(QString::number(version), QString::number(version + 1),
                                 file.path, history_query_error(query)));
            }
        }
    }
    if (!query.exec(history_sql(QStringLiteral("schema_version_clear"))))
        return fail_transaction(db, where, history_query_error(query));
    query.prepare(history_sql(QStringLiteral("schema_version_write")));
    query.addBindValue(history_schema_version);
    if (!query.exec())
        return fail_transaction(db, where, history_query_error(query));
    if (!db.commit())
        return fail_transaction(db, where,
                                QStringLiteral("cannot commit the schema from version %1: %2")
                                    .arg(QString::number(from), error_text(db.lastError())));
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
                                 .arg(QString::number(reader_connect_sec),
                                      QString::number(reader_statement_msec)));
        return;
    }
    // Every wait of the writer's session is bounded: the connect, each
    // statement on the server, and the socket when the server is gone altogether.
    db.setConnectOptions(
        QStringLiteral("connect_timeout=%1;options='-c statement_timeout=%2';"
                       "keepalives=1;keepalives_idle=%3;keepalives_interval=%4;"
                       "keepalives_count=%5;tcp_user_timeout=%6")
            .arg(QString::number(postgres_connect_sec), QString::number(postgres_statement_msec),
                 QString::number(postgres_keepalive_idle_sec),
                 QString::number(postgres_keepalive_interval_sec),
                 QString::number(postgres_keepalive_count), QString::number(postgres_socket_msec)));
}

// Opens db as set up, naming where on failure.
HistoryStatus open_database(QSqlDatabase &db, const QString &where)
{
    if (!db.open())
        return HistoryStatus::failure(
            QStringLiteral("%1: cannot open: %2").arg(where, error_text(db.lastError())));
    return {};
}

bool sqlite_in_wal(QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(history_sql(QStringLiteral("sqlite_journal_mode"))) && query.next()
        && query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

// WAL is kept in the file: whoever makes it sets it. Setting it needs the file
// to itself, and SQLite refuses at once, without its busy wait, while another
// connection has it open in a transaction (two processes making one new
// history); tried again until that one has set WAL or the busy bound passes.
bool set_wal(QSqlDatabase &db, QSqlQuery &query)
{
    const QDeadlineTimer deadline(history_timeouts::sqlite_busy_msec);
    while (!query.exec(history_sql(QStringLiteral("sqlite_journal_wal")))) {
        if (sqlite_in_wal(db))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(history_timeouts::sqlite_wal_retry_msec);
    }
    return true;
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
        QSqlQuery query(db);
        if (!set_wal(db, query))
            return history_query_failure(query, where);
        if (!query.exec(history_sql(QStringLiteral("sqlite_synchronous_normal"))))
            return history_query_failure(query, where);
        if (!query.exec(history_sql(QStringLiteral("sqlite_writer_cache"))))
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
        // A server without JIT refuses the name: nothing to switch off then.
        QSqlQuery(db).exec(history_sql(QStringLiteral("postgres_reader_no_jit")));
        QSqlQuery(db).exec(history_sql(QStringLiteral("postgres_reader_work_mem")));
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
    return query.exec(history_sql(QStringLiteral("sqlite_search_table_present"))) && query.next();
}

HistoryFilter::Search history_search(QSqlDatabase &db)
{
    if (history_has_fts(db))
        return HistoryFilter::SqliteTrigram;
    if (db.driverName() != QLatin1String("QPSQL"))
        return HistoryFilter::Lower;
    QSqlQuery query(db);
    return query.exec(history_sql(QStringLiteral("postgres_search_indexes_present")))
                   && query.next()
               ? HistoryFilter::PostgresIcu
               : HistoryFilter::PostgresLower;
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
    if (!query.exec(history_sql(QStringLiteral("sqlite_write_begin"))))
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
