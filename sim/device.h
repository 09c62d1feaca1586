#ifndef BOXSIM_DEVICE_H
#define BOXSIM_DEVICE_H

#include "eventlog.h"
#include "options.h"
#include "protocol.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

// One simulated charging case on one pseudo-terminal pair.
class SimDevice : public QObject
{
    Q_OBJECT
public:
    SimDevice(int index, const DeviceOptions &options, const QString &out_dir, EventLog *events, bool verbose,
              QObject *parent = nullptr);
    ~SimDevice() override;

    // Plugs the device in now unless its first plug event is later, and
    // schedules its plug and unplug events (times from now).
    bool start(QString &error);
    // Where the tool finds the device: its link if it has one, else its pty.
    QString path() const { return link.isEmpty() ? slave_name : link; }
    int violation_count() const { return violations; }

private:
    bool plug_in(QString &error);
    // A plug-in once running (a scheduled plug, the return after a reboot):
    // a failure is said on standard error and as an error event, "failure: why".
    bool plug_in_later(const char *failure);
    void pull_out();
    // --apply-ms: the line hangs up as the case restarts; --reboot-ms: it is back.
    void apply_package();
    void come_back();
    // The device is gone: notifiers, pending replies, the pty and the link.
    void close_line();
    bool make_link(QString &error);
    void remove_link();

    void on_readable();
    void watch_port_users();
    void on_writable();
    void on_line_quiet();
    void deliver_due();

    void take_bytes(const QByteArray &bytes);
    void handle_frame(const boxsim::HostFrame &frame);
    void answer_query(const boxsim::HostFrame &frame);
    void take_announcement(const boxsim::HostFrame &frame);
    void take_data_packet(const boxsim::HostFrame &frame, int seq);
    int sequence_for(quint8 wire_number) const;
    void write_received_file();

    bool refuses(quint8 cmd); // silent or --no-reply, logged
    QByteArray noise_bytes(int count);
    void reply(quint8 request, quint8 code, const QByteArray &payload, int request_wire_size, const QString &extra);
    void write_out(const QByteArray &bytes);
    void violation(const QString &kind, const QString &text);
    void event(const QString &name, const QString &fields = QString());
    void say(const QString &line);   // stdout
    void trace(const QString &line); // stderr with --verbose
    void hang_up(const QString &why, const QString &fields);

    const int index;
    const DeviceOptions opt;
    // Change when the case comes back after applying a package.
    QString link;
    QByteArray ver_info;
    bool applying = false;
    QString out_dir;
    EventLog *events;
    bool verbose;

    int master_fd = -1;
    int slave_fd = -1; // held open so the line survives the tool's close and reopen
    QString slave_name;
    // Opens and closes of the slave by others (the tool), seen through inotify.
    int watch_fd = -1;
    int port_users = 0;
    QSocketNotifier *watch_notifier = nullptr;
    QSocketNotifier *read_notifier = nullptr;
    QSocketNotifier *write_notifier = nullptr;
    QByteArray out_buffer; // accepted for sending, not yet taken by the pty
    QTimer quiet_timer;

    boxsim::HostFrameParser parser;
    int violations = 0;

    // Replies wait here until their due time (delay, wire time).
    struct Pending
    {
        qint64 due_ns;
        QByteArray bytes;
        quint8 code;
        QString fields;
    };
    QList<Pending> queue;
    QTimer deliver_timer;
    QElapsedTimer clock;
    qint64 line_free_ns = 0;
    quint32 noise_state;
    bool noise_burst_sent = false;

    QHash<quint8, int> query_count;
    QSet<quint8> bad_checksum_sent;
    QSet<int> dropped_once;

    // The transfer announced last.
    bool announced = false;
    QByteArray file_name;
    quint32 file_size = 0;
    int total_packets = 0;
    QByteArray file_data; // total_packets * 1024, filled as packets arrive
    int last_seq = 0;     // the packet received last, counted from 1
    int high_seq = 0;     // the highest packet received
};

#endif // BOXSIM_DEVICE_H
