#include "portargument.h"

#include "log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

namespace {
// The port the argument names: the name the system lists it under, else its
// path; empty when it names no port.
QString resolve(const QString &argument)
{
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        if (argument == info.portName() || argument == info.systemLocation())
            return info.portName();
    const QFileInfo file(argument);
    if (!file.exists())
        return QString();
    // A link (a by-id name, a bridge's alias) is opened as what it points to,
    // so that one port has one name in discovery and in the jobs.
    const QString path = file.isSymLink() ? file.canonicalFilePath() : file.absoluteFilePath();
    for (const QSerialPortInfo &info : ports)
        if (info.systemLocation() == path)
            return info.portName();
    return path;
}
} // namespace

PortArguments check_port_arguments(const QStringList &arguments)
{
    PortArguments checked;
    QStringList resolved;
    for (const QString &argument : arguments) {
        const QString port = resolve(argument);
        if (port.isEmpty()) {
            checked.error = QCoreApplication::translate("Cli", "串口 %1 不存在").arg(argument);
            return checked;
        }
        // Two names of one port (a link and its target) are one port.
        if (resolved.contains(port))
            continue;
        // Opened and closed at once: busy or forbidden ports show now, not
        // half-way through a run.
        QSerialPort serial(port);
        if (!serial.open(QIODevice::ReadWrite)) {
            LOG << "port" << argument << "cannot be opened:" << serial.errorString();
            checked.error = QCoreApplication::translate("Cli", "串口 %1 无法打开：%2")
                                .arg(argument, serial.errorString());
            return checked;
        }
        serial.close();
        resolved << port;
        // Reported and recorded as the user named it; a link leads to the same port.
        checked.ports << argument;
    }
    return checked;
}
