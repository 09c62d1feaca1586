#include "station/station.h"

#include "log.h"
#include "history/historyrecorder.h"
#include "process/burnsession.h"
#include "process/devicecheck.h"
#include "process/deviceupgrade.h"
#include "process/returnowner.h"
#include "device/timeouts.h"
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
    recorder = new HistoryRecorder(history, burns, this);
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
    const QStringList probed = present_ports(Uart::DescribePorts);
    connect(refresh_check, &DeviceCheck::finished, this, [this, probed]() {
        const QList<FoundDevice> answered = refresh_check->get_devices();
        const QList<FoundDevice> cases = distinct_cases(answered);
        refresh_check->deleteLater();
        refresh_check = nullptr;
        // The rows are new: no burn of the old ones is awaited any more.
        restarts.clear();
        row_look.clear();
        model->set_cases(cases);
        list_silent_ports(probed, answered);
        LOG << "station refresh found" << cases.size() << "cases";
        emit refreshed(cases.size());
        emit activity_changed();
    });
    refresh_check->start(probed);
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
            if (model->state(row) != StationCases::State::burning && !model->at(row).silent)
                rows << row;
    }
    for (const QString &port : ports) {
        int found = -1;
        for (int row = 0; row < model->size() && found < 0; ++row)
            if (model->device(row).port == port && !model->at(row).silent)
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
        row_look.remove(row);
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
    appeared_look.clear();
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
    ++look;
    const QStringList present = present_ports(Uart::Quietly);
    const QSet<QString> busy = busy_ports();
    const PortWatch::Changes changes =
        watch.update(present, busy, PortWatch::identities(present));
    if (!changes.gone.isEmpty()) {
        LOG << "station: ports gone" << log_list(changes.gone);
        for (const QString &port : changes.gone)
            detach_port(port);
    }
    if (!changes.appeared.isEmpty()) {
        LOG << "station: new ports" << log_list(changes.appeared);
        waiting << changes.appeared;
        for (const QString &port : changes.appeared)
            appeared_look.insert(port, look);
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
    appeared_look.remove(port);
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
            if (++unanswered[port] == 1) {
                LOG << "station: no answer on" << port << "yet; probing it again every second";
                if (list_silent)
                    model->put_silent(port);
            }
        }
        for (const FoundDevice &device : found)
            take_found_case(device);
    }
    emit activity_changed();
}

QList<AwaitedBurn> Station::burns_awaiting(const QString &serial, int seen_at) const
{
    // Whose case this is when a burn with its serial number is in its
    // window: the burned case back on its own port, or a twin.
    QList<AwaitedBurn> burns;
    for (const Restart &r : qAsConst(restarts))
        if (r.serial == serial && !r.until.hasExpired())
            burns << AwaitedBurn{r.row, serial, r.port, true, true};
    // Cases plugged in side by side (within a look of each other) are
    // each burned: a running burn counts only when its case was
    // there well before this one.
    for (const int row : qAsConst(jobs))
        if (model->device(row).dev_info.serial_number_text() == serial
            && row_look.value(row, -2) + 1 < seen_at)
            burns << AwaitedBurn{row, serial, model->device(row).port, false, true};
    return burns;
}

void Station::take_found_case(const FoundDevice &device)
{
    const QString key = device.case_key();
    const QString serial = device.dev_info.serial_number_text();
    const QSet<QString> ports_of_key = attached.value(key);
    const bool alias =
        std::any_of(ports_of_key.cbegin(), ports_of_key.cend(), [&](const QString &other) {
            return serial.isEmpty() || port_attachment.value(other) == device.attachment();
        });
    if (alias) {
        // Another name of a case that is plugged in already.
        drop_silent_row(device.port, -1);
        attach(key, device, port_row.value(*ports_of_key.cbegin(), -1));
        return;
    }
    const int seen_at = appeared_look.value(device.port, look);
    const QList<AwaitedBurn> burns_in_window = burns_awaiting(serial, seen_at);
    const ReturnOwner owner = return_owner({serial, device.port}, burns_in_window, {});
    if (owner.claim == ReturnOwner::own_port) {
        // Back from applying its package on its own port: the same
        // plug-in, whatever else is attached; its row keeps the
        // burn's result (verified by the burn when asked to).
        LOG << "station: case" << key << "came back on" << device.port
            << "from its restart after the burn; not burned again";
        const int back = drop_silent_row(device.port, owner.burn);
        attach(key, device, back);
        model->case_back(back, device);
        for (int i = 0; i < restarts.size(); ++i) {
            if (restarts.at(i).row != back)
                continue;
            verify_again(restarts.at(i), device);
            restarts.removeAt(i);
            break;
        }
        return;
    }
    if (owner.claim == ReturnOwner::burned_here) {
        // The port of a running burn: its job holds it.
        LOG << "station: case" << key << "on" << device.port << "is still burning";
        return;
    }
    if (!burns_in_window.isEmpty()) {
        // Another port: a twin or the case back under another name
        // cannot be told apart. Shown and marked, burned by hand only.
        QSet<int> kept = attached_rows(key);
        for (const AwaitedBurn &burn : qAsConst(burns_in_window))
            kept.insert(burn.id);
        const int silent = model->silent_row(device.port);
        const int put = silent >= 0 ? model->answer_silent(silent, device)
                                    : model->put_case(device, kept);
        attach(key, device, put);
        model->hold(put);
        LOG << "station: duplicate serial number: not burned automatically:" << key << "on"
            << device.port << "while the burn on" << burns_in_window.first().port
            << "is running or in its restart window";
        return;
    }
    // Cases attached elsewhere with this serial number keep their rows.
    QSet<int> kept = attached_rows(key);
    if (!ports_of_key.isEmpty())
        LOG << "station: duplicate serial number" << key << "on" << device.port
            << "beside" << log_list(ports_of_key.values()) << "; burned as a case of its own";
    int row = model->row_of(device, kept);
    if (row >= 0 && model->silent_row(device.port) >= 0) {
        row = drop_silent_row(device.port, row);
        kept = attached_rows(key);
    }
    if (row >= 0 && model->state(row) == StationCases::State::burning) {
        // Back on a new port while its old job has not noticed yet:
        // asked again until that job has ended.
        LOG << "station: case" << key << "on" << device.port << "is still burning";
        return;
    }
    if (unanswered.contains(device.port))
        LOG << "station: case" << key << "answered on" << device.port << "after"
            << unanswered.value(device.port) << "probes without an answer";
    // A port listed as silent until now: its row is this case's.
    const int silent = row < 0 ? model->silent_row(device.port) : -1;
    const int put = silent >= 0 ? model->answer_silent(silent, device)
                                : model->put_case(device, kept);
    attach(key, device, put);
    row_look.insert(put, seen_at);
    start_job(put);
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
    if (sent && !serial.isEmpty() && window_s > 0) {
        for (auto it = restarts.begin(); it != restarts.end();)
            it = it->row == row ? restarts.erase(it) : std::next(it);
        restarts << Restart{QDeadlineTimer(qint64(window_s) * 1000), row, serial,
                            model->device(row).port, job, result};
    }
    LOG << "station burn on" << result.port << "ended with" << result.code << result.detail;
    if (jobs.isEmpty()) {
        clock_timer.stop();
        emit run_finished();
    }
    emit activity_changed();
}

