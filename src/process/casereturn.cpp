#include "casereturn.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSerialPortInfo>

PortIdentities port_identities(const QStringList &ports)
{
    QHash<QString, QSerialPortInfo> system;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        system.insert(info.portName(), info);

    PortIdentities result;
    for (const QString &port : ports) {
        QStringList parts;
        QString location = port;
        const auto info = system.constFind(port);
        if (info != system.constEnd()) {
            location = info->systemLocation();
            parts << info->serialNumber()
                  << QString::number(info->hasVendorIdentifier() ? info->vendorIdentifier() : -1)
                  << QString::number(info->hasProductIdentifier() ? info->productIdentifier() : -1);
        }
        // Only a path names a file to look at (a COM port is no file); a device
        // plugged in again is a new node, made at another time, maybe with
        // another name behind the same link.
        if (location.contains(QLatin1Char('/'))) {
            const QFileInfo node(location);
            if (node.exists()) {
                parts << node.canonicalFilePath()
                      << QString::number(node.metadataChangeTime().toMSecsSinceEpoch())
                      << QString::number(node.birthTime().isValid()
                                             ? node.birthTime().toMSecsSinceEpoch()
                                             : -1);
            }
        }
        result.insert(port, parts.join(QLatin1Char('|')));
    }
    return result;
}

QString port_node(const QString &port)
{
    QString location = port;
    if (!port.contains(QLatin1Char('/'))) {
        const QSerialPortInfo info(port);
        if (!info.isNull() && !info.systemLocation().isEmpty())
            location = info.systemLocation();
    }
    if (location.contains(QLatin1Char('/'))) {
        const QString canonical = QFileInfo(location).canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return location;
}

CaseReturn::CaseReturn(const QString &burned_port, const QStringList &present,
                       const PortIdentities &identities)
    : burned(burned_port)
{
    for (const QString &port : present)
        baseline.insert(port, identities.value(port));
}

QStringList CaseReturn::candidates(const QStringList &present, const PortIdentities &identities)
{
    fresh.clear();
    QStringList ports;
    // Another device behind the burned port's name, or none: its case has gone.
    if (!present.contains(burned) || identities.value(burned) != baseline.value(burned))
        burned_gone = true;
    for (const QString &port : present) {
        const auto known = baseline.constFind(port);
        const bool changed = known == baseline.constEnd() || known.value() != identities.value(port);
        if (changed || (port == burned && burned_gone))
            fresh.insert(port);
        if (changed || port == burned)
            ports << port;
    }
    // The burned port first: that is where a case most often comes back.
    if (ports.removeAll(burned) > 0)
        ports.prepend(burned);
    return ports;
}
