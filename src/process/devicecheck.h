#ifndef DEVICECHECK_H
#define DEVICECHECK_H

#include "utilities/timeout.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Reply to 0xB1: three zero-padded texts.
struct DevInfo
{
    static constexpr int size = 52;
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
    static constexpr int size = 33;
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

class DeviceCheck : public QObject
{
    Q_OBJECT
public:
    explicit DeviceCheck(QObject *parent = nullptr);

    // Display entries "port : model", one per device found.
    QStringList check_7K30_devices();
    QList<DevInfo> get_dev_info_list() const;
    QList<VerInfo> get_ver_info_list() const;

private:
    QStringList entries;
    QStringList ports;
    QList<DevInfo> dev_info_list;
    QList<VerInfo> ver_info_list;
    TimeOut time_out;
};

#endif // DEVICECHECK_H
