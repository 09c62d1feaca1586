/*
 * Prepares a history database for one test, writes the settings file that points at it, and makes
 * opening or writing fail on request. The constructor leaves either a reason in skip or problem,
 * or a settings file that settings() reads back. Queries and the SQLite lock share one named
 * connection, which plain_connection() opens on demand and drop_connection() removes. Failures are
 * reported through problem, which no method clears, so error() keeps the last one even after later
 * successes.
 */
#include "historybackend.h"

#include "history/historyjournal.h"
#include "pgcluster.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

int database_counter = 0;

} // namespace

// The object's address in hexadecimal is part of the connection name, so two backends alive at
// once do not share an entry in Qt's global connection table.
HistoryBackend::HistoryBackend(const QString &backend_name, PgCluster *pg)
    : cluster(pg),
      name(backend_name),
      connection_name(QStringLiteral("history_test_%1").arg(quintptr(this), 0, 16))
{
    Q_ASSERT(cluster != nullptr || !is_postgres());
    QByteArray ini = "[history]\nstation=产线1-工位A\n";
    if (!is_postgres()) {
        ini += "driver=QSQLITE\ndatabase=" + QFile::encodeName(dir.filePath("db/burn_history.db"))
            + "\n";
    } else if (PgCluster::bin_dir().isEmpty()) {
        // Returns before the settings file is written, so skip_reason() has to be looked at first.
        skip = PgCluster::not_installed();
        return;
    } else {
        // Several backends can use one cluster, so the counter gives each its own database:
        // history_1, then history_2.
        const QString database = QStringLiteral("history_%1").arg(++database_counter);
        if (!cluster->start() || !cluster->create_database(database)) {
            problem = cluster->error();
            return;
        }
        ini += "driver=QPSQL\ndatabase=" + database.toUtf8() + "\nhost="
            + QFile::encodeName(cluster->host()) + "\nport=" + QByteArray::number(cluster->port())
            + "\nuser=" + cluster->user().toUtf8() + "\n";
    }
    if (!test_files::write(settings_file(), ini))
        problem = QStringLiteral("cannot write %1").arg(settings_file());
}

HistoryBackend::~HistoryBackend()
{
    drop_connection();
    // block_open() or block_writes() may have left the shared server stopped.
    if (is_postgres() && !cluster->is_running())
        cluster->start(); // for the next test
}

void HistoryBackend::drop_connection()
{
    if (!QSqlDatabase::contains(connection_name))
        return;
    {
        // This handle has to go out of scope before removeDatabase(), which warns about a
        // connection still in use. The false keeps Qt from reopening a closed connection just to
        // close it.
        QSqlDatabase db = QSqlDatabase::database(connection_name, false);
        if (holding_lock)
            db.rollback();
        holding_lock = false;
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_name);
}

QStringList HistoryBackend::names()
{
    return {QStringLiteral("sqlite"), QStringLiteral("postgresql")};
}

bool HistoryBackend::is_postgres() const
{
    return name == QLatin1String("postgresql");
}

QString HistoryBackend::settings_file() const
{
    return dir.filePath(QStringLiteral("ini/7K30A_upgrader.ini"));
}

QString HistoryBackend::journal_folder() const
{
    return dir.filePath(QStringLiteral("journal"));
}

QString HistoryBackend::journal_path() const
{
    return HistoryJournal(journal_folder()).path();
}

bool HistoryBackend::block_open()
{
    if (is_postgres()) {
        drop_connection(); // a stopped server leaves it looking open
        if (!cluster->stop())
            problem = cluster->error();
        return !cluster->is_running();
    }
    const QString folder = dir.filePath(QStringLiteral("db"));
    // The database file and its rows go with the folder; the regular file of the same name then
    // keeps the folder from being made again.
    if (!QDir(folder).removeRecursively() || !test_files::write(folder, "in the way\n")) {
        problem = QStringLiteral("cannot put a file at %1").arg(folder);
        return false;
    }
    return true;
}

bool HistoryBackend::unblock_open()
{
    if (is_postgres()) {
        if (!cluster->start())
            problem = cluster->error();
        return cluster->is_running();
    }
    const QString folder = dir.filePath(QStringLiteral("db"));
    // Removes just the obstacle; the folder stays absent until something makes it, as
    // plain_connection() does.
    if (!QFile::remove(folder)) {
        problem = QStringLiteral("cannot remove %1").arg(folder);
        return false;
    }
    return true;
}

