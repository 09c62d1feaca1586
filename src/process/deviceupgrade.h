#ifndef DEVICEUPGRADE_H
#define DEVICEUPGRADE_H

#include "package/upgrade_package_packer.h"
#include "process/devicecheck.h"
#include "utilities/timeout.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class Communication;
class Configs;
class QSettings;
class Uart;

// One burn job for one device: owns its port, codec and the bundle's upgrade
// configuration. start_device_upgrade() is the full burn (mode decision,
// package, transfer); send_data_to_box() the transfer of one file alone.
class DeviceUpgrade : public QObject
{
    Q_OBJECT
public:
    // display_entry is "port : model" as discovery lists it.
    DeviceUpgrade(const QString &display_entry, const QString &config_path,
                  QObject *parent = nullptr);
    ~DeviceUpgrade() override;

    int start_device_upgrade();
    int send_data_to_box(const QString &path);
    bool load_file_packets(const QString &path);
    void send_chip_type();
    void send_file_info(const QString &path);

    bool check_device_version(QString version);
    bool decide_upgrade_mode();
    // The mode's template split at its blanks, then the placeholders of each
    // word filled: paths may hold blanks.
    QStringList build_pack_words();
    // build_pack_words() joined by blanks, for the log.
    QString build_pack_command();
    // Builds the package inside the bundle folder; on false, pack_error_text()
    // says what was refused, naming the settings key and the path.
    bool make_upgrade_package(const QStringList &words);
    // A command as build_pack_command() gave it: the words it was built from;
    // any other text is split at its blanks.
    bool make_upgrade_package(const QString &command);
    QString pack_error_text() const { return pack_error; }

    QString get_upgrade_mode() const { return upgrade_mode; }
    bool is_port_open() const;
    QString get_package_path() const { return packer.get_output_path(); }

signals:
    void burn_progress(const QString &status, int values);

private:
    // A value of the upgrade configuration as text, empty when missing.
    QString setting_text(const QString &key) const;

    Uart *uart = nullptr;
    Communication *communication = nullptr;
    QString device_model;
    QString upg_dir;
    QSettings *upg_settings = nullptr;
    Configs *configs = nullptr;
    qint16 unit_codes[4] = {};
    Upgrade_package_packer packer;
    QStringList pack_words;
    QString pack_error;
    quint32 upg_total_size = 0;
    QString upgrade_mode;
    TimeOut time_out;
    QList<QByteArray> file_packets;
    quint8 ver_info[VerInfo::size] = {};
};

#endif // DEVICEUPGRADE_H
