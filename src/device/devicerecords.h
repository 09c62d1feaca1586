#ifndef DEVICERECORDS_H
#define DEVICERECORDS_H

// What a probe reads from a case, as values: the information and version
// blocks and the device they describe. Everything above the wire passes these
// around; discovery (process/devicecheck.h) only fills them.

#include "device/wire.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Reply to 0xB1: three zero-padded texts.
struct DevInfo
{
    static constexpr int size = wire::dev_info_size;
    quint8 model[16] = {};
    quint8 flash_version[16] = {};
    quint8 serial_number[20] = {};

    static DevInfo from_bytes(const QByteArray &bytes);
    QString model_text() const;
    QString flash_version_text() const;
    QString serial_number_text() const;
};

// Reply to 0xA5: unit codes, versions, RTX flag and RTX versions.
struct VerInfo
{
    static constexpr int size = wire::ver_info_size;
    enum Offset {
        tx1_code = 0, tx1_ver = 1,
        tx2_code = 5, tx2_ver = 6,
        rx_code = 10, rx_ver = 11,
        box_code = 15, box_ver = 16,
        rtx_flag = 20,
        tx1_rtx = 21, tx2_rtx = 25, rx_rtx = 29,
    };
    quint8 raw[size] = {};

    static VerInfo from_bytes(const QByteArray &bytes);
    // The 4 raw bytes of a version field.
    QByteArray field(Offset offset) const;
};

// A unit version as the window shows it: "v" and the four bytes in lowercase
// hex without leading zeros, joined by "." (v2.1.0.1f); "NULL" when fewer
// than four bytes are given.
QString unit_version_text(const QByteArray &raw);

// One device as a probe of its port found it.
struct FoundDevice
{
    QString port;
    // The device node the port leads to (through links); two names of one
    // attachment share it. Empty for a device known only by its port.
    QString node;
    QString model;          // the information block up to its first zero byte
    DevInfo dev_info;
    VerInfo ver_info;
    QByteArray ver_reply;   // the version block as received; empty when none came

    // A device known only by its port and model, as a caller names one.
    static FoundDevice at_port(const QString &port, const QString &model);

    static constexpr const char *entry_separator = " : ";
    // "port : model", as the window lists it.
    QString display_entry() const;
    // The device such an entry names, for the callers the document gives
    // entries to; none (empty port) when it has no separator.
    static FoundDevice from_entry(const QString &display_entry);
    // Tells cases apart: the serial number, or the port for a case that reports none.
    QString case_key() const;
    // Tells attachments apart: the node, else the port.
    QString attachment() const;
    // A unit's version as unit_version_text() gives it; null when the device
    // sent no version block.
    QString unit_version(VerInfo::Offset offset) const;
};

// Cases told apart by serial number and attachment: names of one device node
// (a link and its pty) that report the same serial number are one case, kept
// on its first name. Two attachments with one serial number are two cases,
// each kept (see duplicate_serials). Devices without a serial number are all
// kept.
QList<FoundDevice> distinct_cases(const QList<FoundDevice> &devices);
// Serial numbers that more than one attachment reports, each with the ports
// of those attachments in the order given (one name per attachment): a fault
// upstream on the line, said wherever it is seen.
QHash<QString, QStringList> duplicate_serials(const QList<FoundDevice> &devices);
// A serial number that another case reports too, marked as such for a person,
// in the interface's language.
QString duplicate_serial_text(const QString &serial);

Q_DECLARE_METATYPE(FoundDevice)

#endif // DEVICERECORDS_H
