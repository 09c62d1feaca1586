#include "devicejob.h"

#include "log.h"
#include "process/portprobe.h"
#include "process/deviceupgrade.h"
#include "process/returnboard.h"
#include "device/timeouts.h"
#include "uart/uart.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <optional>

namespace {
std::atomic<int> running_workers{0};
} // namespace

DeviceWorker::DeviceWorker(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<JobResult>();
    // Both come from the thread itself, with or without an event loop left.
    connect(this, &QThread::started, this, []() { ++running_workers; }, Qt::DirectConnection);
    connect(this, &QThread::finished, this, []() { --running_workers; }, Qt::DirectConnection);
}

bool DeviceWorker::end_within(const QDeadlineTimer &deadline)
{
    cancel();
    if (wait(deadline))
        return true;
    setParent(nullptr);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (isFinished())
        deleteLater(); // ended between the wait and the connect
    return false;
}

int DeviceWorker::running_threads()
{
    return running_workers.load();
}

DeviceWorker::~DeviceWorker()
{
    cancel();
    wait();
}

void DeviceWorker::cancel()
{
    cancelled.store(true);
    QMutexLocker locker(&mutex);
    if (stop_work)
        stop_work();
    woken.wakeAll();
}

void DeviceWorker::attach(const std::function<void()> &stop)
{
    QMutexLocker locker(&mutex);
    stop_work = stop;
    // A cancel that came before the work had started still counts.
    if (cancelled.load())
        stop_work();
}

void DeviceWorker::detach()
{
    QMutexLocker locker(&mutex);
    stop_work = nullptr;
}

std::function<void(const std::function<void()> &)> DeviceWorker::stop_hook()
{
    return [this](const std::function<void()> &stop) {
        if (stop)
            attach(stop);
        else
            detach();
    };
}

void DeviceWorker::rest_until(const QDeadlineTimer &deadline)
{
    QMutexLocker locker(&mutex);
    // cancel() sets the flag before it takes the mutex: no wake-up is missed.
    while (!cancelled.load() && !deadline.hasExpired())
        woken.wait(&mutex, deadline);
}

DeviceJob *DeviceJob::burn(const FoundDevice &target, const QString &config_path,
                           Configs *configs, QObject *parent, PackageCache *packages)
{
    return new DeviceJob(target, config_path, QString(), configs, packages, parent);
}

DeviceJob *DeviceJob::direct_burn(const FoundDevice &target, const QString &config_path,
                                  const QString &file_path, Configs *configs, QObject *parent)
{
    return new DeviceJob(target, config_path, file_path, configs, nullptr, parent);
}

DeviceJob::DeviceJob(const FoundDevice &target, const QString &config_path,
                     const QString &file_path, Configs *configs, PackageCache *packages,
                     QObject *parent)
    : DeviceWorker(parent), device(target), config(config_path), file(file_path),
      configs(configs), packages(packages)
{
    // QThread::finished comes from the worker thread; this lambda runs on the
    // owner's, after the thread is done with everything.
    connect(this, &QThread::finished, this, [this]() { emit job_finished(job_result); });
}

DeviceJob::~DeviceJob()
{
    // The thread reads the members: it must end before they go.
    cancel();
    wait();
}

QStringList DeviceJob::verify_port_list() const
{
    // Its own port first, then whatever is there now: a link that the case
    // makes when it comes back does not exist yet while it restarts.
    QStringList ports{device.port};
    for (const QString &port : Uart::get_port_list(verify_ports, Uart::Quietly)) {
        if (!ports.contains(port))
            ports << port;
    }
    return ports;
}

