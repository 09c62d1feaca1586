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

    // Messages that contain text; the index of the first one at or after from (-1: none).
    int count_containing(const QString &text) const;
    bool contains(const QString &text) const { return count_containing(text) > 0; }
    int index_of(const QString &text, int from = 0) const;

private:
    QtMessageHandler previous = nullptr;
};

// The tool's own handler writing to path while it lives; then the handler
// before it and the tool's default log settings are back.
class LogToFile
{
public:
    LogToFile(const QString &path, bool append);
    ~LogToFile();
    LogToFile(const LogToFile &) = delete;
    LogToFile &operator=(const LogToFile &) = delete;

private:
    QtMessageHandler previous = nullptr;
};

#endif // LOGCAPTURE_H
