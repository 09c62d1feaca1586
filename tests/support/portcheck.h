#ifndef PORTCHECK_H
#define PORTCHECK_H

#include <QDeadlineTimer>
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

// Waits until the open port reports an error, at most timeout_msec, and
// returns it (NoError when none came). On a Linux pty a hang-up reads as end
// of file, which QSerialPort reports as ReadError (again and again until the
// port is closed); a pulled USB cable gives ResourceError.
inline QSerialPort::SerialPortError wait_for_port_error(QSerialPort &port, int timeout_msec)
{
    QDeadlineTimer deadline(timeout_msec);
    while (port.error() == QSerialPort::NoError && !deadline.hasExpired())
        port.waitForReadyRead(50);
    return port.error();
}

// What a hung-up line reports.
inline bool is_hang_up(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
}

#endif // PORTCHECK_H