void DeviceJob::run()
{
    QElapsedTimer clock;
    clock.start();
    // Taken before the port opens: a link may go while its case restarts.
    const QString resolved = Uart::resolved_device(device.port);
    JobResult r;
    if (file.isEmpty() && !QFile(config).exists()) {
        // Refused before the port is even opened.
        r.code = burn_config_error;
        r.reason = QString::fromLatin1(burn_reason::config_unreadable);
        r.port = device.port;
        r.set_detail(phrase(QT_TR_NOOP("升级配置“%1”不存在"), {config}));
        LOG << "upgrade file open error!" << config;
    } else {
        // Read while the bundle is at hand; the case is looked for once its port is closed.
        std::optional<BundleVersions> verify_against;
        std::optional<CaseReturn> comeback;
        {
            DeviceUpgrade job(device, config, configs);
            job.set_package_cache(packages);
            job.set_skip_current(skip_current);
            connect(&job, &DeviceUpgrade::burn_progress, this, &DeviceJob::progress,
                    Qt::DirectConnection);
            attach([&job]() { job.cancel(); });
            if (file.isEmpty())
                job.start_device_upgrade();
            else
                job.send_data_to_box(file);
            detach();
            r = job.get_result();
            if (r.ok() && file.isEmpty() && verify_after_s > 0) {
                verify_against = job.bundle_versions();
                // What is attached as the burn ends is not the case coming back.
                const QStringList present = verify_port_list();
                comeback.emplace(device.port, present, port_identities(present));
            }
        } // the port closes here: the case may hang up and come back on it
        if (verify_against)
            verify(r, *verify_against, *comeback);
    }
    r.device = resolved;
    r.msec = clock.elapsed();
    job_result = r;
}

void DeviceJob::verify(JobResult &r, const BundleVersions &bundle, CaseReturn &comeback)
{
    const QString serial = device.dev_info.serial_number_text();
    QStringList ports = verify_port_list();
    LOG << "verify: waiting up to" << verify_after_s << "s for serial" << serial << "on"
        << log_list(ports) << "and" << log_list(verify_ports);
    emit progress(tr("等待收纳盒重启后验证"), 1000);

    // The other burns of the session waiting for cases with this serial
    // number decide with this one whose a return is (return_owner).
    if (!returns)
        returns = std::make_shared<ReturnBoard>();
    const int me = returns->enter(serial, device.port);
    const Return seen = wait_for_return(bundle, comeback, serial, me, ports);
    const FoundDevice &back = seen.back;
    const ReturnOwner &unclear = seen.unclear;
    const bool told_gone = seen.told_gone;
    ports = seen.ports;
    returns->settle(me, !back.port.isEmpty());

    if (is_cancelled()) {
        r.code = burn_cancelled;
        r.reason = QString::fromLatin1(burn_reason::cancelled);
        r.set_detail(phrase(QT_TR_NOOP("升级后等待收纳盒 %1 时已取消"), {serial}));
        LOG << "verify: cancelled while waiting on" << log_list(ports);
        return;
    }
    if (back.port.isEmpty() && unclear.claim == ReturnOwner::unclear) {
        // Which case took the package cannot be told, so none proves it.
        const QString where = unclear.ports.join(QStringLiteral(", "));
        r.code = burn_case_not_back;
        r.reason = QString::fromLatin1(burn_reason::return_unclear);
        r.set_detail(unclear.ports.size() > 1
            ? phrase(QT_TR_NOOP("升级后有 %1 个序列号为 %2 的收纳盒回来（%3），无法确定烧录的是哪一个"),
                     {unclear.ports.size(), serial, where})
            : phrase(QT_TR_NOOP("升级后序列号为 %1 的收纳盒出现在 %2，同一序列号还有 %3 个烧录在等待，无法确定它是否为 %4 上烧录的那一个"),
                     {serial, where, unclear.burns.size() - 1, device.port}));
        LOG << "verify: a case with serial number" << serial << "came back on"
            << log_list(unclear.ports)
            << "; whether it is the one burned on" << device.port << "cannot be told ("
            << unclear.burns.size() << "burns could own it)";
        return;
    }
    if (back.port.isEmpty()) {
        r.code = burn_case_not_back;
        r.reason = QString::fromLatin1(burn_reason::not_back);
        r.set_detail(phrase(QT_TR_NOOP("升级后 %3 秒内收纳盒 %1 未在 %2 上应答"),
                            {serial, ports.join(QStringLiteral(", ")), verify_after_s}));
        LOG << "verify:" << r.detail;
        return;
    }
    r.returned_port = back.port;
    if (!told_gone && back.port == device.port
        && (r.unit_versions.isEmpty() || check_current(r.unit_versions, bundle).current())) {
        // It had the versions before the burn and never went away: its
        // answer says nothing of the package.
        r.unit_versions_after = back.ver_reply;
        r.reason = QString::fromLatin1(burn_reason::current_before);
        r.set_detail(phrase(QT_TR_NOOP("烧录前已是新版本（%1），收纳盒未离开 %2，无从验证"),
                            {check_current(back.ver_reply, bundle).versions_text(), device.port}));
        LOG << "verify: case" << serial << "carried the bundle's versions before its burn and never"
            << "left" << device.port << "; nothing proved";
        return;
    }
    r.unit_versions_after = back.ver_reply;
    const CurrentCheck check = check_current(back.ver_reply, bundle);
    const Phrase where = back.port == device.port
        ? Phrase()
        : phrase(QT_TR_NOOP("（回到 %1）"), {back.port});
    if (check.current()) {
        r.verified = true;
        r.reason = QString::fromLatin1(burn_reason::verified);
        r.set_detail(Phrase::joined({check.versions_text(), where}));
        LOG << "verify: case" << serial << "carries the bundle's versions:" << r.detail;
        return;
    }
    r.code = burn_versions_unchanged;
    r.reason = QString::fromLatin1(burn_reason::versions_unchanged);
    for (const UnitDifference &difference : check.differences)
        r.differing_units << difference.unit;
    // The differences, or why there is nothing to compare.
    r.set_detail(Phrase::joined({check.reason_phrase(), where}));
    const QString back_on =
        where.isEmpty() ? QString() : QStringLiteral(" (back on %1)").arg(back.port);
    LOG << "verify: case" << serial << "came back with other versions:"
        << check.log_reason() + back_on;
}

