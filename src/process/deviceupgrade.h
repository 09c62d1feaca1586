#ifndef DEVICEUPGRADE_H
#define DEVICEUPGRADE_H

#include "package/upgrade_package_packer.h"
#include "process/burnresult.h"
#include "process/communication.h"
#include "process/currentversions.h"
#include "device/devicerecords.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class Configs;
class PackageCache;
class QSettings;
class Uart;

// One burn job for one device: owns its port, codec and the bundle's upgrade
// configuration. start_device_upgrade() is the full burn (mode decision,
// package, transfer); send_data_to_box() the transfer of one file alone.
// Both block their thread in event-driven waits, so a job runs on a worker
// thread of its own (DeviceJob); only cancel() may be called from elsewhere.
class DeviceUpgrade : public QObject
{
    Q_OBJECT
public:
    // display_entry is "port : model" as discovery lists it; configs supplies
    // the pairing suffixes of the tool's settings.
    DeviceUpgrade(const QString &display_entry, const QString &config_path, Configs *configs,
                  QObject *parent = nullptr);
    // The device as discovery found it: its port and model; an empty port
    // names no device.
    DeviceUpgrade(const FoundDevice &device, const QString &config_path, Configs *configs,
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
    QString pack_error_text() const { return pack_error.text(); }

    // The versions the bundle's images carry, read afresh.
    BundleVersions bundle_versions();
    // The same of a bundle's 7K30A_upg.ini, without a job.
    static BundleVersions bundle_versions_of(const QString &config_path);
    // With skip on, a case that carries the bundle's versions already ends
    // with burn_current after the version query: no package, no transfer.
    void set_skip_current(bool skip) { skip_current = skip; }

    QString get_upgrade_mode() const { return upgrade_mode; }
    bool is_port_open() const;
    QString get_package_path() const { return packer.get_output_path(); }
    // The last start_device_upgrade() or send_data_to_box() as a value.
    JobResult get_result() const { return result; }

    // Burns of one run share their packages through cache (not owned).
    void set_package_cache(PackageCache *cache) { package_cache = cache; }

    // Stops the job at its next wait or packet; it ends with burn_cancelled.
    // Thread-safe.
    void cancel();

signals:
    void burn_progress(const QString &status, int values);

private:
    static BundleVersions versions_in(const QSettings &settings);
    // A value of the upgrade configuration as text, empty when missing.
    QString setting_text(const QString &key) const;
    // Records the failure, why (a burn_reason key) and what; returns its code.
    int fail(int code, const char *reason, const Phrase &detail);
    // A detail in this class's translation context, its source marked QT_TR_NOOP.
    static Phrase phrase(const char *source, const QVector<Phrase> &values = QVector<Phrase>())
    {
        return Phrase("DeviceUpgrade", source, values);
    }
    // The transfer: refusals and loading, the two handshakes, the packets.
    int transfer(const QString &path);
    int load_for_transfer(const QString &path);
    int transfer_handshake(const QString &path);
    int send_packets();
    void send_packet(int number);
    enum class Ack { Received, TimedOut, HungUp, Cancelled };
    Ack wait_for_ack(const QDeadlineTimer &deadline);
    // Records a cancel noticed at where; returns burn_cancelled.
    int cancelled_at(const Phrase &detail);
    // A handshake's failure: the case's silence, or the port hanging up.
    const char *silent_or_hung_up(const char *silent) const;
    // "; the port closed" when it did, for a failure's detail.
    Phrase closed_note() const;
    // Sends a request until its reply comes, again whenever resend passes
    // (carried from one handshake to the next), for the handshake's time at most.
    Communication::Wait handshake(quint8 reply, const std::function<void()> &send,
                                  QDeadlineTimer &resend, int &sends);
    QString port_name() const;

    Uart *uart = nullptr;
    Communication *communication = nullptr;
    QString device_model;
    QString config_file;
    QString upg_dir;
    QSettings *upg_settings = nullptr;
    Configs *configs = nullptr;
    PackageCache *package_cache = nullptr;
    bool skip_current = false;
    qint16 unit_codes[4] = {};
    Upgrade_package_packer packer;
    QStringList pack_words;
    Phrase pack_error;
    quint32 upg_total_size = 0;
    QString upgrade_mode;
    QList<QByteArray> file_packets;
    QByteArray file_sha256;
    quint8 ver_info[VerInfo::size] = {};
    JobResult result;
};

#endif // DEVICEUPGRADE_H
