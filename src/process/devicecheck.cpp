#include "devicecheck.h"

#include "log.h"
#include "process/casereturn.h"
#include "process/communication.h"
#include "process/devicejob.h"
#include "process/timeouts.h"
#include "utilities/uart.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {
// A zero-padded text field: up to its first zero byte, read as UTF-8.
QString field_text(const quint8 *field, int size)
{
    const auto end = std::find(field, field + size, quint8(0));
    return QString::fromUtf8(reinterpret_cast<const char *>(field), int(end - field));
}

void copy_bytes(quint8 *dest, int size, const QByteArray &bytes)
{
    std::memcpy(dest, bytes.constData(), size_t(std::min(size, bytes.size())));
}
} // namespace

DevInfo DevInfo::from_bytes(const QByteArray &bytes)
{
    QByteArray block = bytes.left(size);
    block.append(QByteArray(size - block.size(), '\0'));
    DevInfo info;
    copy_bytes(info.model, sizeof info.model, block.mid(0, 16));
    copy_bytes(info.flash_version, sizeof info.flash_version, block.mid(16, 16));
    copy_bytes(info.serial_number, sizeof info.serial_number, block.mid(32, 20));
    return info;
}

QString DevInfo::model_text() const
{
    return field_text(model, sizeof model);
}

QString DevInfo::flash_version_text() const
{
    return field_text(flash_version, sizeof flash_version);
}

QString DevInfo::serial_number_text() const
{
    return field_text(serial_number, sizeof serial_number);
}

VerInfo VerInfo::from_bytes(const QByteArray &bytes)
{
    VerInfo info;
    copy_bytes(info.raw, size, bytes);
    return info;
}

QByteArray VerInfo::field(Offset offset) const
{
    return QByteArray(reinterpret_cast<const char *>(raw + offset), 4);
}

QString unit_version_text(const QByteArray &raw)
{
    if (raw.size() < 4)
        return QStringLiteral("NULL");
    QStringList parts;
    for (int i = 0; i < 4; ++i)
        parts << QString::number(quint8(raw.at(i)), 16);
    return QLatin1Char('v') + parts.join(QLatin1Char('.'));
}

FoundDevice FoundDevice::at_port(const QString &port, const QString &model)
{
    FoundDevice device;
    device.port = port;
    device.model = model;
    return device;
}

QString FoundDevice::display_entry() const
{
    return port + QLatin1String(entry_separator) + model;
}

FoundDevice FoundDevice::from_entry(const QString &display_entry)
{
    const QStringList parts = display_entry.split(QLatin1String(entry_separator));
    if (display_entry.isEmpty() || parts.size() < 2)
        return FoundDevice();
    return at_port(parts.at(0), parts.at(1));
}

QString FoundDevice::unit_version(VerInfo::Offset offset) const
{
    return ver_reply.isEmpty() ? QString() : unit_version_text(ver_info.field(offset));
}

QString FoundDevice::case_key() const
{
    const QString serial = dev_info.serial_number_text();
    return serial.isEmpty() ? QStringLiteral("port:") + port : serial;
}

QString FoundDevice::attachment() const
{
    return node.isEmpty() ? port : node;
}

QList<FoundDevice> distinct_cases(const QList<FoundDevice> &devices)
{
    QList<FoundDevice> cases;
    QSet<QString> seen;
    for (const FoundDevice &device : devices) {
        const QString serial = device.dev_info.serial_number_text();
        if (!serial.isEmpty()) {
            const QString key = serial + QLatin1Char('\n') + device.attachment();
            if (seen.contains(key))
                continue;
            seen.insert(key);
        }
        cases << device;
    }
    return cases;
}

QHash<QString, QStringList> duplicate_serials(const QList<FoundDevice> &devices)
{
    QHash<QString, QStringList> ports;
    QHash<QString, QSet<QString>> attachments;
    for (const FoundDevice &device : devices) {
        const QString serial = device.dev_info.serial_number_text();
        if (serial.isEmpty() || attachments[serial].contains(device.attachment()))
            continue;
        attachments[serial].insert(device.attachment());
        ports[serial] << device.port;
    }
    for (auto it = ports.begin(); it != ports.end();)
        it = it.value().size() > 1 ? std::next(it) : ports.erase(it);
    return ports;
}

QString duplicate_serial_text(const QString &serial)
{
    return QCoreApplication::translate("FoundDevice", "%1（序列号重复）").arg(serial);
}

namespace {
struct ProbeReplies
{
    QByteArray info; // empty: no device
    QByteArray block;
};

ProbeReplies probe_replies(const QString &port,
                           const std::function<void(const std::function<void()> &)> &on_stop,
                           const std::function<bool()> &stopped)
{
    ProbeReplies replies;
    Uart uart(port, 115200, 8, QStringLiteral("N"), 1);
    // A port that cannot be opened holds no device to wait for.
    if (!uart.is_open())
        return replies;
    Communication communication(&uart);
    on_stop([&communication]() { communication.cancel(); });

    QDeadlineTimer phase(timeouts::discovery_phase_msec, Qt::PreciseTimer);
    while (!phase.hasExpired() && !stopped()) {
        replies.info = communication.run_get_version();
        if (!replies.info.isEmpty() || !uart.is_open())
            break;
    }
    if (!replies.info.isEmpty()) {
        replies.block = communication.run_get_sn_code();
        LOG_BARE << "fresh sn raw 233 = " << replies.block.toHex()
                 << "sn size =" << replies.block.size() << "ver info szie=" << VerInfo::size;
        phase.setRemainingTime(timeouts::discovery_phase_msec, Qt::PreciseTimer);
        while (replies.block.isEmpty() && !phase.hasExpired() && !stopped() && uart.is_open())
            replies.block = communication.run_get_sn_code();
    }
    on_stop(nullptr);
    return replies;
}

FoundDevice found_device(const QString &port, const QByteArray &info, const QByteArray &block)
{
    FoundDevice device;
    device.port = port;
    device.node = port_node(port);
    device.model = QString::fromUtf8(
        info.left(info.indexOf('\0') < 0 ? info.size() : info.indexOf('\0')));
    device.dev_info = DevInfo::from_bytes(info);
    device.ver_reply = block;
    device.ver_info = VerInfo::from_bytes(block);
    return device;
}
} // namespace

FoundDevice probe_port(const QString &port,
                       const std::function<void(const std::function<void()> &)> &on_stop,
                       const std::function<bool()> &stopped)
{
    const ProbeReplies replies = probe_replies(port, on_stop, stopped);
    return replies.info.isEmpty() ? FoundDevice() : found_device(port, replies.info, replies.block);
}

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
        LOG << "DeviceCheck::DeviceCheck: comport detect is" << port_list;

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
