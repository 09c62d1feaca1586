#ifndef BURNSESSION_H
#define BURNSESSION_H

#include "process/burnresult.h"
#include "device/devicerecords.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>

#include <memory>

class Configs;
class DeviceJob;
class PackageCache;
class ReturnBoard;

// What a burn sends: the package built from a bundle's configuration, or a
// hand-picked file sent unchanged (the direct burn).
struct BurnPlan
{
    QString config_path;  // the bundle's 7K30A_upg.ini
    QString file_path;    // not empty: this file goes unchanged
    // A full burn leaves a case alone that carries the bundle's versions already.
    bool skip_current = false;
    // Above 0: after a full burn the case must come back carrying the bundle's
    // versions within this many seconds, looked for on its own port, the
    // ports the system lists and verify_ports (device paths the system does
    // not list), each looked at afresh every round: a rebooting case may come
    // back under a name that did not exist when the burn began.
    int verify_after_s = 0;
    QStringList verify_ports;

    static BurnPlan bundle(const QString &config_path, bool skip_current = false)
    {
        return {config_path, QString(), skip_current, 0, {}};
    }
    static BurnPlan direct(const QString &config_path, const QString &file_path)
    {
        return {config_path, file_path, false, 0, {}};
    }
    bool is_direct() const { return !file_path.isEmpty(); }
};

Q_DECLARE_METATYPE(BurnPlan)

// The burns of one front end: one DeviceJob per case, running side by side,
// the jobs that run at one time sharing one package cache. Every front end
// starts its burns here and only shows what the signals say. Signals come on
// the session's thread: job_started before the job's thread starts, in the
// order of the targets; job_finished once the job's port is closed.
class BurnSession : public QObject
{
    Q_OBJECT
public:
    explicit BurnSession(Configs *configs, QObject *parent = nullptr);
    // Cancels every job and waits for its thread.
    ~BurnSession() override;

    // One job per target, started in this order; their ids in the same order.
    QList<int> start(const QList<FoundDevice> &targets, const BurnPlan &plan);
    int start(const FoundDevice &target, const BurnPlan &plan);

    void cancel(int id);
    void cancel_all();
    // Cancels every job and waits for their threads until deadline; the
    // results of the jobs that ended come out (job_finished) before it
    // returns. True: none is left running.
    bool cancel_and_wait(const QDeadlineTimer &deadline);

    bool is_running() const { return !jobs.isEmpty(); }
    bool is_running(int id) const { return jobs.contains(id); }
    int running_count() const { return jobs.size(); }

signals:
    void job_started(int id, const FoundDevice &target, const BurnPlan &plan);
    void job_progress(int id, const QString &status, int per_mille);
    void job_finished(int id, const FoundDevice &target, const JobResult &result);
    // The last running job ended.
    void all_finished();

private:
    // The one place a job's end is told; a second call for it does nothing.
    void collect(int id);

    Configs *const configs;
    QHash<int, DeviceJob *> jobs;
    std::unique_ptr<PackageCache> packages;
    // Whose case a case coming back is, known to every job that verifies.
    std::shared_ptr<ReturnBoard> returns;
    int next_id = 1;
};

#endif // BURNSESSION_H
