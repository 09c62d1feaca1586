#include "logcapture.h"

namespace {
QStringList captured;

void capture_handler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    captured << msg;
}
} // namespace

LogCapture::LogCapture()
{
    captured.clear();
    previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
}

QStringList LogCapture::messages() const
{
    return captured;
}

int LogCapture::count() const
{
    return captured.size();
}

void LogCapture::clear()
{
    captured.clear();
}

int LogCapture::count_containing(const QString &text) const
{
    int n = 0;
    for (const QString &message : captured)
        if (message.contains(text))
            ++n;
    return n;
}

int LogCapture::index_of(const QString &text, int from) const
{
    for (int i = qMax(0, from); i < captured.size(); ++i)
        if (captured.at(i).contains(text))
            return i;
    return -1;
}
