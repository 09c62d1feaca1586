#ifndef JOBHISTORY_H
#define JOBHISTORY_H

#include "history/burnrecord.h"
#include "process/burnresult.h"

struct DevInfo;
class HistoryStore;

// The history row of one device job, kept by whoever started the job: begun
// before the job starts, so that a process dying mid-burn leaves an
// interrupted row, and finished with the job's result. Without a store
// nothing is recorded.
class JobHistory
{
public:
    // device: what discovery read of the case, null when unknown. direct: a
    // hand-picked file sent unchanged.
    JobHistory(HistoryStore *store, const QString &port, const DevInfo *device, bool direct);

    // Completes the row with the result; only the first call counts.
    void finish(const JobResult &result);

private:
    HistoryStore *store = nullptr;
    BurnRecord record;
    qint64 key = -1;
    bool finished = false;
};

#endif // JOBHISTORY_H
