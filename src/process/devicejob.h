#ifndef DEVICEJOB_H
#define DEVICEJOB_H

#include "process/burnresult.h"
#include "process/casereturn.h"
#include "process/currentversions.h"
#include "process/returnowner.h"
#include "device/devicerecords.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class Configs;
class PackageCache;
class ReturnBoard;

// A thread that runs one piece of device work: its port and codec are made,
// used and deleted on it. cancel() may be called from any thread.
class DeviceWorker : public QThread
{
    Q_OBJECT
public:
    explicit DeviceWorker(QObject *parent = nullptr);
    // Cancels and waits. Owners end their workers with end_within() first,
    // so the thread has ended by then.
    ~DeviceWorker() override;

    void cancel();
    bool is_cancelled() const { return cancelled.load(); }

    // Cancels and gives the thread until the deadline. One still running then
    // (a port that hangs in the system's driver) is let go: no parent any
    // more, it deletes itself when it ends, and the end of the process does
    // not wait for it. What its owner lent it must stay. True: it ended.
    bool end_within(const QDeadlineTimer &deadline);
    // Worker threads of the whole process that have started and not ended.
    static int running_threads();

protected:
    // The running work's own way to stop; cancel() calls it. Called from run().
    void attach(const std::function<void()> &stop);
    void detach();
    // attach() and detach() as one callback, for helpers that take the stop
    // that way (probe_port): a stop attaches it, an empty one detaches.
    std::function<void(const std::function<void()> &)> stop_hook();
    // Waits until deadline, or less when cancel() comes.
    void rest_until(const QDeadlineTimer &deadline);

private:
    QMutex mutex;
    QWaitCondition woken;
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
    // target: the device as discovery found it (its port and model).
    // Jobs of one run that are given one package cache build each distinct
    // package once (see PackageCache); it must outlive them.
    static DeviceJob *burn(const FoundDevice &target, const QString &config_path,
                           Configs *configs, QObject *parent, PackageCache *packages = nullptr);
    static DeviceJob *direct_burn(const FoundDevice &target, const QString &config_path,
                                  const QString &file_path, Configs *configs, QObject *parent);

    ~DeviceJob() override;

    FoundDevice target() const { return device; }
    bool is_direct() const { return !file.isEmpty(); }
    // Valid once the thread has ended.

    // A full burn leaves a case alone that carries the bundle's versions
    // already (see DeviceUpgrade::set_skip_current). Call before start().
    void set_skip_current(bool skip) { skip_current = skip; }
    // Above 0: after a successful full burn the port is closed and the case
    // looked for (by serial number) on its port, the system's ports and the
    // device paths in ports that exist at that moment, once a
    // probe interval, for seconds at most. Only a new attachment counts (see
    // CaseReturn), and of those only one that is this burn's (return_owner):
    // an unclear one gives burn_case_not_back with burn_reason::return_unclear.
    // Its version block then decides between a verified success,
    // burn_versions_unchanged and burn_case_not_back. Call before start().
    void set_verify(int seconds, const QStringList &ports)
    {
        verify_after_s = seconds;
        verify_ports = ports;
    }
    // The jobs of one session that verify share one board, so that a case
    // coming back is judged knowing every burn waiting for its serial number
    // (return_owner); without one a job judges alone. Call before start().
    void set_return_board(const std::shared_ptr<ReturnBoard> &board) { returns = board; }
    JobResult result() const { return job_result; }

signals:
    void progress(const QString &status, int value);
    void job_finished(const JobResult &result);

protected:
    void run() override;

private:
    // A detail in this class's translation context, its source marked QT_TR_NOOP.
    static Phrase phrase(const char *source, const QVector<Phrase> &values = QVector<Phrase>())
    {
        return Phrase("DeviceJob", source, values);
    }
    // Waits for the case after its burn and judges the versions it reports.
    void verify(JobResult &r, const BundleVersions &bundle, CaseReturn &comeback);
    // What verify() saw while it waited for the case to come back.
    struct Return
    {
        FoundDevice back;       // the case, back; no port: it did not come back
        ReturnOwner unclear;    // a return whose burn cannot be told
        QStringList ports;      // the ports looked at last
        bool told_gone = false; // the burned case went away from its port
    };
    // Probes the ports, round by round, until the case `serial` is back,
    // the verify time is up or the job is cancelled; me: this burn on the
    // session's return board. ports: those looked at so far.
    Return wait_for_return(const BundleVersions &bundle, CaseReturn &comeback,
                           const QString &serial, int me, const QStringList &ports);
    // Where the case may come back: its own port, then every port there now.
    QStringList verify_port_list() const;

    DeviceJob(const FoundDevice &target, const QString &config_path, const QString &file_path,
              Configs *configs, PackageCache *packages, QObject *parent);

    const FoundDevice device;
    const QString config;
    const QString file; // empty: the full burn
    Configs *const configs;
    PackageCache *const packages;
    bool skip_current = false;
    int verify_after_s = 0;
    QStringList verify_ports;
    std::shared_ptr<ReturnBoard> returns;
    JobResult job_result;
};

#endif // DEVICEJOB_H