bool Station::can_burn_again(int row) const
{
    return !config.isEmpty() && !is_refreshing() && row >= 0 && row < model->size()
        && !model->at(row).silent && model->state(row) != StationCases::State::burning;
}

void Station::list_silent_ports(const QStringList &probed, const QList<FoundDevice> &answered)
{
    if (!list_silent)
        return;
    // A second name of a case that answered (a link and its device) is that
    // case, even when its own probe lost the race for the port.
    QSet<QString> heard;
    for (const FoundDevice &device : answered) {
        heard.insert(device.port);
        heard.insert(device.attachment());
    }
    // Where a case may be: the settings' ports and USB adapters, not a
    // board's own serial ports, which never hold one.
    const QStringList extra = configs->get_extra_port_list();
    for (const QString &port : probed) {
        if (heard.contains(port) || heard.contains(Uart::resolved_device(port)))
            continue;
        if (!extra.contains(port) && !Uart::is_usb_adapter(port))
            continue;
        LOG << "station: no answer on" << port;
        model->put_silent(port);
    }
}

int Station::drop_silent_row(const QString &port, int row)
{
    const int silent = model->silent_row(port);
    if (silent < 0 || silent == row)
        return row;
    const auto follow = [silent](int &kept) {
        if (kept > silent)
            --kept;
    };
    model->remove_silent(silent);
    for (auto it = jobs.begin(); it != jobs.end(); ++it)
        follow(it.value());
    for (auto it = port_row.begin(); it != port_row.end(); ++it)
        follow(it.value());
    for (auto it = restarts.begin(); it != restarts.end(); ++it)
        follow(it->row);
    QHash<int, int> looks;
    for (auto it = row_look.cbegin(); it != row_look.cend(); ++it) {
        int kept = it.key();
        follow(kept);
        looks.insert(kept, it.value());
    }
    row_look = looks;
    follow(row);
    return row;
}


void Station::verify_again(const Restart &burn, const FoundDevice &device)
{
    const JobResult &earlier = burn.result;
    // Only a verification that took its answer from another port, or could
    // not tell which return was its own, is in doubt.
    const bool from_elsewhere =
        !earlier.returned_port.isEmpty() && earlier.returned_port != burn.port;
    const bool unclear = earlier.reason == QLatin1String(burn_reason::return_unclear);
    if ((!from_elsewhere && !unclear) || config.isEmpty())
        return;
    JobResult corrected = earlier;
    corrected.unit_versions_after = device.ver_reply;
    corrected.returned_port = device.port;
    const CurrentCheck check =
        check_current(device.ver_reply, DeviceUpgrade::bundle_versions_of(config));
    const Phrase taken_before =
        from_elsewhere ? Phrase("Station", QT_TR_NOOP("（先前取自 %1 上同一序列号的收纳盒）"),
                                {earlier.returned_port})
                       : Phrase();
    if (check.current()) {
        corrected.code = burn_ok;
        corrected.verified = true;
        corrected.reason = QString::fromLatin1(burn_reason::verified);
        corrected.set_detail(Phrase::joined({check.versions_text(), taken_before}));
    } else {
        corrected.code = burn_versions_unchanged;
        corrected.verified = false;
        corrected.reason = QString::fromLatin1(burn_reason::versions_unchanged);
        corrected.set_detail(Phrase::joined({check.reason_phrase(), taken_before}));
    }
    const QString came_from =
        from_elsewhere ? earlier.returned_port : QStringLiteral("no port that could be told");
    LOG << "station: the verification of the burn on" << burn.port << "is taken again from the"
        << "case back on its own port (it came from" << came_from << "):" << earlier.code
        << earlier.reason_key() << "becomes" << corrected.code << corrected.reason_key()
        << corrected.detail;
    model->burn_finished(burn.row, corrected);
    emit burn_corrected(model->device(burn.row), earlier, corrected);
    if (!recorder->correct(burn.job, corrected))
        LOG << "station: the history row of the burn on" << burn.port << "is no longer at hand;"
            << "it keeps the first verification";
}
