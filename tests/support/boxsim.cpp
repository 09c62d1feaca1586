/*
 * Runs the simulator as a child process and learns what it does through files, not through a live
 * connection. start() launches it and waits for its file of device paths; after that each query
 * reads the events file afresh, so matching, counting and waiting work on the lines complete at
 * that moment. Received files are looked up in the output folder that start() settled on. stop()
 * ends the process but leaves the files, so events can still be read afterwards.
 */
#include "boxsim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTest>

#include <cstdio>

BoxSim::BoxSim() = default;

// Arguments for n devices with serials numbered from 1: index 0 gets 7K30A20201210001. The keys of
// extra are the zero-based indexes, and its options follow the device they belong to.
QStringList BoxSim::cases(int n, const QMap<int, QStringList> &extra)
{
    QStringList args;
    for (int i = 0; i < n; ++i) {
        args << "--device" << "--serial" << QStringLiteral("7K30A2020121%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        args += extra.value(i);
    }
    return args;
}

BoxSim::~BoxSim()
{
    // Stopped first, so that the events printed below are the final ones.
    stop();
    // What the cases saw, for a failure in a run nobody watched.
    if (QTest::currentTestFunction() != nullptr && QTest::currentTestFailed()) {
        for (const QString &line : events())
            std::fprintf(stderr, "  box-sim: %s\n", qPrintable(line));
    }
}

QString BoxSim::file_in_dir(const QString &name) const
{
    return dir.filePath(name);
}

// A false return after the launch does not end the process; that is left to stop() or the
// destructor.
bool BoxSim::start(const QStringList &args, int timeout_msec)
{
    if (!dir.isValid() || is_running())
        return false;
    const QString path_file = file_in_dir(QStringLiteral("paths.txt"));
    // A paths file left from an earlier run would end the wait below at once, with old paths.
    QFile::remove(path_file);
    QStringList all{QStringLiteral("--path-file"), path_file, QStringLiteral("--events"),
                    file_in_dir(QStringLiteral("events.txt"))};
    // The caller may name the output folder as two arguments or as one --out-dir=X. Either way out
    // has to follow it, because received files are read from there.
    const int given = args.indexOf(QStringLiteral("--out-dir"));
    const QStringList inline_given = args.filter(QRegularExpression(QStringLiteral("^--out-dir=")));
    if (given >= 0 && given + 1 < args.size()) {
        out = args[given + 1];
    } else if (!inline_given.isEmpty()) {
        // Skips the 10 characters of --out-dir= and keeps the folder.
        out = inline_given.last().mid(10);
    } else {
        out = file_in_dir(QStringLiteral("out"));
        all << QStringLiteral("--out-dir") << out;
    }
    all += args;
    // Files, not pipes: a test that does not spin the event loop must not
    // stall the simulator on a full pipe.
    process.setStandardOutputFile(file_in_dir(QStringLiteral("stdout.txt")));
    process.setStandardErrorFile(file_in_dir(QStringLiteral("stderr.txt")));
    process.start(QStringLiteral(BOX_SIM_PATH), all);
    if (!process.waitForStarted(timeout_msec))
        return false;

    QDeadlineTimer deadline(timeout_msec);
    // The file's appearance is the signal that the simulator is up.
    while (!QFile::exists(path_file)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(10);
    }
    QFile file(path_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    paths = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return !paths.isEmpty();
}

void BoxSim::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks first and kills only after 3 seconds without an exit.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool BoxSim::is_running() const
{
    // A process still starting counts as running too.
    return process.state() != QProcess::NotRunning;
}

QStringList BoxSim::device_paths() const
{
    return paths;
}

QString BoxSim::out_dir() const
{
    return out;
}

// Device 0 writes straight into the output folder, the others into a subfolder: device 2 gives
// dev2/name.
QString BoxSim::received_file_path(const QString &name, int device) const
{
    QDir base(out);
    if (device > 0)
        base.setPath(base.filePath(QStringLiteral("dev%1").arg(device)));
    return base.filePath(name);
}

QByteArray BoxSim::received_file(const QString &name, int device) const
{
    QFile file(received_file_path(name, device));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray data = file.readAll();
    if (data.isNull())
        data = QByteArray("", 0); // an empty file is not "no file"
    return data;
}

QStringList BoxSim::events() const
{
    QFile file(file_in_dir(QStringLiteral("events.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    // A line still being written has no newline yet; leave it for next time.
    QString text = QString::fromUtf8(file.readAll());
    // With "a\nb" the last newline is at 1, so two characters stay and b waits. Without a newline
    // the index is -1, and the text is cut to nothing.
    text.truncate(text.lastIndexOf(QLatin1Char('\n')) + 1);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList BoxSim::events_matching(const QString &substring) const
{
    return events().filter(substring);
}

QList<int> BoxSim::received_packet_numbers(int device) const
{
    // A line "0 rx cmd=a3 ... num=12" gives device 0 and packet 12. Numbers come back in file
    // order, with repeats kept, so resent packets show.
    static const QRegularExpression data_frame(QStringLiteral("^(\\d+) rx cmd=a3 .*\\bnum=(\\d+)"));
    QList<int> numbers;
    for (const QString &line : events()) {
        const QRegularExpressionMatch m = data_frame.match(line);
        if (m.hasMatch() && m.captured(1).toInt() == device)
            numbers << m.captured(2).toInt();
    }
    return numbers;
}

int BoxSim::count_events(const QString &substring) const
{
    return events_matching(substring).size();
}

bool BoxSim::wait_for_event(const QString &substring, int count, int timeout_msec) const
{
    QDeadlineTimer deadline(timeout_msec);
    for (;;) {
        // Counts from the start of the events file, not from this call: to wait for one more
        // event, pass the present count plus one.
        if (count_events(substring) >= count)
            return true;
        // Counted once more, for an event written between the check above and the end of the wait.
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return count_events(substring) >= count;
        // Lets the test's own side of the exchange go on, and QProcess notice an exit, while this
        // loop blocks its caller.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

int BoxSim::violations() const
{
    return violation_lines().size();
}

QStringList BoxSim::violation_lines() const
{
    // The blanks on both sides make it match only as a separate word inside the line.
    return events_matching(QStringLiteral(" violation "));
}

QString BoxSim::output() const
{
    QString text;
    for (const char *name : {"stdout.txt", "stderr.txt"}) {
        QFile file(file_in_dir(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}
