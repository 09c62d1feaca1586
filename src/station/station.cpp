#include "station/station.h"

#include "log.h"
#include "history/historyrecorder.h"
#include "process/burnsession.h"
#include "process/devicecheck.h"
#include "process/timeouts.h"
#include "utilities/configs.h"

#include <algorithm>

namespace {
// How often automatic mode looks at the port list.
constexpr int watch_msec = 1000;
} // namespace

Station::Station(Configs *configs, HistoryStore *history, QObject *parent)
    : QObject(parent), configs(configs), model(new StationCases(this)),
      burns(new BurnSession(configs, this))
{
    new HistoryRecorder(history, burns, this);
    connect(burns, &BurnSession::job_progress, this, [this](int job, const QString &, int per_mille) {
        // A job no longer counted (the station is closing) moves no row.
        if (jobs.contains(job))
            this->model->burn_progress(jobs.value(job), per_mille);
    });
    connect(burns, &BurnSession::job_finished, this,
            [this](int job, const FoundDevice &, const JobResult &result) { job_ended(job, result); });
    watch_timer.setInterval(watch_msec);
    connect(&watch_timer, &QTimer::timeout, this, &Station::watch_ports);
    // The seconds of running burns move on even while no packet goes.
    clock_timer.setInterval(1000);
    connect(&clock_timer, &QTimer::timeout, model, &StationCases::tick);
}

Station::~Station()
{
    // Nothing of this may reach a view that is being torn down.
    blockSignals(true);
    cancel_and_wait(QDeadlineTimer(timeouts::worker_exit_msec));
}

void Station::set_config_path(const QString &path)
{
    config = path;
    current_bundle = StationBundle::read(path);
    LOG << "station bundle" << path << "TX" << current_bundle.tx << "RX" << current_bundle.rx
        << "BOX" << current_bundle.box;
    emit bundle_changed();
    // Without a configuration every case plugged in would only fail.
    if (config.isEmpty())
        set_auto_mode(false);
}

bool Station::has_running_job() const
{
    return refresh_check != nullptr || !probes.isEmpty() || !jobs.isEmpty();
}

QStringList Station::present_ports(Uart::PortLog log) const
{
    return Uart::get_port_list(configs->get_extra_port_list(), log);
}

bool Station::refresh()
{
    if (has_running_job() || auto_mode())
        return false;
    LOG << "station refresh";
    refresh_check = new DeviceCheck(this);
    connect(refresh_check, &DeviceCheck::finished, this, [this]() {
        const QList<FoundDevice> cases = distinct_cases(refresh_check->get_devices());
        refresh_check->deleteLater();
        refresh_check = nullptr;
        // The rows are new: no burn of the old ones is awaited any more.
        restarts.clear();
        model->set_cases(cases);
        LOG << "station refresh found" << cases.size() << "cases";
        emit refreshed(cases.size());
        emit activity_changed();
    });
    refresh_check->start(present_ports(Uart::DescribePorts));
    emit activity_changed();
    return true;
}

bool Station::burn_all()
{
    if (auto_mode())
        return false;
    return burn_ports({}).refusal == BurnRefusal::accepted;
}

Station::BurnAnswer Station::burn_ports(const QStringList &ports)
{
    BurnAnswer answer;
    if (config.isEmpty()) {
        answer.refusal = BurnRefusal::no_config;
        return answer;
    }
    if (is_refreshing()) {
        answer.refusal = BurnRefusal::refreshing;
        return answer;
    }
    QList<int> rows;
    if (ports.isEmpty()) {
        for (int row = 0; row < model->size(); ++row)
            if (model->state(row) != StationCases::State::burning)
                rows << row;
    }
    for (const QString &port : ports) {
        int found = -1;
        for (int row = 0; row < model->size() && found < 0; ++row)
            if (model->device(row).port == port)
                found = row;
        if (found < 0 || model->state(found) == StationCases::State::burning) {
            answer.refusal = found < 0 ? BurnRefusal::not_a_case : BurnRefusal::burning;
            answer.port = port;
            return answer;
        }
        if (!rows.contains(found))
            rows << found;
    }
    LOG << "station burn" << (ports.isEmpty() ? "all:" : "asked for") << rows.size() << "cases with"
        << config;
    for (const int row : qAsConst(rows)) {
        answer.accepted << model->device(row).port;
        start_job(row);
    }
    return answer;
}

int Station::cancel_burns(const QStringList &ports)
{
    int cancelled = 0;
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        if (ports.isEmpty() || ports.contains(model->device(it.value()).port)) {
            burns->cancel(it.key());
            ++cancelled;
        }
    }
    LOG << "station cancels" << cancelled << "burns";
    return cancelled;
}

