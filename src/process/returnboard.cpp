#include "returnboard.h"

#include <QMutexLocker>

#include <algorithm>

int ReturnBoard::enter(const QString &serial, const QString &port)
{
    QMutexLocker lock(&mutex);
    AwaitedBurn burn;
    burn.id = next_id++;
    burn.serial = serial;
    burn.port = port;
    burns.insert(burn.id, burn);
    waiting.insert(burn.id);
    since.insert(burn.id, seen.size());
    return burn.id;
}

void ReturnBoard::left(int id)
{
    QMutexLocker lock(&mutex);
    auto it = burns.find(id);
    if (it != burns.end())
        it->left = true;
}

void ReturnBoard::settle(int id, bool case_found)
{
    QMutexLocker lock(&mutex);
    waiting.remove(id);
    auto it = burns.find(id);
    if (it != burns.end() && case_found)
        it->open = false;
    // Nobody waits any more: what was seen concerns no burn to come.
    if (!waiting.isEmpty())
        return;
    burns.clear();
    since.clear();
    seen.clear();
    seen_attachments.clear();
}

ReturnOwner ReturnBoard::sighted(const CaseSighting &sighting, const QString &attachment)
{
    QMutexLocker lock(&mutex);
    // Earlier sightings, this one left out: asked again next round, a case
    // does not count as a twin of itself.
    int first = seen.size();
    for (auto it = burns.cbegin(); it != burns.cend(); ++it)
        if (it->serial == sighting.serial)
            first = std::min(first, since.value(it.key()));
    QList<CaseSighting> earlier;
    for (int i = first; i < seen.size(); ++i)
        if (seen_attachments.at(i) != attachment)
            earlier << seen.at(i);
    const ReturnOwner owner = return_owner(sighting, burns.values(), earlier);
    if (!seen_attachments.contains(attachment)) {
        seen << sighting;
        seen_attachments << attachment;
    }
    return owner;
}
