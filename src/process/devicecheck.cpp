#include "devicecheck.h"

DevInfo DevInfo::from_bytes(const QByteArray &) { return DevInfo(); }
QString DevInfo::model_text() const { return QString(); }
QString DevInfo::flash_version_text() const { return QString(); }
QString DevInfo::serial_number_text() const { return QString(); }
VerInfo VerInfo::from_bytes(const QByteArray &) { return VerInfo(); }
QByteArray VerInfo::field(Offset) const { return QByteArray(); }
DeviceCheck::DeviceCheck(QObject *parent) : QObject(parent) {}
QStringList DeviceCheck::check_7K30_devices() { return QStringList(); }
QList<DevInfo> DeviceCheck::get_dev_info_list() const { return dev_info_list; }
QList<VerInfo> DeviceCheck::get_ver_info_list() const { return ver_info_list; }