void Station::stop()
{
    LOG << "station stop:" << jobs.size() << "jobs";
    set_auto_mode(false);
    if (refresh_check != nullptr)
        refresh_check->cancel();
    burns->cancel_all();
}

bool Station::set_auto_mode(bool on)
{
    if (on == auto_mode())
        return true;
    if (on) {
        if (config.isEmpty() || is_refreshing())
            return false;
        // Cases attached already are left alone: only what is plugged in from
        // now on is burned without being asked.
        const QStringList present = present_ports(Uart::Quietly);
        watch.reset(present, PortWatch::identities(present));
        watch_timer.start();
    } else {
        watch_timer.stop();
        for (DeviceCheck *check : qAsConst(probes))
            check->cancel();
    }
    attached.clear();
    port_attachment.clear();
    port_row.clear();
    waiting.clear();
    unanswered.clear();
    probe_of.clear();
    LOG << "station automatic mode" << (on ? "on" : "off");
    emit auto_mode_changed(on);
    emit activity_changed();
    return true;
}

void Station::cancel_and_wait(const QDeadlineTimer &deadline)
{
    watch_timer.stop();
    // Ends told from here on reach the history, not the rows: none counts as running.
    jobs.clear();
    burns->cancel_all();
    if (refresh_check != nullptr)
        refresh_check->cancel();
    for (DeviceCheck *check : qAsConst(probes))
        check->cancel();
    burns->cancel_and_wait(deadline);
    // Cancelled probes end at once; their destructors wait for that.
    delete refresh_check;
    refresh_check = nullptr;
    qDeleteAll(probes);
    probes.clear();
    probe_of.clear();
    clock_timer.stop();
}

QSet<QString> Station::busy_ports() const
{
    QSet<QString> ports;
    for (const int row : jobs)
        ports.insert(model->device(row).port);
    return ports;
}

void Station::watch_ports()
{
    for (auto it = restarts.begin(); it != restarts.end();)
        it = it->until.hasExpired() ? restarts.erase(it) : std::next(it);
    const QStringList present = present_ports(Uart::Quietly);
    const QSet<QString> busy = busy_ports();
    const PortWatch::Changes changes =
        watch.update(present, busy, PortWatch::identities(present));
    if (!changes.gone.isEmpty()) {
        LOG << "station: ports gone" << changes.gone;
        for (const QString &port : changes.gone)
            detach_port(port);
    }
    if (!changes.appeared.isEmpty()) {
        LOG << "station: new ports" << changes.appeared;
        waiting << changes.appeared;
    }
    probe_waiting_ports(busy);
}

void Station::probe_waiting_ports(const QSet<QString> &busy)
{
    // One probe per port: a port that stays silent holds up no other, and
    // is asked again only once its last probe has ended.
    for (const QString &port : qAsConst(waiting)) {
        if (!busy.contains(port) && !probe_of.contains(port))
            probe(port);
    }
}

void Station::detach_port(const QString &port)
{
    emit port_detached(port);
    for (auto it = attached.begin(); it != attached.end();) {
        it.value().remove(port);
        it = it.value().isEmpty() ? attached.erase(it) : std::next(it);
    }
    port_attachment.remove(port);
    port_row.remove(port);
    waiting.removeAll(port);
    unanswered.remove(port);
    if (DeviceCheck *check = probe_of.take(port))
        check->cancel();
}

void Station::attach(const QString &key, const FoundDevice &device, int row)
{
    attached[key].insert(device.port);
    port_attachment.insert(device.port, device.attachment());
    port_row.insert(device.port, row);
    waiting.removeAll(device.port);
    unanswered.remove(device.port);
}

QSet<int> Station::attached_rows(const QString &key) const
{
    QSet<int> rows;
    for (const QString &port : attached.value(key))
        rows.insert(port_row.value(port, -1));
    rows.remove(-1);
    return rows;
}

void Station::job_lost_port(int row, const JobResult &result)
{
    if (result.code != burn_port_closed || !auto_mode())
        return;
    const QString port = model->device(row).port;
    LOG << "station: the line of" << port << "went down; a case there is new";
    detach_port(port);
    watch.forget(port);
}

void Station::probe(const QString &port)
{
    auto *check = new DeviceCheck(this);
    probes << check;
    probe_of.insert(port, check);
    connect(check, &DeviceCheck::finished, this,
            [this, check, port]() { probe_finished(check, port); });
    check->start(QStringList{port});
    emit activity_changed();
}

