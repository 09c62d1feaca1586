#ifndef PGCLUSTER_H
#define PGCLUSTER_H

#include "history/historysettings.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throwaway PostgreSQL cluster for the tests: initdb in a temporary folder,
// the server listening only on a Unix socket in that folder, stopped and gone
// with the object. When the tests run as root the folder belongs to, and the
// server runs as, an unprivileged user (postgres, else nobody): the server
// refuses to run as root. Clients connect with trust authentication as the
// superuser user().
//
//   PgCluster cluster;
//   if (PgCluster::bin_dir().isEmpty()) QSKIP("PostgreSQL is not installed");
//   QVERIFY2(cluster.start(), qPrintable(cluster.error()));
//   QVERIFY2(cluster.create_database("t1"), qPrintable(cluster.error()));
class PgCluster
{
public:
    PgCluster();
    ~PgCluster(); // stops the server
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // The folder holding initdb and pg_ctl: the newest /usr/lib/postgresql/*/bin,
    // else the one on PATH. Empty when PostgreSQL is not installed.
    static QString bin_dir();
    // Why there is no cluster when bin_dir() is empty.
    static QString not_installed();

    // Creates the cluster on the first call, then starts the server and waits
    // until it takes connections. False when something failed: error() says what.
    bool start();
    // Stops the server (fast shutdown: open connections are cut).
    bool stop();
    bool is_running() const { return running; }

    bool create_database(const QString &name);
    // The history's settings for one of its databases.
    HistorySettings history_settings(const QString &database) const;

    QString host() const { return dir.path(); } // the socket folder
    int port() const { return 5432; }           // alone in its folder, so never taken
    QString user() const { return QStringLiteral("postgres"); }
    QString error() const { return last_error; }

private:
    // Runs a PostgreSQL program; as_owner: as the cluster's user.
    bool run(const QString &program, const QStringList &args, bool as_owner);
    bool create();
    QString server_log_tail() const;

    QTemporaryDir dir;
    QString bin;
    QString owner; // empty: this process's own user
    bool created = false;
    bool running = false;
    QString last_error;
};

#endif // PGCLUSTER_H
