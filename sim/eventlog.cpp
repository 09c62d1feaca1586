/*
 * Writes one line per event to an optional file, stamped with the milliseconds since opening; a
 * helper encodes values.
 */
#include "eventlog.h"

#include <QUrl>

bool EventLog::open(const QString &path)
{
    clock.start();
    if (path.isEmpty())
        return true;
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void EventLog::write(int device, const QString &event, const QString &fields)
{
    // With logging off, events end here, so callers need no check of their own.
    if (!file.isOpen())
        return;
    QString line = QString::number(device) + QLatin1Char(' ') + event;
    if (!fields.isEmpty())
        line += QLatin1Char(' ') + fields;
    // For example, 1234567 ns is written as t=1.235.
    line += QStringLiteral(" t=%1\n").arg(double(clock.nsecsElapsed()) / 1e6, 0, 'f', 3);
    file.write(line.toUtf8());
    file.flush();
}

QString EventLog::value(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "/:,()[]+@!~'"));
}
