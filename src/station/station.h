#ifndef STATION_H
#define STATION_H

#include "station/portwatch.h"
#include "station/stationbundle.h"
#include "station/stationcases.h"
#include "process/burnresult.h"
#include "uart/uart.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

struct AwaitedBurn;
class BurnSession;
class Configs;
class DeviceCheck;
class HistoryRecorder;
class HistoryStore;

// The burns of a repair bench with several cases on a hub: one job per case
// of its BurnSession, all running side by side. In automatic mode the serial
// ports are looked at once a second and every case that is plugged in is
// found and burned once; pulled out and plugged in again, it is burned again.
// A case that comes back from its own restart after a burn (its serial
// number, on the port it was burned under, within the restart window) is the
// same attachment and is not burned again, whatever else is attached; a case
// with that serial number on another port while a burn of it runs or is in
// its window is listed, marked (StationCases::Case::held) and burned only
// when asked (return_owner decides).
// A new port where no case answered yet is probed again at every look while
// it stays, each port on its own, so a case that is still starting up is
// burned once it answers.
class Station : public QObject
{
    Q_OBJECT
public:
    // history: where every burn is recorded (not owned); null records nothing.
    Station(Configs *configs, HistoryStore *history, QObject *parent);
    // Cancels and waits for every job and discovery.
    ~Station() override;

    // The bundle's 7K30A_upg.ini that burns use from now on; empty: none,
    // which also ends automatic mode.
    // Reads the bundle's versions afresh (also when the path stays) and
    // says so with bundle_changed().
    void set_config_path(const QString &path);
    QString config_path() const { return config; }
    // The bundle burns use now; its package's hash once a burn sent one.
    const StationBundle &bundle() const { return current_bundle; }

    // Burns started from now on leave cases alone that carry the bundle's
    // versions already; they end up to date (StationCases::State::current).
    void set_skip_current(bool skip) { skip_current = skip; }
    bool skips_current() const { return skip_current; }
    // Above 0: each burn waits this long at most for its case to come back
    // with the bundle's versions, looking on every present port.
    void set_verify_after_s(int seconds) { verify_after_s = seconds; }
    int verify_seconds() const { return verify_after_s; }

    // On: every probed port where no case answered gets a row of its own
    // (StationCases::Case::silent), never burned, taken over by the case
    // that answers there later. Off (the default): such ports get none.
    void set_list_silent_ports(bool on) { list_silent = on; }

    // Discovery of every port; the rows are replaced when it ends. False
    // while anything else runs.
    bool refresh();
    // Every listed case that is not burning starts burning. False without a
    // configuration or while discovery runs.
    bool burn_all();
    // Cancels every job and discovery and leaves automatic mode.
    void stop();
    // On: the ports there now are known; new ones are watched for. False
    // when it cannot go on for want of a configuration.
    bool set_auto_mode(bool on);
    bool auto_mode() const { return watch_timer.isActive(); }

    // The cases and how their burns go; owned by the station.
    StationCases *cases() const { return model; }

    // Why burn_ports() started nothing; accepted: it started them all.
    // stopping: the process is ending; only a request from outside is
    // refused so (see burn_request).
    enum class BurnRefusal { accepted, no_config, refreshing, not_a_case, burning, stopping };
    struct BurnAnswer
    {
        BurnRefusal refusal = BurnRefusal::accepted;
        QString port;          // the port refused
        QStringList accepted;  // the ports whose burns started
    };
    // Burns the listed cases on these ports (all that are not burning when
    // ports is empty), in or out of automatic mode. Starts none unless it
    // can start every one.
    BurnAnswer burn_ports(const QStringList &ports);
    // Cancels the burns on these ports, every burn when empty; automatic
    // mode stays as it is. Returns how many it cancelled.
    int cancel_burns(const QStringList &ports);
    int running_burns() const { return jobs.size(); }
    // The row's case can be burned again now (see burn_ports): not silent,
    // not burning, and a configuration is chosen.
    bool can_burn_again(int row) const;

    // The station is ending: it takes no new work and says it is not healthy.
    void set_stopping() { stopping = true; }
    bool is_stopping() const { return stopping; }

