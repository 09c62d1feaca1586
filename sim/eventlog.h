#ifndef BOXSIM_EVENTLOG_H
#define BOXSIM_EVENTLOG_H

#include <QElapsedTimer>
#include <QFile>
#include <QString>

// The machine-readable event log shared by all devices:
//   <device-index> <event> key=value ... t=<ms since start>
// one line per event, flushed at once so a test sees it while we run.
class EventLog
{
public:
    bool open(const QString &path); // an empty path logs nowhere
    void write(int device, const QString &event, const QString &fields = QString());
    // A value without blanks, '=' or '%': percent-encoded UTF-8.
    static QString value(const QString &text);

private:
    QFile file;
    QElapsedTimer clock;
};

#endif // BOXSIM_EVENTLOG_H