DeviceJob::Return DeviceJob::wait_for_return(const BundleVersions &bundle,
                                             CaseReturn &comeback, const QString &serial,
                                             int me, const QStringList &ports)
{
    Return seen;
    seen.ports = ports;
    const auto note_gone = [&]() {
        if (comeback.burned_port_gone() && !seen.told_gone) {
            seen.told_gone = true;
            returns->left(me);
            LOG << "verify: case" << serial << "is away from" << device.port;
        }
    };

    // Only a new attachment can be the case coming back; the burned case
    // itself, before it hangs up to apply the package, counts only once it
    // carries the bundle's versions already.
    const QDeadlineTimer deadline(qint64(verify_after_s) * 1000, Qt::PreciseTimer);
    while (!is_cancelled() && !deadline.hasExpired()) {
        const QDeadlineTimer round(timeouts::verify_probe_msec, Qt::PreciseTimer);
        const QStringList present = verify_port_list();
        seen.ports = comeback.candidates(present, port_identities(present));
        note_gone();
        FoundDevice own, elsewhere, unchanged;
        bool unclear_now = false;
        for (const QString &port : qAsConst(seen.ports)) {
            if (is_cancelled() || deadline.hasExpired())
                break;
            const FoundDevice found =
                probe_port(port, stop_hook(), [this]() { return is_cancelled(); });
            if (found.port.isEmpty() && port == device.port && !is_cancelled()) {
                comeback.burned_port_silent();
                note_gone();
            }
            if (found.port.isEmpty())
                continue;
            if (!comeback.is_new_attachment(port)) {
                if (port == device.port && check_current(found.ver_reply, bundle).current())
                    unchanged = found;
                continue;
            }
            if (serial.isEmpty()) {
                // A case without a serial number is known by its port alone.
                if (port == device.port)
                    own = found;
                continue;
            }
            if (found.dev_info.serial_number_text() != serial)
                continue;
            const ReturnOwner owner = returns->sighted({serial, port}, found.attachment());
            if (owner.claim == ReturnOwner::own_port && owner.burn == me)
                own = found;
            else if (owner.claim == ReturnOwner::only_candidate && owner.burn == me)
                elsewhere = elsewhere.port.isEmpty() ? found : elsewhere;
            else if (owner.claim == ReturnOwner::unclear && owner.burns.contains(me)) {
                seen.unclear = owner;
                unclear_now = true;
            }
        }
        if (is_cancelled())
            break;
        // Its own port outweighs everything. A return that cannot be told
        // apart ends nothing: the case may still come back on its own port,
        // or the other burns settle so that one return is this one's.
        if (!own.port.isEmpty()) {
            seen.back = own;
            break;
        }
        // A twin seen in the same round makes the other port's case no proof.
        if (unclear_now)
            elsewhere = FoundDevice();
        if (!elsewhere.port.isEmpty() || !unchanged.port.isEmpty()) {
            seen.back = elsewhere.port.isEmpty() ? unchanged : elsewhere;
            break;
        }
        // A cancel ends the wait between rounds.
        rest_until(std::min(round, deadline));
    }
    return seen;
}
