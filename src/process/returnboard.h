#ifndef RETURNBOARD_H
#define RETURNBOARD_H

#include "process/returnowner.h"

#include <QHash>
#include <QMutex>
#include <QSet>

// The burns of one session that wait for their cases to come back, and the
// cases seen coming back, so that each job's verification judges a return
// knowing the others (return_owner). Jobs call it from their threads.
class ReturnBoard
{
public:
    // A burn starts waiting for its case; its id.
    int enter(const QString &serial, const QString &port);
    // The burn's own port saw its case leave.
    void left(int id);
    // The burn's wait ended. With its case found it owns no further return
    // from another port; without, its case may still be any of them. A case
    // on its port stays its own. Once no burn waits, all is forgotten.
    void settle(int id, bool case_found);
    // A case with a serial number answered on a port new there (attachment:
    // its device node, so that two names of one node count once). Whose it is.
    ReturnOwner sighted(const CaseSighting &sighting, const QString &attachment);

private:
    QMutex mutex;
    QHash<int, AwaitedBurn> burns;
    QSet<int> waiting;
    QHash<int, int> since; // of each burn: the first sighting after it began waiting
    QList<CaseSighting> seen;
    QStringList seen_attachments;
    int next_id = 1;
};

#endif // RETURNBOARD_H
