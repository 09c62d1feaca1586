/*
 * Sets up and drives a private PostgreSQL server by running its command-line programs. start()
 * first has create() run initdb and extend postgresql.conf, if that has not been done, and then
 * launches the server with pg_ctl; create_database() needs it running. The programs go through
 * run(), which fills last_error on failure. When the process is root, owner names the account that
 * initdb and pg_ctl run as, and the folder is handed to it first.
 */
#include "pgcluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QVersionNumber>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Longer than the 60 seconds pg_ctl gets with -t, so pg_ctl gives up first and its own message
// reaches last_error.
constexpr int program_timeout_msec = 120000;

bool has_programs(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("/initdb")).isExecutable()
        && QFileInfo(folder + QStringLiteral("/pg_ctl")).isExecutable();
}

QString system_program(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    // A PATH without the sbin folders can miss system programs, so the usual folders are searched
    // as well.
    return found.isEmpty()
        ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")})
        : found;
}

} // namespace

PgCluster::PgCluster() : bin(bin_dir())
{
    // For a user other than root owner stays empty, and run() then starts the programs directly.
    if (geteuid() != 0)
        return;
    for (const char *name : {"postgres", "nobody"}) {
        if (getpwnam(name) != nullptr) {
            owner = QString::fromLatin1(name);
            break;
        }
    }
}

PgCluster::~PgCluster()
{
    // This body runs before the members are destroyed, so the server is down before dir removes
    // the folder it works in.
    if (running)
        stop();
}

QString PgCluster::bin_dir()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Newest first, compared as versions and not as text: 16 comes before 9.6, although "9.6" is
    // the greater string.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString &name : names) {
        const QString folder = versions.filePath(name + QStringLiteral("/bin"));
        if (has_programs(folder))
            return folder;
    }
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    const QString folder = QFileInfo(initdb).absolutePath();
    // pg_ctl must sit beside initdb, because run() builds the path of each program from this one
    // folder.
    return !initdb.isEmpty() && has_programs(folder) ? folder : QString();
}

QString PgCluster::not_installed()
{
    return QStringLiteral("PostgreSQL is not installed: no initdb and pg_ctl under "
                          "/usr/lib/postgresql/*/bin or on PATH");
}

bool PgCluster::run(const QString &program, const QStringList &args, bool as_owner)
{
    QString command = bin + QLatin1Char('/') + program;
    QStringList arguments = args;
    if (as_owner && !owner.isEmpty()) {
        const QString runuser = system_program(QStringLiteral("runuser"));
        if (runuser.isEmpty()) {
            last_error = QStringLiteral("running as root and runuser is not found");
            return false;
        }
        // The "--" ends runuser's own options, so that -D and the like reach the command.
        arguments = QStringList{QStringLiteral("-u"), owner, QStringLiteral("--"), command} + args;
        command = runuser;
    }
    QProcess process;
    // Error output is merged in, so readAll() below puts it into last_error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The owner account may have no access to the current directory of the test process, but it
    // can enter this folder.
    process.setWorkingDirectory(dir.path());
    process.start(command, arguments);
    const bool ended = process.waitForFinished(program_timeout_msec);
    // A crashed program has no meaningful exit code, so the exit status is checked too.
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    last_error = QStringLiteral("%1 %2 %3 (exit code %4): %5")
                     .arg(command, arguments.join(QLatin1Char(' ')),
                          ended ? QStringLiteral("failed")
                                : QStringLiteral("did not end within %1 ms").arg(program_timeout_msec))
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
    if (!ended)
        process.kill();
    return false;
}

bool PgCluster::create()
{
    if (bin.isEmpty()) {
        last_error = not_installed();
        return false;
    }
    if (!dir.isValid()) {
        last_error = QStringLiteral("cannot create a temporary folder: %1").arg(dir.errorString());
        return false;
    }
    // QTemporaryDir gives access to its creator alone; without the change of owner, initdb could
    // not create data in it under the other account.
    if (!owner.isEmpty()) {
        const passwd *account = getpwnam(owner.toLatin1().constData());
        if (account == nullptr
            || chown(QFile::encodeName(dir.path()).constData(), account->pw_uid, account->pw_gid) != 0) {
            last_error = QStringLiteral("cannot give %1 to the user %2").arg(dir.path(), owner);
            return false;
        }
    }
    // data is a subfolder, so the socket and server.log stay outside the cluster's own files. -U
    // makes the superuser match user(), whichever account runs initdb.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-U"), user(),
              QStringLiteral("--auth=trust"), QStringLiteral("--no-locale"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--no-sync")},
             true))
        return false;

    // Only the socket in our folder; a throwaway needs no crash safety.
    QFile conf(dir.filePath(QStringLiteral("data/postgresql.conf")));
    // Appended because the last entry for a setting wins in postgresql.conf, so these override
    // what initdb wrote.
    const QByteArray lines = QStringLiteral("\nlisten_addresses = ''\n"
                                            "unix_socket_directories = '%1'\n"
                                            "port = %2\n"
                                            "fsync = off\n"
                                            "full_page_writes = off\n"
                                            "shared_buffers = 16MB\n")
                                 .arg(dir.path())
                                 .arg(port())
                                 .toUtf8();
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Append) || conf.write(lines) != lines.size()) {
        last_error = QStringLiteral("cannot append to %1: %2").arg(conf.fileName(), conf.errorString());
        return false;
    }
    // Set only once the configuration is written, so start() does not launch a cluster without
    // these settings.
    created = true;
    return true;
}

HistorySettings PgCluster::history_settings(const QString &database) const
{
    HistorySettings settings;
    settings.driver = QStringLiteral("QPSQL");
    settings.database = database;
    // The PostgreSQL client library takes a host that begins with a slash as the folder of a Unix
    // socket, not as a network name.
    settings.host = host();
    settings.port = port();
    settings.user = user();
    return settings;
}

QString PgCluster::server_log_tail() const
{
    QFile log(dir.filePath(QStringLiteral("server.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = log.readAll();
    // Cut to the last 2000 bytes before decoding, so the text may begin in the middle of a line.
    return QString::fromLocal8Bit(text.right(2000));
}

bool PgCluster::start()
{
    if (running)
        return true;
    if (!created && !create())
        return false;
    // With -w, pg_ctl returns only when the server is ready or 60 seconds have passed, so clients
    // can connect as soon as running is true.
    running = run(QStringLiteral("pg_ctl"),
                  {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                   dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                   QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                  true);
    // The server writes to the file given with -l and not to pg_ctl's output, so its reason has to
    // be added from there.
    if (!running)
        last_error += QStringLiteral("\nserver log: ") + server_log_tail();
    return running;
}

bool PgCluster::stop()
{
    if (!running)
        return true;
    // If pg_ctl fails, running stays true, so a later stop() or the destructor tries again.
    running = !run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-w"),
                    QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("stop")},
                   true);
    return !running;
}

bool PgCluster::create_database(const QString &name)
{
    // createdb is only a client: it connects over the socket as user(), so it does not need to run
    // as the cluster's owner.
    return run(QStringLiteral("createdb"),
               {QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(port()),
                QStringLiteral("-U"), user(), name},
               false);
}
