/*
 * Runs one job object per device and reports their lives as signals. Starting a job enters it in a
 * map under a new id, wires its signals and then starts it; its end, whether signalled or waited
 * for, goes through collect(), which removes it and reports the result once. Full burns share a
 * package cache that lasts until the map is empty, and a return board that stays with the session.
 */
#include "burnsession.h"

#include "log.h"
#include "package/packagecache.h"
#include "process/devicejob.h"
#include "process/returnboard.h"
#include "device/timeouts.h"

BurnSession::BurnSession(Configs *configs, QObject *parent) : QObject(parent), configs(configs)
{
    // Queued signals between threads can carry these types only once they are registered.
    qRegisterMetaType<FoundDevice>();
    qRegisterMetaType<BurnPlan>();
    qRegisterMetaType<JobResult>();
}

BurnSession::~BurnSession()
{
    // Nothing of this may reach an owner that is being torn down.
    blockSignals(true);
    if (cancel_and_wait(QDeadlineTimer(timeouts::worker_exit_msec)))
        return;
    for (DeviceJob *job : qAsConst(jobs)) {
        LOG << "session: the job on" << job->target().port << "is let go unfinished";
        // Without this a late signal could call into a session already being destroyed.
        job->disconnect(this);
        job->end_within(QDeadlineTimer(0));
    }
    jobs.clear();
    // A job let go may still read its packages: they stay to the end of the process.
    static_cast<void>(packages.release());
}

QList<int> BurnSession::start(const QList<FoundDevice> &targets, const BurnPlan &plan)
{
    QList<int> ids;
    for (const FoundDevice &target : targets)
        ids << start(target, plan);
    return ids;
}

int BurnSession::start(const FoundDevice &target, const BurnPlan &plan)
{
    const int id = next_id++;
    DeviceJob *job = nullptr;
    // A direct burn takes only the paths: the plan's skip and verify settings have no effect on
    // it.
    if (plan.is_direct()) {
        job = DeviceJob::direct_burn(target, plan.config_path, plan.file_path, configs, this);
    } else {
        // Jobs get a plain pointer, so the cache must outlive every job using it; that is why it
        // is dropped only when none is left.
        if (!packages)
            packages = std::make_unique<PackageCache>();
        job = DeviceJob::burn(target, plan.config_path, configs, this, packages.get());
        job->set_skip_current(plan.skip_current);
        job->set_verify(plan.verify_after_s, plan.verify_ports);
        if (!returns)
            returns = std::make_shared<ReturnBoard>();
        job->set_return_board(returns);
    }
    // Entered before the job starts, because the progress handler and collect() ignore an id that
    // is not in the map.
    jobs.insert(id, job);
    connect(job, &DeviceJob::progress, this, [this, id](const QString &status, int per_mille) {
        // Progress still queued when cancel_and_wait told the end is dropped.
        if (jobs.contains(id))
            emit job_progress(id, status, per_mille);
    });
    connect(job, &DeviceJob::job_finished, this, [this, id]() { collect(id); });
    LOG << "session job" << id << "starts on" << target.port << "serial"
        << target.dev_info.serial_number_text() << (plan.is_direct() ? "direct" : "");
    // Observers hear of the job before its thread can end it.
    emit job_started(id, target, plan);
    job->start();
    return id;
}

void BurnSession::cancel(int id)
{
    // Only asks the job to stop; it stays in the map, and counts as running, until collect() takes
    // it. An unknown id does nothing.
    if (DeviceJob *job = jobs.value(id))
        job->cancel();
}

void BurnSession::cancel_all()
{
    if (!jobs.isEmpty())
        LOG << "session cancels" << jobs.size() << "jobs";
    for (DeviceJob *job : qAsConst(jobs))
        job->cancel();
}

bool BurnSession::cancel_and_wait(const QDeadlineTimer &deadline)
{
    cancel_all();
    // A copy of the ids, since collect() removes entries during the loop. The deadline is one
    // point in time shared by all: three jobs and five seconds left means five seconds in total.
    const QList<int> ids = jobs.keys();
    bool all_ended = true;
    for (const int id : ids) {
        DeviceJob *job = jobs.value(id);
        if (job != nullptr && job->wait(deadline))
            collect(id);
        else
            all_ended = false;
    }
    if (!all_ended)
        LOG << "session: jobs still running at the deadline:" << log_list(jobs.keys());
    return all_ended;
}

void BurnSession::collect(int id)
{
    // Taking the job out first makes a second call harmless, such as the queued end signal of a
    // job already waited for.
    DeviceJob *job = jobs.take(id);
    if (job == nullptr)
        return;
    const JobResult result = job->result();
    const FoundDevice target = job->target();
    job->disconnect(this);
    job->deleteLater();
    LOG << "session job" << id << "on" << target.port << "ended with" << result.code
        << result.detail;
    emit job_finished(id, target, result);
    // Checked after the signal: if a receiver started another job, the cache stays and
    // all_finished waits for that job too.
    if (jobs.isEmpty()) {
        // The next run builds its packages afresh from the bundle as it is then.
        packages.reset();
        emit all_finished();
    }
}
