#ifndef BOXSIM_OPTIONS_H
#define BOXSIM_OPTIONS_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// How one simulated charging case looks and misbehaves.
struct DeviceOptions
{
    QByteArray model = "7K30A";
    QByteArray flash_version = "V1.0.0.3";
    QByteArray serial; // empty: a default that differs per device
    QByteArray ver_info = default_ver_info();

    bool silent = false;
    QSet<quint8> no_reply;
    QSet<int> drop_ack_once;   // sequence numbers from 1, not wire numbers
    QSet<int> drop_ack_always;
    QSet<quint8> bad_checksum;
    bool noise = false;
    int noise_burst = 0;  // bytes of noise before the first reply
    int delay_ms = 0;
    int ack_delay_ms = 0; // data acknowledgements only, on top of delay_ms
    int hangup_after = 0; // 0: never
    QSet<quint8> hangup_on;
    bool reply_wrong_code = false;
    int answer_after = 1;
    bool wire_time = false;

    // A symbolic link to the device's pty while it is plugged in; empty: none.
    QString link;
    // When the device is plugged in and pulled out, in ms since the start, in
    // order and alternating. Attached from the start unless the first is a plug.
    struct Plug
    {
        int at_ms;
        bool in;
    };
    QVector<Plug> plugs;

    // A real case applies a valid package by restarting: apply_ms after it
    // the line hangs up, reboot_ms later the case is back (on reboot_link
    // when given, else where it was), reporting versions_after when given.
    // -1: it never does.
    int apply_ms = -1;
    int reboot_ms = -1;
    QString reboot_link;
    // Four-byte versions of TX1, TX2, RX, BOX, then maybe the RTX versions of
    // TX1, TX2, RX; the rest of the block stays as it was.
    QVector<QByteArray> versions_after;
    QByteArray ver_info_after() const;

    bool attached_at_start() const { return plugs.isEmpty() || !plugs.first().in; }

    static QByteArray default_ver_info();
};

struct SimOptions
{
    QString path_file;
    QString out_dir;
    QString events_file;
    bool verbose = false;
    QVector<DeviceOptions> devices;
};

// Parses the command line (without the program name). On failure returns
// false and sets error; on --help returns false with help set.
bool parse_options(const QStringList &args, SimOptions &out, QString &error, bool &help);
QString help_text();

#endif // BOXSIM_OPTIONS_H
