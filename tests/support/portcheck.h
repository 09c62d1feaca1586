#ifndef PORTCHECK_H
#define PORTCHECK_H

#include <QSerialPort>
#include <QString>

// True when the port can be opened now, that is when nobody in this process
// holds it (QSerialPort locks the line it opens).
inline bool port_is_free(const QString &path)
{
    QSerialPort port(path);
    const bool ok = port.open(QIODevice::ReadWrite);
    port.close();
    return ok;
}

#endif // PORTCHECK_H
