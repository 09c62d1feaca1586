#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the tool's debug-stream messages so a test can check its log lines.
// Warnings and worse still reach the previous handler (QtTest's). QtTest
// installs its own handler when the run starts, so install() belongs in
// initTestCase().
class LogCapture
{
public:
    LogCapture() = default;
    ~LogCapture()
    {
        if (installed)
            qInstallMessageHandler(previous_handler());
    }
    void install()
    {
        if (!installed)
            previous_handler() = qInstallMessageHandler(handler);
        installed = true;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    void clear() { lines().clear(); }
    // Messages that contain text.
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines())
            if (line.contains(text))
                ++n;
        return n;
    }
    bool contains(const QString &text) const { return count(text) > 0; }
    // Index of the first message containing text at or after from, or -1.
    int index_of(const QString &text, int from = 0) const
    {
        for (int i = from; i < lines().size(); ++i)
            if (lines().at(i).contains(text))
                return i;
        return -1;
    }

private:
    bool installed = false;
    static QtMessageHandler &previous_handler()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        lines() << msg;
        if (type != QtDebugMsg && previous_handler() != nullptr)
            previous_handler()(type, context, msg);
    }
};

#endif // LOGCAPTURE_H