void Station::probe_finished(DeviceCheck *check, const QString &port)
{
    const QList<FoundDevice> found = distinct_cases(check->get_devices());
    probes.removeOne(check);
    check->deleteLater();
    // Only the port's last probe counts: one cut short when the mode went off
    // (which forgets every probe) finds less than there is; one on a port
    // that went away since found the device that went with it.
    const bool current = probe_of.value(port) == check;
    if (current)
        probe_of.remove(port);
    if (auto_mode() && current) {
        if (found.isEmpty()) {
            // Still starting up, or no case at all: asked again at the next look.
            if (++unanswered[port] == 1)
                LOG << "station: no answer on" << port << "yet; probing it again every second";
        }
        for (const FoundDevice &device : found) {
            const QString key = device.case_key();
            const QString serial = device.dev_info.serial_number_text();
            const QSet<QString> ports_of_key = attached.value(key);
            const bool alias = std::any_of(
                ports_of_key.cbegin(), ports_of_key.cend(), [&](const QString &other) {
                    return serial.isEmpty()
                        || port_attachment.value(other) == device.attachment();
                });
            if (alias) {
                // Another name of a case that is plugged in already.
                attach(key, device, port_row.value(*ports_of_key.cbegin(), -1));
                continue;
            }
            const auto restart = restarts.constFind(serial);
            if (!serial.isEmpty() && ports_of_key.isEmpty() && restart != restarts.constEnd()
                && !restart->until.hasExpired()) {
                // Back from applying its package: the same plug-in, whose row
                // keeps the burn's result (verified by the burn when asked to).
                LOG << "station: case" << key << "came back on" << device.port
                    << "from its restart after the burn; not burned again";
                attach(key, device, restart->row);
                restarts.remove(serial);
                continue;
            }
            // Cases attached elsewhere with this serial number keep their rows.
            const QSet<int> kept = attached_rows(key);
            if (!ports_of_key.isEmpty())
                LOG << "station: duplicate serial number" << key << "on" << device.port
                    << "beside" << QStringList(ports_of_key.values()) << "; burned as a case of its own";
            const int row = model->row_of(device, kept);
            if (row >= 0 && model->state(row) == StationCases::State::burning) {
                // Back on a new port while its old job has not noticed yet:
                // asked again until that job has ended.
                LOG << "station: case" << key << "on" << device.port << "is still burning";
                continue;
            }
            if (unanswered.contains(device.port))
                LOG << "station: case" << key << "answered on" << device.port << "after"
                    << unanswered.value(device.port) << "probes without an answer";
            const int put = model->put_case(device, kept);
            attach(key, device, put);
            start_job(put);
        }
    }
    emit activity_changed();
}

void Station::start_job(int row)
{
    const FoundDevice device = model->device(row);
    model->burn_started(row);
    LOG << "station burn starts on" << device.port << "serial"
        << device.dev_info.serial_number_text();
    BurnPlan plan = BurnPlan::bundle(config, skip_current);
    if (verify_after_s > 0) {
        plan.verify_after_s = verify_after_s;
        // A rebooting case may come back under another port name.
        plan.verify_ports = configs->get_extra_port_list();
    }
    jobs.insert(burns->start(device, plan), row);
    clock_timer.start();
    emit activity_changed();
}

void Station::job_ended(int job, const JobResult &result)
{
    if (!jobs.contains(job))
        return;
    const int row = jobs.take(job);
    // Burns run only with the bundle they started with: a switch waits for them.
    if (!result.package_sha256.isEmpty())
        current_bundle.package_sha256 = result.package_sha256;
    model->burn_finished(row, result);
    emit burn_ended(model->device(row), result);
    job_lost_port(row, result);
    // A package went in: the case restarts to apply it and may come back
    // under another name; that is the same plug-in, not a new one.
    const QString serial = model->device(row).dev_info.serial_number_text();
    const bool sent = result.ok() || result.code == burn_versions_unchanged
        || result.code == burn_case_not_back;
    const int window_s = configs != nullptr
        ? configs->get_station_restart_window_s(timeouts::station_restart_window_s)
        : timeouts::station_restart_window_s;
    if (sent && !serial.isEmpty() && window_s > 0)
        restarts.insert(serial, {QDeadlineTimer(qint64(window_s) * 1000), row});
    LOG << "station burn on" << result.port << "ended with" << result.code << result.detail;
    if (jobs.isEmpty()) {
        clock_timer.stop();
        emit run_finished();
    }
    emit activity_changed();
}
