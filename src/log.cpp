#include "log.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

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

QMutex log_lock;

// Opened lazily so that the file lands in the directory that is current at the
// first message. Stream before file: the stream must go first at exit.
std::unique_ptr<QFile> log_file;
std::unique_ptr<QTextStream> log_stream;
// Set once the exit clean-up has closed the file. A message logged later by
// another static destructor must not reopen, and so truncate, the finished log.
bool log_closed = false;

struct LogCloser
{
    ~LogCloser()
    {
        log_closed = true;
        log_stream.reset();
        log_file.reset();
    }
} log_closer;

} // namespace

void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    Q_UNUSED(context)
    QMutexLocker locker(&log_lock);

    const QByteArray out = msg.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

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
    if (!log_file)
        log_file = std::make_unique<QFile>(QStringLiteral("debuglog.txt"));
    // A failed open (read-only folder) is simply tried again with the next message.
    if (!log_file->isOpen())
        log_file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!log_stream)
        log_stream = std::make_unique<QTextStream>(log_file.get());

    if (msg.contains(QLatin1String("console")) || !log_file->isOpen())
        return;
    *log_stream << file_text << '\n';
    log_stream->flush();
}

void log_start_banner()
{
    LOG_BARE << Qt::endl
             << start_banner << "app build  time is " << __DATE__ << __TIME__
             << " Copyright (c) 2020 Vantorel" << Qt::endl;
}
