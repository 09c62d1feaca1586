#include "deviceupgrade.h"

#include "process/communication.h"
#include "utilities/uart.h"

#include <QSettings>

DeviceUpgrade::DeviceUpgrade(const QString &display_entry, const QString &config_path,
                             QObject *parent)
    : QObject(parent), upgrade_mode(QStringLiteral("OLD"))
{
    Q_UNUSED(display_entry)
    Q_UNUSED(config_path)
}

DeviceUpgrade::~DeviceUpgrade()
{
    delete communication;
    delete upg_settings;
    delete uart;
}

int DeviceUpgrade::start_device_upgrade() { return -1; }
int DeviceUpgrade::send_data_to_box(const QString &) { return -7; }
bool DeviceUpgrade::load_file_packets(const QString &) { return false; }
void DeviceUpgrade::send_chip_type() {}
void DeviceUpgrade::send_file_info(const QString &) {}
