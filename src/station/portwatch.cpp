#include "station/portwatch.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSerialPortInfo>

void PortWatch::reset(const QStringList &present, const Identities &identities)
{
    known = present;
    known_identity.clear();
    for (const QString &port : present)
        known_identity.insert(port, identities.value(port));
    settling.clear();
}

PortWatch::Changes PortWatch::update(const QStringList &present, const QSet<QString> &busy,
                                     const Identities &identities)
{
    Changes changes;
    QStringList still;
    for (const QString &port : qAsConst(known)) {
        const QString identity = identities.value(port);
        if (!present.contains(port)) {
            changes.gone << port;
        } else if (identity != known_identity.value(port) && !settling.contains(port)) {
            // Another device behind the same name: the old one is gone.
            changes.gone << port;
        } else {
            still << port;
            known_identity.insert(port, identity);
        }
    }
    for (const QString &port : qAsConst(changes.gone))
        known_identity.remove(port);
    known = still;
    settling.clear();
    for (const QString &port : present) {
        if (known.contains(port) || busy.contains(port))
            continue;
        known << port;
        known_identity.insert(port, identities.value(port));
        settling.insert(port);
        changes.appeared << port;
    }
    return changes;
}

void PortWatch::forget(const QString &port)
{
    known.removeAll(port);
    known_identity.remove(port);
    settling.remove(port);
}

PortWatch::Identities PortWatch::identities(const QStringList &ports)
{
    QHash<QString, QSerialPortInfo> system;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        system.insert(info.portName(), info);

    Identities result;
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
