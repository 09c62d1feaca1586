#include "devicecheck.h"

#include "log.h"
#include "process/communication.h"
#include "utilities/uart.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
// Each phase of examining one port (information, then version block).
constexpr int discovery_time_out_msec = 1000;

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

DeviceCheck::DeviceCheck(QObject *parent) : QObject(parent) {}

QStringList DeviceCheck::check_7K30_devices()
{
    entries.clear();
    ports.clear();
    dev_info_list.clear();
    ver_info_list.clear();

    ports = Uart::get_port_list();
    if (ports.isEmpty())
        LOG << "DeviceCheck::DeviceCheck: no comport detect";
    else
        LOG << "DeviceCheck::DeviceCheck: comport detect is" << ports;

    for (const QString &port : qAsConst(ports)) {
        time_out.set_time_out_msec(discovery_time_out_msec);
        std::unique_ptr<Uart> uart(new Uart(port, 115200, 8, QStringLiteral("N"), 1, nullptr));

        std::unique_ptr<Communication> communication;
        QByteArray info;
        while (!time_out.is_time_out()) {
            communication.reset(new Communication(uart.get(), nullptr));
            info = communication->run_get_version();
            if (!info.isEmpty())
                break;
            communication.reset();
        }
        if (info.isEmpty())
            continue; // the port closes with its Uart

        const QString model =
            QString::fromUtf8(info.left(info.indexOf('\0') < 0 ? info.size() : info.indexOf('\0')));
        const bool record = entries.isEmpty() || !entries.last().contains(model);
        if (record) {
            entries << port + QStringLiteral(" : ") + model;
            const DevInfo dev_info = DevInfo::from_bytes(info);
            LOG << "ver=" << info << "dev info ver:" << dev_info.flash_version_text()
                << "dev info sn:" << dev_info.serial_number_text();
            dev_info_list << dev_info;
        }

        QByteArray block = communication->run_get_sn_code();
        LOG_BARE << "fresh sn raw 233 = " << block.toHex() << "sn size =" << block.size()
                 << "ver info szie=" << VerInfo::size;
        time_out.set_time_out_msec(discovery_time_out_msec);
        while (block.isEmpty() && !time_out.is_time_out())
            block = communication->run_get_sn_code();

        if (record)
            ver_info_list << VerInfo::from_bytes(block);
    }
    return entries;
}

QList<DevInfo> DeviceCheck::get_dev_info_list() const
{
    return dev_info_list;
}

QList<VerInfo> DeviceCheck::get_ver_info_list() const
{
    return ver_info_list;
}
