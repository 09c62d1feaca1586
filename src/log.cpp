#include "log.h"

#include "text/qtcompat.h"
#include "text/utf8text.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

const char *const start_banner =
    "  +=======================================================+\r\n"
    "  |                                                       |\r\n"
    "  |      #######  ##   ##   #####    #####     ###        |\r\n"
    "  |           ##  ##  ##   ##   ##  ##   ##   ## ##       |\r\n"
    "  |          ##   ## ##         ##  ##  ###  ##   ##      |\r\n"
    "  |         ##    ####       ####   ## # ##  ##   ##      |\r\n"
    "  |        ##     ## ##         ##  ###  ##  #######      |\r\n"
    "  |        ##     ##  ##   ##   ##  ##   ##  ##   ##      |\r\n"
    "  |        ##     ##   ##   #####    #####   ##   ##      |\r\n"
    "  |                                                       |\r\n"
    "  +-------------------------------------------------------+\r\n"
    "  |                                                       |\r\n"
    "  |   U P G R A D E R   for the wireless audio kit        |\r\n"
    "  |                                                       |\r\n"
    "  |     TX1  ))))        RX        ((((  TX2              |\r\n"
    "  |       \\               |               /               |\r\n"
    "  |        \\______________|______________/                |\r\n"
    "  |        |         charging  case       |               |\r\n"
    "  |        |______________________________|               |\r\n"
    "  |                     ||  USB  ||                       |\r\n"
    "  |                     || 115200 8N1                     |\r\n"
    "  |   firmware over serial, 1024 bytes a packet           |\r\n"
    "  |                                                       |\r\n"
    "  +=======================================================+\r\n"
    "\r\n"
    "                          Copyright (c) 2020 Vantorel Co. All rights reserved.\r\n"
    ;

namespace {

// A standard mutex rather than QMutex: its ordering is visible to ThreadSanitizer,
// which cannot see inside Qt's, and threads may log until the process ends.
std::mutex log_lock;

QString log_path = QStringLiteral("debuglog.txt");
bool log_append = false;
bool log_stdout = true;

// Opened lazily so that the file lands in the directory that is current at the
// first message. Stream before file: the stream must go first at exit.
std::unique_ptr<QFile> log_file;
std::unique_ptr<QTextStream> log_stream;
// Set once the exit clean-up has closed the file. A message logged later by
// another static destructor must not reopen, and so truncate, the finished log.
bool log_closed = false;
// The file's size, kept here rather than asked of the system per message.
qint64 log_bytes = 0;
// The size at which the file is moved aside next. When the move fails the
// file grows on, and the move is tried again one rotation later.
qint64 log_rotate_at = log_rotate_bytes;
// A failed move is said once a run, not at every try.
bool rotation_failure_said = false;

struct LogCloser
{
    ~LogCloser()
    {
        // A thread that ended unjoined may have logged last: the lock orders
        // its message before the close.
        const std::lock_guard<std::mutex> locker(log_lock);
        log_closed = true;
        log_stream.reset();
        log_file.reset();
    }
} log_closer;

// "debuglog.txt" -> "debuglog.old.txt".
QString old_log_path(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    const QString name = base + QStringLiteral(".old") + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    return info.dir().filePath(name);
}

// Cuts every over-long line; the text is unchanged when none is.
QString bounded(const QString &msg)
{
    if (msg.size() * 3 <= log_max_line_bytes)
        return msg;
    QStringList lines = msg.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        const int bytes = line.toUtf8().size();
        if (bytes > log_max_line_bytes) {
            const QByteArray tail = QStringLiteral(" ... (%1 bytes)").arg(bytes).toUtf8();
            line = QString::fromUtf8(utf8_prefix(line, log_max_line_bytes - tail.size()) + tail);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void open_log_file(bool append)
{
    log_stream.reset();
    log_file = std::make_unique<QFile>(log_path);
    log_file->open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate));
    log_bytes = log_file->isOpen() ? log_file->size() : 0;
    log_stream = std::make_unique<QTextStream>(log_file.get());
    qtcompat::write_as_utf8(*log_stream);
}

// Moves the full file aside and starts a new one. A file that cannot be
// moved (a folder that cannot be written, the old name taken by a folder) is
// kept and appended to: losing the log is worse than a big one.
void rotate_log()
{
    log_stream.reset();
    log_file->close();
    const QString old = old_log_path(log_path);
    if (QFileInfo(old).isFile())
        QFile::remove(old);
    QFile mover(log_path);
    if (mover.rename(old)) {
        open_log_file(false);
        log_rotate_at = log_rotate_bytes;
        return;
    }
    open_log_file(true);
    log_rotate_at = log_bytes + log_rotate_bytes;
    if (rotation_failure_said)
        return;
    rotation_failure_said = true;
    const QString note = QCoreApplication::translate("Log", "日志 %1 无法移到 %2（%3），继续追加到原文件")
                             .arg(QDir::toNativeSeparators(QFileInfo(log_path).absoluteFilePath()),
                                  QDir::toNativeSeparators(QFileInfo(old).absoluteFilePath()),
                                  mover.errorString());
    const QByteArray text = note.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    if (log_file->isOpen()) {
        *log_stream << note << '\n';
        log_stream->flush();
        log_bytes += text.size();
    }
}

} // namespace

void log_configure(const QString &file_path, bool append, bool to_stdout)
{
    const std::lock_guard<std::mutex> locker(log_lock);
    log_path = file_path;
    log_append = append;
    log_stdout = to_stdout;
    log_rotate_at = log_rotate_bytes;
    rotation_failure_said = false;
    log_stream.reset();
    log_file.reset();
}

QString log_hex(const QByteArray &bytes)
{
    constexpr int shown = 64;
    if (bytes.size() <= shown)
        return QString::fromLatin1(bytes.toHex());
    return QStringLiteral("%1 ... (%2 bytes)")
        .arg(QString::fromLatin1(bytes.left(shown).toHex()), QString::number(bytes.size()));
}

void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &raw)
{
    Q_UNUSED(context)
    const QString msg = bounded(raw);
    const std::lock_guard<std::mutex> locker(log_lock);

    if (log_stdout) {
        const QByteArray out = msg.toUtf8();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    QString file_text;
    switch (type) {
    case QtWarningMsg:
        file_text = QStringLiteral("Warning: %1").arg(msg);
        break;
    case QtCriticalMsg:
        file_text = QStringLiteral("Critical: %1").arg(msg);
        break;
    case QtFatalMsg:
        // Aborts with the lock held: nothing may log after a fatal message.
        std::abort();
    default:
        file_text = msg;
        break;
    }

    if (log_closed)
        return;
    // No file at all: the log named on the command line cannot be used.
    if (log_path.isEmpty())
        return;
    // A failed open (read-only folder) is simply tried again with the next message.
    if (!log_file || !log_file->isOpen())
        open_log_file(log_append);

    // Only the console form stays out of the file: the word in a path or a
    // serial number is no reason to lose a line.
    if (msg.startsWith(QLatin1String(console_form_start)) || !log_file->isOpen())
        return;
    *log_stream << file_text << '\n';
    log_stream->flush();
    log_bytes += file_text.toUtf8().size() + 1;

    if (log_bytes > log_rotate_at)
        rotate_log();
}
void log_start_banner()
{
    LOG_BARE << Qt::endl
             << start_banner << "app build  time is " << __DATE__ << __TIME__
             << " Copyright (c) 2020 Vantorel" << Qt::endl;
}
