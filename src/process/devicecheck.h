#ifndef DEVICECHECK_H
#define DEVICECHECK_H

#include "device/devicerecords.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>


class ProbeJob;

// Discovery: every port is probed at once, one worker thread per port; the
// result lists the devices in the order of the port walk.
class DeviceCheck : public QObject
{
    Q_OBJECT
public:
    explicit DeviceCheck(QObject *parent = nullptr);
    ~DeviceCheck() override;

    // Probes the ports (see Uart::get_port_list); finished comes when all are done.
    void start(const QStringList &port_list);
    void cancel();
    bool is_running() const { return running > 0; }

    // Display entries "port : model", neighbouring ports of one model folded.
    QStringList get_entries() const { return entries; }
    // The device behind each of those entries (the first port of a fold).
    QList<FoundDevice> get_entry_devices() const { return entry_devices; }
    QList<DevInfo> get_dev_info_list() const;
    QList<VerInfo> get_ver_info_list() const;
    // Every device that answered, in port order, nothing folded.
    QList<FoundDevice> get_devices() const { return devices; }

signals:
    void finished(const QStringList &entries);

private:
    void collect();

    QStringList entries;
    QList<DevInfo> dev_info_list;
    QList<VerInfo> ver_info_list;
    QList<FoundDevice> devices;
    QList<FoundDevice> entry_devices;
    QList<ProbeJob *> probes;
    int running = 0;
};

#endif // DEVICECHECK_H
