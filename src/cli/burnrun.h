#ifndef BURNRUN_H
#define BURNRUN_H

#include "process/devicecheck.h"
#include "session.h"

#include <QList>
#include <QObject>

#include <functional>

class DeviceJob;
class HistoryStore;
struct JobResult;

// Burns on several devices at once, a DeviceJob each, says how each ended
// and records each in the burn history. An interrupt cancels every job; the
// run still waits for their ends, which come once their ports are closed.
class BurnRun : public QObject
{
    Q_OBJECT
public:
    // The job for one target, not started yet, owned by parent.
    using JobFactory = std::function<DeviceJob *(const FoundDevice &target, QObject *parent)>;

    explicit BurnRun(const Session &session);

    // Runs a job per target and returns the exit status.
    int exec(const QList<FoundDevice> &targets, const JobFactory &make_job);

private:
    // The one place a job starts, and the one place it ends; each job keeps
    // its own history row (DeviceJob::record_in).
    void start_job(const FoundDevice &target, DeviceJob *job);
    void job_ended(const FoundDevice &target, const JobResult &result);

    const Session session;
    HistoryStore *history = nullptr;
    int succeeded = 0;
    int current = 0; // up to date already, not burned
    int failed = 0;
};

#endif // BURNRUN_H
