#ifndef HISTORYBACKEND_H
#define HISTORYBACKEND_H

#include "history/historysettings.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

class PgCluster;

// One test's history database on one backend, "sqlite" or "postgresql", with
// a settings file and a journal folder in a temporary folder of its own. The
// PostgreSQL backend starts the test's cluster on first use and makes a new
// database in it; the SQLite one needs no cluster.
//
//   HistoryBackend backend(name, &cluster);
//   if (!backend.skip_reason().isEmpty()) QSKIP(qPrintable(backend.skip_reason()));
//   QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
class HistoryBackend
{
public:
    HistoryBackend(const QString &name, PgCluster *cluster = nullptr);
    ~HistoryBackend();
    HistoryBackend(const HistoryBackend &) = delete;
    HistoryBackend &operator=(const HistoryBackend &) = delete;

    // The names, for data tables.
    static QStringList names();

    // Why this backend cannot run here (PostgreSQL is not installed).
    QString skip_reason() const { return skip; }
    // What went wrong in preparing it although it is installed.
    QString error() const { return problem; }
    bool is_postgres() const;

    QString settings_file() const;
    HistorySettings settings() const { return HistorySettings::from_file(settings_file()); }
    QString journal_folder() const;
    QString journal_path() const;
    QString file_path(const QString &relative) const { return dir.filePath(relative); }
    // Holds ini/7K30A_upgrader.ini: the working folder of a tool run on this history.
    QString folder() const { return dir.path(); }

    // No database to open: a regular file where the SQLite file's folder
    // belongs (this fails for root too), or the PostgreSQL server stopped.
    bool block_open();
    bool unblock_open();
    // Writes fail on an open database: a connection of the test holds SQLite's
    // write lock past the busy timeout, or the PostgreSQL server is stopped.
    bool block_writes();
    bool unblock_writes();

    // Statements on a plain connection of the test, no schema work: for
    // schemas made by hand. False with error() set on the first failure.
    bool exec(const QStringList &statements);
    // The rows a statement gives, column name to value as stored.
    QList<QVariantMap> select(const QString &statement);
    // Every row of burns, by id.
    QList<QVariantMap> rows();
    // The journal's non-empty lines.
    QStringList journal_lines() const;

private:
    QSqlDatabase plain_connection();
    void drop_connection();

    QTemporaryDir dir;
    PgCluster *cluster;
    QString name;
    QString skip;
    QString problem;
    QString connection_name;
    bool holding_lock = false;
};

// An older layout of the history, for migration tests: the burns table of
// that version (1; 2 and 3, which share one table; or 4) and its
// schema_version row, with no burns yet.
QStringList old_history_schema(int version, bool postgres);

#endif // HISTORYBACKEND_H
