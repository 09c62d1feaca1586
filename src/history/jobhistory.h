#ifndef JOBHISTORY_H
#define JOBHISTORY_H

#include "history/burnrecord.h"
#include "process/burnresult.h"

struct DevInfo;
class HistoryStore;

// The history row of one device job: begun before the job starts, so that a
// process dying mid-burn leaves an interrupted row, and finished with the
// job's result.
class JobHistory
{
public:
    // store: not null. device: what discovery read of the case, null when
    // unknown. direct: a hand-picked file sent unchanged.
    JobHistory(HistoryStore *store, const QString &port, const DevInfo *device, bool direct);

    // Completes the row with the result.
    void finish(const JobResult &result);

private:
    HistoryStore *const store;
    BurnRecord record;
    qint64 key = -1;
};

#endif // JOBHISTORY_H
