#ifndef CLIRUN_H
#define CLIRUN_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <functional>

// Runs the real 7K30A_upgrader-cli in a folder, for a test or a benchmark.
//
//   CliRun cli(work.path());
//   QCOMPARE(cli.run({"list", "--json", "--settings", settings}), 0);
//   for (const QJsonObject &line : cli.json_lines()) ...
class CliRun
{
public:
    explicit CliRun(const QString &work_dir);
    ~CliRun(); // kills a run still going
    CliRun(const CliRun &) = delete;
    CliRun &operator=(const CliRun &) = delete;

    // Standard output, with standard error too when merged, goes to reader
    // (a process not started yet) instead of this object, as "| reader" would.
    void pipe_output_to(QProcess *reader, bool merged);

    void start(const QStringList &arguments);
    // Waits for the end; false when it did not come within timeout_msec.
    bool wait(int timeout_msec = 120000);
    // start() and wait(); the exit status, or -1 when it did not end or crashed.
    int run(const QStringList &arguments, int timeout_msec = 120000);
    int exit_code() const;

    // Sends SIGINT or SIGTERM, as Ctrl+C or a service manager would.
    bool send_signal(int signal_number);
    // The running program's process id; 0 when none runs.
    qint64 process_id() const { return process.processId(); }

    // What the program wrote so far.
    QByteArray standard_output();
    QString standard_error();
    QStringList output_lines();
    // Every line of standard output as a JSON object; a line that is not one
    // is left out and named in bad_lines.
    QList<QJsonObject> json_lines(QStringList *bad_lines = nullptr);
    // The JSON lines whose "event" is event, of any port.
    QList<QJsonObject> events(const QString &event);
    // The JSON lines whose "event" is event and whose "port" is one of ports.
    QList<QJsonObject> events(const QString &event, const QStringList &ports);
    // Processes output until a JSON line satisfies condition, the program
    // ends, or timeout_msec passes.
    bool wait_for_line(const std::function<bool(const QJsonObject &)> &condition,
                       int timeout_msec = 60000);

private:
    void take_output();

    QProcess process;
    QByteArray out;
    QByteArray err;
    bool piped = false; // standard output goes to another process
};

#endif // CLIRUN_H
