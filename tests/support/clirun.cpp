/*
 * Keeps one QProcess and offers its output as bytes, text or JSON at any time. Each view goes
 * through take_output(), which moves what the process has buffered into out and err, so later
 * calls see earlier output again. start() empties both, which lets one object do several runs in
 * turn.
 */
#include "clirun.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

#include <csignal>

CliRun::CliRun(const QString &work_dir)
{
    process.setWorkingDirectory(work_dir);
    process.setProgram(QStringLiteral(UPGRADER_CLI_PATH));
}

CliRun::~CliRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void CliRun::pipe_output_to(QProcess *reader, bool merged)
{
    // Has to be set before start(), since QProcess lays out the channels when it launches the
    // program.
    process.setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.setStandardOutputProcess(reader);
    piped = reader != nullptr;
}

void CliRun::start(const QStringList &arguments)
{
    out.clear();
    err.clear();
    process.setArguments(arguments);
    process.start();
    process.waitForStarted(10000);
}

bool CliRun::wait(int timeout_msec)
{
    // The state is tested first because waitForFinished() returns false for a process that has
    // already ended.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeout_msec);
    take_output();
    return ended;
}

int CliRun::run(const QStringList &arguments, int timeout_msec)
{
    start(arguments);
    if (!wait(timeout_msec))
        return -1;
    return exit_code();
}

int CliRun::exit_code() const
{
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool CliRun::send_signal(int signal_number)
{
    const qint64 pid = process.processId();
    // processId() is 0 when nothing runs, and kill() with pid 0 would signal the test's own
    // process group.
    return pid > 0 && ::kill(pid_t(pid), signal_number) == 0;
}

void CliRun::take_output()
{
    if (!piped)
        out += process.readAllStandardOutput();
    // Piped and merged, both streams go to the reader; piped alone, standard error still comes
    // here.
    if (!piped || process.processChannelMode() != QProcess::MergedChannels)
        err += process.readAllStandardError();
}

QByteArray CliRun::standard_output()
{
    take_output();
    return out;
}

QString CliRun::standard_error()
{
    take_output();
    // Decoded as a whole, so a UTF-8 character split between two reads stays intact.
    return QString::fromUtf8(err);
}

QStringList CliRun::output_lines()
{
    return QString::fromUtf8(standard_output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<QJsonObject> CliRun::json_lines(QStringList *bad_lines)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : standard_output().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A last line still being written lands here too; it parses on a later call, as the whole
        // output is gone through each time.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            if (bad_lines != nullptr)
                *bad_lines << QString::fromUtf8(line);
            continue;
        }
        lines << document.object();
    }
    return lines;
}

QList<QJsonObject> CliRun::events(const QString &event)
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : json_lines())
        if (line.value(QStringLiteral("event")).toString() == event)
            found << line;
    return found;
}

QList<QJsonObject> CliRun::events(const QString &event, const QStringList &ports)
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : events(event))
        if (ports.contains(line.value(QStringLiteral("port")).toString()))
            found << line;
    return found;
}

bool CliRun::wait_for_line(const std::function<bool(const QJsonObject &)> &condition,
                           int timeout_msec)
{
    const QDeadlineTimer deadline(timeout_msec);
    for (;;) {
        // Sampled before reading, so that the last lines are read after the end.
        const bool ended = process.state() == QProcess::NotRunning;
        // Each round starts at the run's first line, so condition may see a line repeatedly, and
        // one printed before this call counts.
        for (const QJsonObject &line : json_lines())
            if (condition(line))
                return true;
        if (ended || deadline.hasExpired())
            return false;
        // Waits in slices so that state and deadline are looked at again: 250 ms left waits 100,
        // 30 left waits 30. The lower bound of 1 keeps a remaining time of -1 (no limit) from
        // blocking without end.
        process.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
    }
}
