/*
 * Turns the raw replies of a case into records and text, and tells found devices apart. DevInfo
 * and VerInfo keep the bytes and make text of them only when asked; FoundDevice joins them with
 * the port. The two list functions compare serial number and attachment() together: both equal is
 * one case seen twice, an equal serial elsewhere is another case.
 */
#include "devicerecords.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {
// A zero-padded text field: up to its first zero byte, read as UTF-8.
QString field_text(const quint8 *field, int size)
{
    // Without a zero byte the search ends at field + size, so a full field is read whole and not
    // beyond.
    const auto end = std::find(field, field + size, quint8(0));
    return QString::fromUtf8(reinterpret_cast<const char *>(field), int(end - field));
}

void copy_bytes(quint8 *dest, int size, const QByteArray &bytes)
{
    // Surplus bytes are dropped; with too few, the rest of dest keeps what it held.
    std::memcpy(dest, bytes.constData(), size_t(std::min<qsizetype>(size, bytes.size())));
}
} // namespace

DevInfo DevInfo::from_bytes(const QByteArray &bytes)
{
    QByteArray block = bytes.left(size);
    // A short reply is filled up with zeros: 20 bytes give the whole model, four bytes of the
    // flash version and an empty serial number.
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
    // Bytes 01 0a 10 ff give v1.a.10.ff; the quint8 cast above keeps ff from turning negative.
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
    // Text without the separator gives an empty device; parts after the second are ignored.
    if (display_entry.isEmpty() || parts.size() < 2)
        return FoundDevice();
    return at_port(parts.at(0), parts.at(1));
}

QString FoundDevice::unit_version(VerInfo::Offset offset) const
{
    // No reply gives an empty text, not NULL, which stands for too few bytes.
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
        // Devices without a serial number cannot be compared, so each is kept.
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
