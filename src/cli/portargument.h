#ifndef PORTARGUMENT_H
#define PORTARGUMENT_H

#include <QString>
#include <QStringList>

// Ports named with --port: a system port name (ttyUSB0, COM3) or a device
// path (a pseudo-terminal, a symbolic link to one).
struct PortArguments
{
    QStringList ports;  // as given (a link stays a link), each port once, in the order given
    QString error;      // the first one that does not exist or cannot be opened now
};

// Resolves every argument and checks that each port can be opened now, so
// that a bad one stops the run before anything is sent.
PortArguments check_port_arguments(const QStringList &arguments);

#endif // PORTARGUMENT_H
