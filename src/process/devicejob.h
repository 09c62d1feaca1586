#ifndef DEVICEJOB_H
#define DEVICEJOB_H

#include "process/burnresult.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class Configs;
struct DevInfo;
class HistoryStore;
class JobHistory;
class PackageCache;

// A thread that runs one piece of device work: its port and codec are made,
// used and deleted on it. cancel() may be called from any thread.
class DeviceWorker : public QThread
{
    Q_OBJECT
public:
    explicit DeviceWorker(QObject *parent = nullptr);
    // Cancels and waits: a worker never outlives its owner.
    ~DeviceWorker() override;

    void cancel();
    bool is_cancelled() const { return cancelled.load(); }

protected:
    // The running work's own way to stop; cancel() calls it. Called from run().
    void attach(const std::function<void()> &stop);
    void detach();

private:
    QMutex mutex;
    std::function<void()> stop_work;
    std::atomic_bool cancelled{false};
};

// One burn on one device: the full burn with a bundle's configuration, or a
// hand-picked file sent unchanged. Progress and the end come as queued
// signals; job_finished arrives on the owner's thread once the thread has
// ended and the port is closed, so the job may be deleted from its slot.
class DeviceJob : public DeviceWorker
{
    Q_OBJECT
public:
    // display_entry "port : model" as discovery lists it.
    // Jobs of one run that are given one package cache build each distinct
    // package once (see PackageCache); it must outlive them.
    static DeviceJob *burn(const QString &display_entry, const QString &config_path,
                           Configs *configs, QObject *parent, PackageCache *packages = nullptr);
    static DeviceJob *direct_burn(const QString &display_entry, const QString &config_path,
                                  const QString &file_path, Configs *configs, QObject *parent);

    ~DeviceJob() override;

    // Records the job in store (not owned; none records nothing): its row is
    // begun here, on the launching thread, so jobs launched together are listed
    // in launch order, and completed on the job's thread with the result. A
    // process dying mid-burn leaves an interrupted row. device: what discovery
    // read of the case, null when unknown. Call just before start().
    void record_in(HistoryStore *store, const DevInfo *device);

    // A full burn leaves a case alone that carries the bundle's versions
    // already (see DeviceUpgrade::set_skip_current). Call before start().
    void set_skip_current(bool skip) { skip_current = skip; }

    QString display_entry() const { return entry; }
    // Valid once job_finished has come.
    JobResult result() const { return job_result; }

signals:
    void progress(const QString &status, int value);
    void job_finished(const JobResult &result);

protected:
    void run() override;

private:
    DeviceJob(const QString &display_entry, const QString &config_path, const QString &file_path,
              Configs *configs, PackageCache *packages, QObject *parent);

    const QString entry;
    const QString port;
    const QString config;
    const QString file; // empty: the full burn
    Configs *const configs;
    PackageCache *const packages;
    bool skip_current = false;
    std::unique_ptr<JobHistory> history;
    JobResult job_result;
};

#endif // DEVICEJOB_H
