/*
 * Compares each port list with the one remembered from the look before and tells which ports went
 * and which came. reset() sets the starting point, each update() moves it on, and forget() drops
 * one port in between.
 */
#include "station/portwatch.h"

#include "process/casereturn.h"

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
    // Cleared only after the loop above has read it, so a changed identity is excused for one look
    // and no longer.
    settling.clear();
    for (const QString &port : present) {
        // A port whose device was swapped has already left known, so one update can list it as
        // both gone and appeared. A busy port stays unknown and is tried again at the next look.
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
    // One notion of an attachment for the watch and for the check after a burn.
    return port_identities(ports);
}
