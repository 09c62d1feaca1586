/*
 * Takes over the process-wide Qt message handler for an object's lifetime. One class gathers
 * messages in a list shared by the whole process, which its query methods read under a mutex; the
 * other sends them to a log file. Each constructor keeps the handler it replaced and the
 * destructor puts it back, so overlapping objects must end in reverse order.
 */
#include "logcapture.h"

#include "log.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
// Workers log from their own threads while the test reads.
QMutex lock;
QStringList captured;

void capture_handler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker locker(&lock);
    captured << msg;
}
} // namespace

LogCapture::LogCapture()
{
    // The list outlives each object, so what an earlier capture left is dropped before new
    // messages can arrive.
    clear();
    previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
}

QStringList LogCapture::messages() const
{
    QMutexLocker locker(&lock);
    return captured;
}

int LogCapture::count() const
{
    QMutexLocker locker(&lock);
    return captured.size();
}

void LogCapture::clear()
{
    QMutexLocker locker(&lock);
    captured.clear();
}

int LogCapture::count_containing(const QString &text) const
{
    QMutexLocker locker(&lock);
    int n = 0;
    for (const QString &message : captured)
        if (message.contains(text))
            ++n;
    return n;
}

int LogCapture::index_of(const QString &text, int from) const
{
    QMutexLocker locker(&lock);
    // A negative from counts as 0, and one past the end finds nothing.
    for (int i = qMax(0, from); i < captured.size(); ++i)
        if (captured.at(i).contains(text))
            return i;
    return -1;
}

LogToFile::LogToFile(const QString &path, bool append)
{
    log_configure(path, append, false);
    previous = qInstallMessageHandler(log_message_handler);
}

LogToFile::~LogToFile()
{
    qInstallMessageHandler(previous);
    log_configure(QStringLiteral("debuglog.txt"), false, true);
}
