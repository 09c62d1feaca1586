#ifndef BURNRUN_H
#define BURNRUN_H

#include "process/burnsession.h"
#include "device/devicerecords.h"
#include "session.h"

#include <QList>
#include <QMap>
#include <QObject>

class HistoryStore;
struct HistoryLoss;
struct JobResult;

// Burns on several devices at once through a BurnSession, says how each ended
// and records each in the burn history. An interrupt cancels every job; the
// run still waits for their ends, which come once their ports are closed.
class BurnRun : public QObject
{
    Q_OBJECT
public:
    explicit BurnRun(const Session &session);

    // Runs a job per target and returns the exit status.
    int exec(const QList<FoundDevice> &targets, const BurnPlan &plan);

    // Waits for the history's rows to be kept, within the exit bounds, and
    // says on the output what could not be kept and what is still pending.
    static HistoryLoss flush_history(const Session &session, HistoryStore *history);

private:
    void job_ended(const FoundDevice &target, const JobResult &result);

    const Session session;
    HistoryStore *history = nullptr;
    int succeeded = 0;
    int current = 0; // up to date already, not burned
    int failed = 0;
    // Burns by outcome as the history and the station name them, for --json's summary.
    QMap<QString, int> outcomes;
};

#endif // BURNRUN_H
