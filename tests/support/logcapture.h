#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QStringList>
#include <QtMessageHandler>

// Collects every log message while it lives, instead of the real handler.
// One at a time: captures do not nest.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const;
    int count() const;
    void clear();

private:
    QtMessageHandler previous = nullptr;
};

#endif // LOGCAPTURE_H