    bool is_refreshing() const { return refresh_check != nullptr; }
    bool has_running_job() const;
    // The window is closing: cancels everything and waits until deadline;
    // no row changes any more and nothing counts as running after it.
    void cancel_and_wait(const QDeadlineTimer &deadline);

signals:
    // A discovery ended with this many cases listed.
    void refreshed(int cases);
    void auto_mode_changed(bool on);
    // Refresh, jobs or probes started or ended.
    void activity_changed();
    // The case on port went away: its port went or its line went down.
    void port_detached(const QString &port);
    // A burn ended, with what the burn engine said of it.
    void burn_ended(const FoundDevice &target, const JobResult &result);
    // The last job of a run ended; the counts are in cases().
    void run_finished();
    // A burn's verification was taken again from its case back on its own
    // port (the burn had taken it from a twin on another port).
    void burn_corrected(const FoundDevice &target, const JobResult &earlier,
                        const JobResult &corrected);
    // set_config_path() read a bundle: bundle() tells which.
    void bundle_changed();

private:
    // The system's ports and the settings' extra ports that exist now.
    QStringList present_ports(Uart::PortLog log) const;
    void start_job(int row);
    void job_ended(int job, const JobResult &result);
    void watch_ports();
    void probe_waiting_ports(const QSet<QString> &busy);
    void probe(const QString &port);
    void probe_finished(DeviceCheck *check, const QString &port);
    // A probe found this case in automatic mode: attached, burned, or left
    // alone as a case back from its restart, or one that is burning.
    void take_found_case(const FoundDevice &device);
    // The burns a case with this serial number, first seen at look seen_at,
    // may belong to.
    QList<AwaitedBurn> burns_awaiting(const QString &serial, int seen_at) const;
    // The case on the port is no longer attached there; a probe running on
    // it finds an old device and is dropped.
    void detach_port(const QString &port);
    // A job's line went down: its case went away with it.
    void job_lost_port(int row, const JobResult &result);
    // The case found on a port is attached there, in this row.
    void attach(const QString &key, const FoundDevice &device, int row);
    // The rows of the cases with this key that are attached now.
    QSet<int> attached_rows(const QString &key) const;
    QSet<QString> busy_ports() const;
    // A case answered on port and has a row elsewhere: the port's silent row
    // goes, and every row number kept here follows. Returns row as it is then.
    int drop_silent_row(const QString &port, int row);
    // Rows for the probed ports where nothing answered, when they are listed.
    void list_silent_ports(const QStringList &probed, const QList<FoundDevice> &answered);

    Configs *const configs;
    StationCases *const model;
    QString config;
    StationBundle current_bundle;
    bool stopping = false;
    bool skip_current = false;
    bool list_silent = false;
    int verify_after_s = 0;
    DeviceCheck *refresh_check = nullptr;
    QList<DeviceCheck *> probes;           // every probe not yet ended
    QHash<QString, DeviceCheck *> probe_of; // the probe whose answer counts, by port
    BurnSession *burns = nullptr;
    HistoryRecorder *recorder = nullptr;
    QHash<int, int> jobs; // the session's job ids and their rows
    QTimer watch_timer;
    QTimer clock_timer;
    PortWatch watch;
    // Cases plugged in now (by serial number, or port when they report
    // none) and the ports each was found on.
    QHash<QString, QSet<QString>> attached;
    // New ports where no case has been attached yet, probed at every look.
    QStringList waiting;
    QHash<QString, int> unanswered; // probes without an answer, by port
    // Of each attached port: its device node and its case's row.
    QHash<QString, QString> port_attachment;
    QHash<QString, int> port_row;
    // Cases burned here that may come back from their restart on their own
    // port as the same attachment until the window ends.
    struct Restart
    {
        QDeadlineTimer until;
        int row;
        QString serial;
        QString port;     // burned under
        int job;          // the session's
        JobResult result; // of its burn
    };
    QList<Restart> restarts;
    // Looks at the port list so far; the look at which each waiting port
    // appeared, and at which the case of each row burned automatically did.
    int look = 0;
    QHash<QString, int> appeared_look;
    QHash<int, int> row_look;
    // The burn's case is back on its own port: when the burn verified from
    // another port, the verification is taken again from this case.
    void verify_again(const Restart &burn, const FoundDevice &device);
};

#endif // STATION_H
