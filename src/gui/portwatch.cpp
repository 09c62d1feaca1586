/*
 * Compares each port list with the one remembered from the look before, dropping vanished ports
 * first and then taking in new ones.
 */
#include "portwatch.h"

void PortWatch::reset(const QStringList &present)
{
    known = present;
}

PortWatch::Changes PortWatch::update(const QStringList &present, const QSet<QString> &busy)
{
    Changes changes;
    QStringList still;
    for (const QString &port : qAsConst(known)) {
        if (present.contains(port))
            still << port;
        else
            changes.gone << port;
    }
    known = still;
    for (const QString &port : present) {
        if (known.contains(port) || busy.contains(port))
            continue;
        // Remembered at once, so a port listed twice is reported once.
        known << port;
        changes.appeared << port;
    }
    return changes;
}
