#ifndef LOG_H
#define LOG_H

#include <QDateTime>
#include <QDebug>
#include <QtMessageHandler>

// The four shapes a log statement takes. Every statement streams its message
// items after one of these; the handler decides where the text goes.

#define LOG_TIME_STAMP \
    QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss:zzz"))

// "[ path : line : function "time" ] " on one line, the message on the next.
#define LOG                                                                    \
    qDebug() << "[" << __FILE__ << ":" << __LINE__ << ":" << __func__          \
             << LOG_TIME_STAMP << "]" << Qt::endl << "\t\t"

// How a console-form message begins; only such messages stay out of the file.
constexpr char console_form_start[] = "console: [";

// Same prefix marked "console": shown on standard output, kept out of the file.
#define LOG_CONSOLE                                                            \
    qDebug() << console_form_start << __FILE__ << ":" << __LINE__ << ":" << __func__ \
             << LOG_TIME_STAMP << "]" << Qt::endl

// "path line message" on one line.
#define LOG_AT qDebug() << __FILE__ << __LINE__

// The message items alone.
#define LOG_BARE qDebug()

// Safe from any thread: each message is written whole, in the order each
// thread logged it.
void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Where the handler writes. The window's default: "debuglog.txt" in the
// current folder, emptied at the first message, and standard output. The
// command line appends to its own file and keeps standard output for results.
// An empty path writes no file. Call before the first message.
void log_configure(const QString &file_path, bool append, bool to_stdout);

// A file past this size is renamed to its ".old" sibling (debuglog.old.txt),
// replacing the older one, and a new one starts. When it cannot be renamed it
// is kept and appended to, and standard error and the log say so once.
constexpr qint64 log_rotate_bytes = qint64(64) * 1024 * 1024;
// Longer lines are cut, with their length said.
constexpr int log_max_line_bytes = 1024;

// A list in a log line as "(a, b)" with Qt 5 and Qt 6 alike; Qt 6's QDebug
// alone would write "QList(a, b)". Usage: LOG << "ports" << log_list(ports).
template <typename List>
struct LogList
{
    const List &items;
};

template <typename List>
LogList<List> log_list(const List &items)
{
    return LogList<List>{items};
}

template <typename List>
QDebug operator<<(QDebug debug, const LogList<List> &list)
{
    const bool spaces = debug.autoInsertSpaces();
    debug.nospace() << '(';
    for (auto it = list.items.begin(); it != list.items.end(); ++it) {
        if (it != list.items.begin())
            debug << ", ";
        debug << *it;
    }
    debug << ')';
    debug.setAutoInsertSpaces(spaces);
    return debug.maybeSpace();
}

// Bytes as hex for a log line, cut short when there are many.
QString log_hex(const QByteArray &bytes);

// The start banner: 26 CRLF-terminated lines.
extern const char *const start_banner;

// Logs the banner and the build line as the first message of a run.
void log_start_banner();

#endif // LOG_H