bool HistoryBackend::block_writes()
{
    if (is_postgres())
        return block_open();
    QSqlDatabase db = plain_connection();
    QSqlQuery query(db);
    // BEGIN EXCLUSIVE takes the lock at once, where a plain BEGIN would put it off until a
    // statement needs it. The lock lasts as long as the transaction, so the connection is left
    // open on return.
    holding_lock = query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    if (!holding_lock)
        problem = query.lastError().text();
    return holding_lock;
}

bool HistoryBackend::unblock_writes()
{
    if (is_postgres())
        return unblock_open();
    QSqlDatabase db = plain_connection();
    // Cleared before the rollback so that drop_connection() does not try a second one, whatever
    // the result here.
    holding_lock = false;
    if (!db.rollback()) {
        problem = db.lastError().text();
        return false;
    }
    return true;
}

QSqlDatabase HistoryBackend::plain_connection()
{
    // An open connection is handed out as it is, which keeps the transaction of block_writes()
    // alive on it.
    if (QSqlDatabase::contains(connection_name)) {
        QSqlDatabase db = QSqlDatabase::database(connection_name, false);
        if (db.isOpen())
            return db;
    }
    const HistorySettings config = settings();
    // A closed connection keeps its entry and is set up again under the same name.
    QSqlDatabase db = QSqlDatabase::contains(connection_name)
        ? QSqlDatabase::database(connection_name, false)
        : QSqlDatabase::addDatabase(config.driver, connection_name);
    if (config.is_postgres()) {
        db.setHostName(config.host);
        db.setPort(config.port);
        db.setUserName(config.user);
    } else {
        // SQLite creates a missing database file but not a missing folder.
        QDir().mkpath(QFileInfo(config.database).absolutePath());
    }
    db.setDatabaseName(config.database);
    if (!db.open())
        problem = QStringLiteral("test connection to %1: %2")
                      .arg(config.describe(), db.lastError().text());
    return db;
}

bool HistoryBackend::exec(const QStringList &statements)
{
    QSqlDatabase db = plain_connection();
    QSqlQuery query(db);
    for (const QString &statement : statements) {
        // Stops at the first failure; this method opens no transaction of its own around the
        // statements.
        if (!query.exec(statement)) {
            problem = QStringLiteral("%1: %2").arg(statement, query.lastError().text());
            return false;
        }
    }
    return true;
}

QList<QVariantMap> HistoryBackend::rows()
{
    return select(QStringLiteral("SELECT * FROM burns ORDER BY id"));
}

// An empty list means either no rows or a failed statement, and the latter sets problem. Values
// are keyed by column name, so of two columns with the same name the later one stays.
QList<QVariantMap> HistoryBackend::select(const QString &statement)
{
    QList<QVariantMap> result;
    QSqlDatabase db = plain_connection();
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        problem = query.lastError().text();
        return result;
    }
    while (query.next()) {
        QVariantMap row;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), record.value(i));
        result << row;
    }
    return result;
}

QStringList HistoryBackend::journal_lines() const
{
    const QString text = QString::fromUtf8(test_files::read(journal_path()));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Builds the columns up by version: besides id, version 1 has 13, versions 2 and 3 have 16, and
// version 4 has 17. The statements must run in the order given, because the last inserts into the
// table that the second creates. result has neither NOT NULL nor a default, so it can stay NULL.
QStringList old_history_schema(int version, bool postgres)
{
    QString columns = QStringLiteral(
        "started_at TEXT NOT NULL DEFAULT '', finished_at TEXT NOT NULL DEFAULT '',"
        " port TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '',"
        " serial TEXT NOT NULL DEFAULT '', flash_version TEXT NOT NULL DEFAULT '',"
        " mode TEXT NOT NULL DEFAULT '', package TEXT NOT NULL DEFAULT '',"
        " package_size BIGINT NOT NULL DEFAULT 0, package_sha256 TEXT NOT NULL DEFAULT '',"
        " result INTEGER, message TEXT NOT NULL DEFAULT '',"
        " seconds DOUBLE PRECISION NOT NULL DEFAULT 0");
    // Version 2 added the station, the unit versions and the detail.
    if (version >= 2)
        columns += QStringLiteral(", station TEXT NOT NULL DEFAULT '',"
                                  " unit_versions TEXT NOT NULL DEFAULT '',"
                                  " detail TEXT NOT NULL DEFAULT ''");
    // Version 4 added the versions read back after a burn.
    if (version >= 4)
        columns += QStringLiteral(", unit_versions_after TEXT NOT NULL DEFAULT ''");
    const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    return {QStringLiteral("CREATE TABLE burns (id %1, %2)").arg(id, columns),
            QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
            QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version)};
}
