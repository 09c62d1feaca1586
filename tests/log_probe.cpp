// Installs the tool's log handler and logs the messages given on the command
// line, so a test can watch the handler's file and console output from outside.
// Each argument is "<kind>:<text>" with kind d (debug), w (warning),
// c (critical) or f (fatal, which ends the process), or n:<count> for count
// lines of 1000 bytes. A first argument --file-only keeps standard output free.

#include "log.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--file-only")) {
        log_configure(QStringLiteral("debuglog.txt"), false, false);
        args.removeFirst();
    }
    qInstallMessageHandler(log_message_handler);
    for (const QString &arg : args) {
        const QByteArray text = arg.mid(2).toUtf8();
        switch ((arg.isEmpty() ? QChar() : arg.at(0)).unicode()) {
        case 'n': {
            const QByteArray line(1000, 'y');
            for (int i = arg.mid(2).toInt(); i > 0; --i)
                qDebug("%s", line.constData());
            break;
        }
        case 'd':
            qDebug("%s", text.constData());
            break;
        case 'w':
            qWarning("%s", text.constData());
            break;
        case 'c':
            qCritical("%s", text.constData());
            break;
        case 'f':
            qFatal("%s", text.constData());
        default:
            return 2;
        }
    }
    return 0;
}
