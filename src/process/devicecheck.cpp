#include "devicecheck.h"

#include "log.h"
#include "process/casereturn.h"
#include "process/communication.h"
#include "process/devicejob.h"
#include "process/portprobe.h"
#include "device/timeouts.h"
#include "uart/uart.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>

#include <algorithm>
#include <cstring>

// Examines one port on a thread of its own: device information, then the
// version block, each phase given its time.
class ProbeJob : public DeviceWorker
{
public:
    ProbeJob(const QString &port, QObject *parent) : DeviceWorker(parent), port(port) {}
    // The thread writes the members below: it must end before they go.
    ~ProbeJob() override
    {
        cancel();
        wait();
    }

    const QString port;
    QByteArray info;    // empty: no device
    QByteArray block;

protected:
    void run() override
    {
        const ProbeReplies replies =
            probe_replies(port, stop_hook(), [this]() { return is_cancelled(); });
        info = replies.info;
        block = replies.block;
    }
};

DeviceCheck::DeviceCheck(QObject *parent) : QObject(parent) {}

DeviceCheck::~DeviceCheck()
{
    // A probe whose port hangs past the exit bound is let go; its end counts
    // for nothing here.
    const QDeadlineTimer deadline(timeouts::worker_exit_msec);
    for (ProbeJob *probe : qAsConst(probes)) {
        probe->disconnect(this);
        if (probe->end_within(deadline))
            delete probe;
        else
            LOG << "DeviceCheck: the probe of" << probe->port << "is let go unfinished";
    }
}

void DeviceCheck::start(const QStringList &names)
{
    // One probe per device node: two probes opening one node under two names
    // (a link and its pty) would share its replies between them.
    QStringList port_list;
    QSet<QString> nodes;
    for (const QString &port : names) {
        const QString node = port_node(port);
        if (nodes.contains(node)) {
            LOG << "DeviceCheck: " << port << "is" << node << "again, probed once";
            continue;
        }
        nodes.insert(node);
        port_list << port;
    }

    // Cancelled probes end at once; each one's destructor waits for that.
    cancel();
    qDeleteAll(probes);
    probes.clear();
    entries.clear();
    entry_devices.clear();
    dev_info_list.clear();
    ver_info_list.clear();
    devices.clear();

    if (port_list.isEmpty())
        LOG << "DeviceCheck::DeviceCheck: no comport detect";
    else
        LOG << "DeviceCheck::DeviceCheck: comport detect is" << log_list(port_list);

    running = port_list.size();
    if (running == 0) {
        // Still asynchronous, so every caller handles the end in one place.
        QMetaObject::invokeMethod(this, [this]() { emit finished(entries); },
                                  Qt::QueuedConnection);
        return;
    }
    for (const QString &port : port_list) {
        auto *probe = new ProbeJob(port, nullptr);
        connect(probe, &QThread::finished, this, [this]() {
            if (--running == 0)
                collect();
        });
        probes << probe;
    }
    for (ProbeJob *probe : qAsConst(probes))
        probe->start();
}

void DeviceCheck::cancel()
{
    for (ProbeJob *probe : qAsConst(probes))
        probe->cancel();
}

void DeviceCheck::collect()
{
    for (const ProbeJob *probe : qAsConst(probes)) {
        const QByteArray &info = probe->info;
        if (info.isEmpty())
            continue;

        const FoundDevice device = found_device(probe->port, info, probe->block);
        devices << device;

        const bool record = entries.isEmpty() || !entries.last().contains(device.model);
        if (record) {
            entries << device.display_entry();
            entry_devices << device;
            LOG << "ver=" << info << "dev info ver:" << device.dev_info.flash_version_text()
                << "dev info sn:" << device.dev_info.serial_number_text();
            dev_info_list << device.dev_info;
            ver_info_list << device.ver_info;
        }
    }
    qDeleteAll(probes);
    probes.clear();
    const QHash<QString, QStringList> twins = duplicate_serials(devices);
    for (auto it = twins.cbegin(); it != twins.cend(); ++it)
        LOG << "duplicate serial number" << it.key() << "reported by" << it.value().size()
            << "cases, on" << it.value().join(QStringLiteral(", "));
    emit finished(entries);
}

QList<DevInfo> DeviceCheck::get_dev_info_list() const
{
    return dev_info_list;
}

QList<VerInfo> DeviceCheck::get_ver_info_list() const
{
    return ver_info_list;
}
