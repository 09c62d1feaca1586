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
