#ifndef BURNRUN_H
#define BURNRUN_H

#include "process/devicecheck.h"
#include "session.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class DeviceJob;
class HistoryStore;
class JobHistory;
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

    // direct: the jobs send a hand-picked file unchanged.
    BurnRun(const Session &session, bool direct, QObject *parent);
    ~BurnRun() override;

    // Runs a job per target and returns the exit status.
    int exec(const QList<FoundDevice> &targets, const JobFactory &make_job);

private:
    // The one place a job starts, and the one place it ends: the history row
    // is begun before the job starts and completed with its result.
    void start_job(int index, DeviceJob *job);
    void job_ended(int index, const JobResult &result);

    const Session session;
    const bool direct;
    HistoryStore *history = nullptr;
    QList<FoundDevice> targets;
    std::vector<std::unique_ptr<JobHistory>> rows; // per target
    int succeeded = 0;
    int failed = 0;
};

#endif // BURNRUN_H
