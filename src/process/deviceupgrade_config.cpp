#include "deviceupgrade.h"

bool DeviceUpgrade::check_device_version(QString version) { Q_UNUSED(version) return false; }
bool DeviceUpgrade::decide_upgrade_mode() { return false; }
QString DeviceUpgrade::build_pack_command() { return QString(); }
bool DeviceUpgrade::make_upgrade_package(const QString &command) { Q_UNUSED(command) return false; }
