/*
 * Decides which waiting burn a returning case belongs to, from the passed lists alone. Burns with
 * the same serial number are picked out first; one on the sighting's port settles it at once,
 * otherwise the open burns whose case left are weighed against other ports that showed the number.
 */
#include "returnowner.h"

ReturnOwner return_owner(const CaseSighting &sighting, const QList<AwaitedBurn> &burns,
                         const QList<CaseSighting> &earlier)
{
    ReturnOwner owner;
    if (sighting.serial.isEmpty())
        return owner;
    QList<AwaitedBurn> waiting;
    for (const AwaitedBurn &burn : burns)
        if (burn.serial == sighting.serial)
            waiting << burn;
    // This comes before open is looked at, so a burn whose case was already found still claims a
    // case on its own port.
    for (const AwaitedBurn &burn : qAsConst(waiting)) {
        if (burn.port != sighting.port)
            continue;
        owner.claim = burn.left ? ReturnOwner::own_port : ReturnOwner::burned_here;
        owner.burn = burn.id;
        return owner;
    }
    if (waiting.isEmpty())
        return owner;

    // A port that is some burn's own tells nothing of the others: a case
    // there is that burn's.
    const auto own_port_of_some_burn = [&waiting](const QString &port) {
        for (const AwaitedBurn &burn : waiting)
            if (burn.port == port)
                return true;
        return false;
    };
    QStringList others;
    for (const CaseSighting &seen : earlier) {
        if (seen.serial == sighting.serial && seen.port != sighting.port
            && !own_port_of_some_burn(seen.port) && !others.contains(seen.port))
            others << seen.port;
    }
    // A burn whose case was not seen leave has it still on its own port.
    for (const AwaitedBurn &burn : qAsConst(waiting))
        if (burn.open && burn.left)
            owner.burns << burn.id;
    if (owner.burns.size() == 1 && others.isEmpty()) {
        owner.claim = ReturnOwner::only_candidate;
        owner.burn = owner.burns.takeFirst();
        return owner;
    }
    // Two candidates, or one candidate and one other port, end as unclear; no candidate and no
    // other port end as nobody.
    owner.claim = owner.burns.isEmpty() && others.isEmpty() ? ReturnOwner::nobody
                                                            : ReturnOwner::unclear;
    owner.ports = QStringList{sighting.port} + others;
    return owner;
}
