/*
 * Plays a serial device on a pseudo-terminal, so that a host tool can open it like a real port and
 * be tested against replies, delays, noise and hang-ups set in the options. Bytes from the tool go
 * through the parser to frame handling, which checks order and numbering, collects the sent file
 * and queues timed replies. A second path counts who has the port open, since replies sent to a
 * closed port must be lost. Everything runs on the Qt event loop. A master_fd below zero means
 * unplugged, and code that may run after a hang-up tests it first.
 */
#include "device.h"

#include "package_check.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace boxsim;

namespace {

// One byte at 115200 baud, 8N1: ten bit times.
constexpr qint64 byte_wire_ns = 10LL * 1000000000LL / 115200;
// A partial host frame is given up after this much silence (the tool's own
// decoder gives up after the same time).
constexpr int quiet_msec = 500;

// Text of width bytes or more is cut and gets no zero byte at its end. Five bytes in a field of 16
// are followed by 11 zeros.
QByteArray zero_padded(const QByteArray &text, int width)
{
    QByteArray field = text.left(width);
    field.append(QByteArray(width - field.size(), '\0'));
    return field;
}

} // namespace

// The noise seed depends on the index alone, so a device makes the same noise in each run while
// its neighbours differ. The link and version text are copied out of the options because a
// simulated reboot may replace them.
SimDevice::SimDevice(int index, const DeviceOptions &options, const QString &out_dir, EventLog *events,
                     bool verbose, QObject *parent)
    : QObject(parent), index(index), opt(options), link(options.link), ver_info(options.ver_info), out_dir(out_dir), events(events), verbose(verbose),
      noise_state(0x9E3779B9u ^ quint32(index * 7919 + 1))
{
    // Device 0 writes straight into the given folder and device 2 into its subfolder dev2, so
    // equal file names from several devices do not collide. The parameter hides the member, hence
    // "this->".
    if (index > 0)
        this->out_dir = QDir(out_dir).filePath(QStringLiteral("dev%1").arg(index));
    quiet_timer.setSingleShot(true);
    connect(&quiet_timer, &QTimer::timeout, this, &SimDevice::on_line_quiet);
    deliver_timer.setSingleShot(true);
    // Qt's default coarse timers may be off by up to 5 percent, too much for replies timed in
    // milliseconds.
    deliver_timer.setTimerType(Qt::PreciseTimer);
    connect(&deliver_timer, &QTimer::timeout, this, &SimDevice::deliver_due);
    clock.start();
}

SimDevice::~SimDevice()
{
    close_line();
}

// Only a failed first plug-in is returned to the caller. Later plug events count their delay from
// this call and report their own failures, as nobody is waiting for a result by then.
bool SimDevice::start(QString &error)
{
    if (opt.attached_at_start() && !plug_in(error))
        return false;
    for (const DeviceOptions::Plug &plug : opt.plugs) {
        // The direction is captured by value because the loop variable is gone when the timer
        // fires. Passing this as context cancels the timer if the device is destroyed first.
        QTimer::singleShot(plug.at_ms, Qt::PreciseTimer, this, [this, in = plug.in]() {
            if (!in) {
                pull_out();
                return;
            }
            if (master_fd >= 0)
                return; // still in: a hang-up never came
            if (!plug_in_later("cannot plug in"))
                return;
            say(QStringLiteral("plugged in on %1 (%2)").arg(link, slave_name));
            event(QStringLiteral("plug"), QStringLiteral("path=%1 link=%2")
                                              .arg(EventLog::value(slave_name), EventLog::value(link)));
        });
    }
    return true;
}

// Resets what belongs to one connection, then opens the pty, the watch, the notifiers and last the
// link, so a tool that finds the link finds a line that is already served. The violation count and
// the mark for the sent noise burst are left alone and outlive a replug.
bool SimDevice::plug_in(QString &error)
{
    // As after power-up: nothing of an earlier connection is left.
    parser = HostFrameParser();
    queue.clear();
    line_free_ns = 0;
    port_users = 0;
    out_buffer.clear();
    query_count.clear();
    bad_checksum_sent.clear();
    dropped_once.clear();
    announced = false;
    file_name.clear();
    file_size = 0;
    total_packets = 0;
    file_data.clear();
    last_seq = 0;
    high_seq = 0;

    // Raw mode keeps the terminal layer from echoing or translating bytes; in its default mode it
    // would, for one, turn 0x0D into 0x0A and damage binary frames.
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    char name[256] = {};
    if (::openpty(&master_fd, &slave_fd, name, &raw, nullptr) != 0) {
        error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        master_fd = slave_fd = -1;
        return false;
    }
    slave_name = QString::fromLocal8Bit(name);
    ::fcntl(master_fd, F_SETFL, ::fcntl(master_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_fd, F_SETFD, FD_CLOEXEC);

    // Our own slave descriptor keeps the line up between the tool's opens, so
    // the kernel never sees a last close: we do what it would do then.
    watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is added after openpty has opened our slave side, so port_users counts the opens
    // of others and not our own.
    if (watch_fd >= 0 && ::inotify_add_watch(watch_fd, name, IN_OPEN | IN_CLOSE) >= 0) {
        watch_notifier = new QSocketNotifier(watch_fd, QSocketNotifier::Read, this);
        connect(watch_notifier, &QSocketNotifier::activated, this, &SimDevice::watch_port_users);
    }

    read_notifier = new QSocketNotifier(master_fd, QSocketNotifier::Read, this);
    connect(read_notifier, &QSocketNotifier::activated, this, &SimDevice::on_readable);
    write_notifier = new QSocketNotifier(master_fd, QSocketNotifier::Write, this);
    // A pty can nearly always take bytes, so an enabled write notifier would fire without pause.
    // It is switched on only while output is left over.
    write_notifier->setEnabled(false);
    connect(write_notifier, &QSocketNotifier::activated, this, &SimDevice::on_writable);
    // With an empty link option the device is reachable by its pty name alone. If the link cannot
    // be made, the half-finished connection is taken down again, leaving the same state as before
    // the call.
    if (!link.isEmpty() && !make_link(error)) {
        close_line();
        return false;
    }
    event(QStringLiteral("ready"), QStringLiteral("path=%1").arg(EventLog::value(slave_name)));
    return true;
}

bool SimDevice::make_link(QString &error)
{
    // Left over from a run that was killed: ours to replace.
    remove_link();
    if (::symlink(QFile::encodeName(slave_name).constData(), QFile::encodeName(link).constData()) != 0) {
        error = QStringLiteral("cannot make the link %1 to %2: %3")
                    .arg(link, slave_name, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Uses lstat, which looks at the link itself and not at its target, and deletes symbolic links
// only. An ordinary file under that name stays, and the symlink call in make_link then fails and
// reports it.
void SimDevice::remove_link()
{
    if (link.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(link);
    struct stat st{};
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(name.constData());
}

// For plug-ins that run from a timer: the error goes to stderr and the event log, and the
// simulator carries on with this device unplugged.
bool SimDevice::plug_in_later(const char *failure)
{
    QString why;
    if (plug_in(why))
        return true;
    std::fprintf(stderr, "box-sim[%d]: ERROR: %s: %s\n", index, failure, qPrintable(why));
    std::fflush(stderr);
    event(QStringLiteral("error"), QStringLiteral("text=%1").arg(EventLog::value(why)));
    return false;
}

void SimDevice::pull_out()
{
    if (master_fd < 0)
        return; // already gone (a hang-up)
    say(QStringLiteral("pulled out of %1").arg(path()));
    QString fields = QStringLiteral("path=%1").arg(EventLog::value(slave_name));
    if (!link.isEmpty())
        fields += QStringLiteral(" link=%1").arg(EventLog::value(link));
    event(QStringLiteral("unplug"), fields);
    close_line();
}

// Runs apply_ms after a valid package was stored. The restart delay counts from the hang-up here,
// and a negative reboot_ms leaves the device gone.
void SimDevice::apply_package()
{
    if (master_fd < 0)
        return; // pulled out meanwhile: nothing to restart
    say(QStringLiteral("applying the package: hanging up %1").arg(path()));
    event(QStringLiteral("apply"), QStringLiteral("path=%1").arg(EventLog::value(slave_name)));
    close_line();
    if (opt.reboot_ms >= 0)
        QTimer::singleShot(opt.reboot_ms, Qt::PreciseTimer, this, &SimDevice::come_back);
}

// The new link and version text must be set before plugging in, because plug_in makes the link
// from them. Clearing the flag first lets the next valid package be applied as well.
void SimDevice::come_back()
{
    applying = false;
    if (!opt.reboot_link.isEmpty())
        link = opt.reboot_link;
    if (!opt.versions_after.isEmpty())
        ver_info = opt.ver_info_after();
    if (!plug_in_later("cannot come back"))
        return;
    say(QStringLiteral("back after the upgrade on %1 (%2)").arg(path(), slave_name));
    event(QStringLiteral("reboot"), QStringLiteral("path=%1 link=%2")
                                        .arg(EventLog::value(slave_name), EventLog::value(link)));
}

// Reads all waiting inotify records without blocking. Besides its notifier, on_readable and
// deliver_due call it too, so that they decide on a current count rather than on one the event
// loop has yet to update.
void SimDevice::watch_port_users()
{
    if (watch_fd < 0)
        return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(watch_fd, buf, sizeof buf);
        if (n <= 0)
            return;
        // Records vary in length: a fixed header followed by len bytes of name. The position must
        // advance by both, or the next header would be read from the middle of a name.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            at += ssize_t(sizeof(inotify_event)) + ev->len;
            if (ev->mask & IN_OPEN) {
                ++port_users;
                event(QStringLiteral("port-open"), QStringLiteral("users=%1").arg(port_users));
            } else if (ev->mask & IN_CLOSE) {
                // The lower bound keeps a close without a counted open from making the count
                // negative, which would hide later opens.
                port_users = qMax(0, port_users - 1);
                event(QStringLiteral("port-close"), QStringLiteral("users=%1").arg(port_users));
                if (port_users == 0 && slave_fd >= 0) {
                    // As at a real last close: the exclusive flag of the
                    // tool's open goes, and nothing heard while nobody
                    // listens is kept for the next opener.
                    ::ioctl(slave_fd, TIOCNXCL);
                    ::tcflush(slave_fd, TCIFLUSH);
                }
            }
        }
    }
}

// Reads until the descriptor reports EAGAIN, which works only because the master was made
// non-blocking; otherwise the last read would stall the whole event loop.
void SimDevice::on_readable()
{
    // Opens and closes first, so that a flush at a close never hits the
    // reply to a request that was sent after the next open.
    watch_port_users();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_fd, buf, sizeof buf);
        if (n > 0) {
            take_bytes(QByteArray(buf, int(n)));
            // Handling a frame may close the line, which also clears read_notifier, so neither may
            // be touched after this point.
            if (master_fd < 0) // hung up while handling
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: no slave side open. We hold one, so this is unexpected; back
        // off instead of spinning on a notifier that stays readable.
        read_notifier->setEnabled(false);
        // By the time this fires the line may have been closed, so the notifier pointer is tested
        // again.
        QTimer::singleShot(100, this, [this] {
            if (read_notifier)
                read_notifier->setEnabled(true);
        });
        return;
    }
}

// One read may hold several frames or only part of one; the parser keeps the rest for the next
// call. on_line_quiet passes an empty array to go on with bytes that are already buffered.
void SimDevice::take_bytes(const QByteArray &bytes)
{
    parser.feed(bytes);
    ParseEvent ev;
    // The descriptor is tested before each event because a frame can trigger a hang-up. Frames
    // behind it in the same read are then left unhandled, and plug_in starts with a fresh parser.
    while (master_fd >= 0 && parser.next(ev)) {
        switch (ev.kind) {
        case ParseEvent::Frame:
            handle_frame(ev.frame);
            break;
        // A frame with a wrong checksum is logged and reported but gets no reply, so the tool sees
        // a missing answer.
        case ParseEvent::BadChecksum:
            event(QStringLiteral("rx"), QStringLiteral("cmd=%1 len=%2").arg(hex2(ev.frame.cmd)).arg(ev.frame.payload.size()));
            violation(QStringLiteral("checksum"), ev.describe());
            break;
        case ParseEvent::Garbage:
            violation(QStringLiteral("garbage"), ev.describe());
            break;
        case ParseEvent::Incomplete:
            break;
        }
    }
    // Each batch that leaves a partial frame restarts the timer, so the 500 ms are measured from
    // the latest bytes and not from the start of the frame.
    if (master_fd >= 0 && parser.has_partial())
        quiet_timer.start(quiet_msec);
    else
        quiet_timer.stop();
}

void SimDevice::on_line_quiet()
{
    ParseEvent ev;
    if (!parser.flush_partial(ev))
        return;
    violation(ev.kind == ParseEvent::Incomplete ? QStringLiteral("incomplete") : QStringLiteral("garbage"),
              ev.describe());
    // Whatever followed the dropped start bytes is read afresh.
    take_bytes(QByteArray());
}

// Every frame is logged first, then checked, then tested for a hang-up, then answered. A faulty
// frame therefore shows up in the log but triggers neither a hang-up nor a reply.
void SimDevice::handle_frame(const HostFrame &f)
{
    const FrameFault fault = check_host_frame(f);
    QString fields = QStringLiteral("cmd=%1 len=%2").arg(hex2(f.cmd)).arg(f.payload.size());
    int seq = 0;
    // The frame's faults have not been acted on yet, so the size is tested before byte 1, the
    // packet number, is read. A seq of 0 means that the number fits no allowed position or that no
    // transfer has begun.
    if (f.cmd == cmd_data && f.payload.size() >= 2) {
        const quint8 wire = quint8(f.payload[1]);
        seq = announced ? sequence_for(wire) : 0;
        fields += QStringLiteral(" num=%1").arg(wire);
        if (seq > 0)
            fields += QStringLiteral(" seq=%1").arg(seq);
    }
    event(QStringLiteral("rx"), fields);
    trace(QStringLiteral("rx %1").arg(fields));
    if (fault.is_fault()) {
        violation(fault.kind, fault.text);
        return;
    }
    // Comes before the silent and no-reply options, so a device that answers nothing can still
    // hang up on a command.
    if (opt.hangup_on.contains(f.cmd)) {
        hang_up(QStringLiteral("on 0x%1").arg(hex2(f.cmd)), QStringLiteral("on=%1").arg(hex2(f.cmd)));
        return;
    }
    switch (f.cmd) {
    case cmd_dev_info:
    case cmd_ver_info:
        answer_query(f);
        break;
    case cmd_chip:
        if (!refuses(f.cmd))
            reply(f.cmd, cmd_chip, QByteArray(1, char(chip_type)), f.wire_size, QString());
        break;
    case cmd_announce:
        take_announcement(f);
        break;
    case cmd_data:
        if (!announced) {
            violation(QStringLiteral("order"), QStringLiteral("data packet (0xa3) before any file announcement (0xa2)"));
            return;
        }
        // The texts give the byte on the wire and the full number side by side. After packet 256
        // they read: expected 1 (packet 257), or a resend of 255 or 0 (packets 255, 256).
        if (seq == 0) {
            const quint8 wire = quint8(f.payload[1]);
            QString want;
            if (high_seq >= total_packets)
                want = QStringLiteral("no further packet: all %1 announced packets have arrived").arg(total_packets);
            else if (last_seq == 0)
                want = QStringLiteral("expected packet 1");
            else
                want = QStringLiteral("expected %1 (packet %2), or a resend of %3 or %4 (packets %5, %6)")
                           .arg((last_seq + 1) & 0xFF).arg(last_seq + 1)
                           .arg((last_seq - 1) & 0xFF).arg(last_seq & 0xFF)
                           .arg(last_seq - 1).arg(last_seq);
            violation(QStringLiteral("number"),
                      QStringLiteral("packet number %1 does not fit the transfer of %2 (%3 packets, last received "
                                     "packet %4): %5")
                          .arg(QString::number(wire), QString::fromUtf8(file_name), QString::number(total_packets),
                               QString::number(last_seq), want));
            return;
        }
        take_data_packet(f, seq);
        break;
    default:
        break;
    }
}

// Logs the reason when it returns true, so call it once per frame and only where a reply would
// otherwise be sent. With both options set, silent is the reason logged.
bool SimDevice::refuses(quint8 cmd)
{
    if (opt.silent) {
        event(QStringLiteral("ignore"), QStringLiteral("cmd=%1 why=silent").arg(hex2(cmd)));
        return true;
    }
    if (opt.no_reply.contains(cmd)) {
        event(QStringLiteral("ignore"), QStringLiteral("cmd=%1 why=no-reply").arg(hex2(cmd)));
        return true;
    }
    return false;
}

void SimDevice::answer_query(const HostFrame &f)
{
    if (refuses(f.cmd))
        return;
    // Counts each command separately and starts again after a replug. With answer_after at 3 the
    // first two requests are ignored and the third and later ones answered; refused requests are
    // not counted.
    const int n = ++query_count[f.cmd];
    if (n < opt.answer_after) {
        event(QStringLiteral("ignore"), QStringLiteral("cmd=%1 why=answer-after count=%2").arg(hex2(f.cmd)).arg(n));
        return;
    }
    // Three fixed-width fields, 52 bytes in all, so the reader finds each at a fixed offset
    // whatever the length of its text.
    const QByteArray dev_info = zero_padded(opt.model, 16) + zero_padded(opt.flash_version, 16)
                                + zero_padded(opt.serial, 20);
    const QByteArray ver_info = zero_padded(this->ver_info, ver_info_size);
    bool as_dev_info = f.cmd == cmd_dev_info;
    // Code and payload are swapped together: the reply is a well-formed frame that answers the
    // other question.
    if (opt.reply_wrong_code)
        as_dev_info = !as_dev_info;
    if (as_dev_info)
        reply(f.cmd, cmd_dev_info, dev_info, f.wire_size, QString());
    else
        reply(f.cmd, cmd_ver_info, ver_info, f.wire_size, QString());
}

void SimDevice::take_announcement(const HostFrame &f)
{
    Announcement a;
    FrameFault why;
    if (!parse_announcement(f.payload, a, why))
        return; // already reported by the frame check
    // A transfer cut off by a new announcement is logged with its progress. Announcing the same
    // file again counts as well, and its packets start over at 1.
    if (announced && high_seq < total_packets)
        event(QStringLiteral("abandon"), QStringLiteral("name=%1 got=%2 of=%3")
                                             .arg(EventLog::value(QString::fromUtf8(file_name)),
                                                  QString::number(high_seq), QString::number(total_packets)));
    announced = true;
    file_name = a.name;
    file_size = a.size;
    // Rounds up: one byte more than a full packet gives 2 packets, and size 0 gives none. The sum
    // is made in 64 bits so that a size near the 32-bit limit does not wrap.
    total_packets = int((qint64(a.size) + packet_data_size - 1) / packet_data_size);
    file_data = QByteArray(total_packets * packet_data_size, char(0xFF));
    last_seq = 0;
    high_seq = 0;
    event(QStringLiteral("announce"), QStringLiteral("name=%1 size=%2")
                                          .arg(EventLog::value(QString::fromUtf8(a.name)), QString::number(a.size)));
    trace(QStringLiteral("announce %1, %2 bytes, %3 packets")
              .arg(QString::fromUtf8(a.name), QString::number(a.size), QString::number(total_packets)));
    // An empty file has no data packet that could trigger the write, so it is stored here, before
    // the reply goes out.
    if (file_size == 0)
        write_received_file();
    if (!refuses(f.cmd))
        reply(f.cmd, cmd_announce, QByteArray(1, char(chip_type)), f.wire_size, QString());
}

// The tool numbers packets 1, 2, 3, ... and sends the low 8 bits. After a
// missing acknowledgement it rewinds: the packet before the unacknowledged
// one again, then that one. So a packet may repeat one of the two last
// positions or be the next one; nothing else is in the tool's repertoire.
int SimDevice::sequence_for(quint8 wire) const
{
    // Three neighbouring numbers have different low bytes, so at most one matches. With last_seq
    // at 256, byte 1 gives 257, byte 0 gives 256 and byte 255 gives 255.
    const int candidates[3] = {last_seq + 1, last_seq, last_seq - 1};
    for (int s : candidates) {
        // Without the lower bound, byte 255 at the start of a transfer would match position -1.
        if (s < 1 || s > high_seq + 1 || s > total_packets)
            continue;
        if ((s & 0xFF) == wire)
            return s;
    }
    return 0;
}

void SimDevice::take_data_packet(const HostFrame &f, int seq)
{
    const quint8 wire = quint8(f.payload[1]);
    const QByteArray data = f.payload.mid(2);
    // A resent packet overwrites its own block. The data must be exactly one block long, since
    // replace would otherwise shift all blocks behind it.
    file_data.replace((seq - 1) * packet_data_size, packet_data_size, data);
    last_seq = seq;
    // last_seq steps back when the tool rewinds, while high_seq keeps the furthest packet reached,
    // which decides whether a transfer is complete.
    high_seq = qMax(high_seq, seq);
    // Numbers can advance by only one, so the last packet implies that all earlier ones arrived.
    // If it is resent, the file is written and judged again.
    if (seq == total_packets) {
        // Bytes of the file in this last packet. A file 10 bytes longer than one block has 2
        // packets; the second holds 10 real bytes and the rest must be padding.
        const int real = int(file_size - quint32(seq - 1) * packet_data_size);
        const QByteArray padding = data.mid(real);
        if (padding.count(char(0xFF)) != padding.size()) {
            const int bad = [&] {
                for (int i = 0; i < padding.size(); ++i)
                    if (quint8(padding[i]) != 0xFF)
                        return i;
                return 0;
            }();
            violation(QStringLiteral("padding"),
                      QStringLiteral("padding of the last packet %1 is not all 0xff: byte %2 after the file's end "
                                     "is 0x%3")
                          .arg(seq).arg(bad).arg(hex2(quint8(padding[bad]))));
        }
        // Stored before the hang-up and acknowledgement steps, so the file is on disk when the
        // tool hears of success, even if the line drops right here. Wrong padding does not prevent
        // it.
        write_received_file();
    }
    if (opt.hangup_after == seq) {
        hang_up(QStringLiteral("after packet %1").arg(seq), QStringLiteral("after=%1").arg(seq));
        return;
    }
    // The refusing and dropping options hold back only the acknowledgement; the data has already
    // been kept, as when a reply is lost on the way.
    if (refuses(f.cmd))
        return;
    const QString drop_fields = QStringLiteral("cmd=a3 num=%1 seq=%2").arg(wire).arg(seq);
    if (opt.drop_ack_always.contains(seq)) {
        event(QStringLiteral("drop"), drop_fields);
        trace(QStringLiteral("drop ack of packet %1").arg(seq));
        return;
    }
    // Works on full numbers, so packet 257 is not taken for packet 1. The set remembers the drop
    // until the next replug, so the resend is acknowledged.
    if (opt.drop_ack_once.contains(seq) && !dropped_once.contains(seq)) {
        dropped_once.insert(seq);
        event(QStringLiteral("drop"), drop_fields);
        trace(QStringLiteral("drop ack of packet %1 (once)").arg(seq));
        return;
    }
    reply(f.cmd, cmd_data, QByteArray(1, char(wire)), f.wire_size, QStringLiteral(" num=%1").arg(wire));
}

// Cuts the padding off and writes through QSaveFile, which puts the file in place only at commit,
// so a reader never meets a half-written one. On failure there is no verdict and no upgrade, but
// the caller still goes on to its reply.
void SimDevice::write_received_file()
{
    const QByteArray contents = file_data.left(int(file_size));
    const QString name = QString::fromUtf8(file_name);
    QDir().mkpath(out_dir);
    const QString path = QDir(out_dir).filePath(name);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size() || !out.commit()) {
        const QString text = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        std::fprintf(stderr, "box-sim[%d]: ERROR: %s\n", index, qPrintable(text));
        std::fflush(stderr);
        event(QStringLiteral("error"), QStringLiteral("text=%1").arg(EventLog::value(text)));
        return;
    }
    event(QStringLiteral("file"),
          QStringLiteral("path=%1 size=%2").arg(EventLog::value(path), QString::number(contents.size())));
    QString verdict;
    if (contents.startsWith("VUF")) {
        const PackageVerdict v = check_package(contents);
        verdict = v.summary();
        if (v.valid) {
            event(QStringLiteral("verdict"), QStringLiteral("ok items=%1").arg(v.items.size()));
            // The flag stops a resent last packet, which brings a second valid verdict, from
            // starting a second restart.
            if (opt.apply_ms >= 0 && !applying) {
                applying = true;
                QTimer::singleShot(opt.apply_ms, Qt::PreciseTimer, this, &SimDevice::apply_package);
            }
        }
        else
            event(QStringLiteral("verdict"), QStringLiteral("bad reason=%1").arg(EventLog::value(v.reason)));
    } else {
        verdict = QStringLiteral("raw file (not a package)");
        event(QStringLiteral("verdict"), QStringLiteral("raw"));
    }
    say(QStringLiteral("received %1 %2 bytes: %3").arg(name, QString::number(contents.size()), verdict));
}

QByteArray SimDevice::noise_bytes(int count)
{
    // Bytes the tool must skip; never 0xBB, which would start a frame.
    QByteArray noise(count, '\0');
    for (int i = 0; i < count; ++i) {
        noise_state = noise_state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of this kind of generator repeat after short
        // cycles.
        const quint8 b = quint8(noise_state >> 24);
        noise[i] = char(b == device_start ? 0x5B : b);
    }
    return noise;
}

// Builds the frame, damages or prefixes it as the options ask, works out when it is due and queues
// it. Bad checksums are chosen by the request's code, which differs from the reply's code when
// wrong answers are switched on.
void SimDevice::reply(quint8 request, quint8 code, const QByteArray &payload, int request_wire_size,
                      const QString &extra)
{
    QByteArray frame = build_device_frame(code, payload);
    if (opt.bad_checksum.contains(request) && !bad_checksum_sent.contains(request)) {
        bad_checksum_sent.insert(request);
        // XOR with a nonzero value always changes the byte, so the damage can never yield the
        // right checksum by chance.
        frame[frame.size() - 1] = char(quint8(frame.back()) ^ 0x5A);
    }
    if (opt.noise) {
        noise_state = noise_state * 1664525u + 1013904223u;
        // Puts 1 to 4 bytes in front: a top byte of 7 leaves remainder 3 and gives 4.
        frame.prepend(noise_bytes(1 + int((noise_state >> 24) % 4)));
    }
    if (opt.noise_burst > 0 && !noise_burst_sent) {
        noise_burst_sent = true;
        frame.prepend(noise_bytes(opt.noise_burst));
    }
    const qint64 now = clock.nsecsElapsed();
    qint64 due = now + qint64(opt.delay_ms) * 1000000;
    if (code == cmd_data)
        due += qint64(opt.ack_delay_ms) * 1000000;
    if (opt.wire_time) {
        // The request must first cross the line, then the reply waits for earlier replies and
        // takes its own time, noise included. A 10-byte request and a 20-byte reply on an idle
        // line take 30 * 86805 ns, about 2.6 ms.
        due = qMax(due + request_wire_size * byte_wire_ns, line_free_ns) + frame.size() * byte_wire_ns;
        line_free_ns = due;
    }
    // Replies leave in the order they were queued, and deliver_due looks only at the head. A quick
    // reply behind a delayed acknowledgement therefore waits for it.
    if (!queue.isEmpty())
        due = qMax(due, queue.last().due_ns);
    const QString fields = QStringLiteral("cmd=%1 len=%2%3").arg(hex2(code)).arg(payload.size()).arg(extra);
    queue.append(Pending{due, frame, code, fields});
    deliver_due();
}

void SimDevice::deliver_due()
{
    const qint64 now = clock.nsecsElapsed();
    while (!queue.isEmpty() && queue.first().due_ns <= now) {
        const Pending p = queue.takeFirst();
        watch_port_users();
        // Without an inotify descriptor the count says nothing, so replies are sent regardless.
        if (watch_fd >= 0 && port_users == 0) {
            // Nobody has the port open: a real line would lose these bytes.
            event(QStringLiteral("unheard"), p.fields);
            trace(QStringLiteral("unheard %1 (port closed)").arg(p.fields));
            continue;
        }
        write_out(p.bytes);
        event(QStringLiteral("tx"), p.fields);
        trace(QStringLiteral("tx %1").arg(p.fields));
    }
    if (!queue.isEmpty()) {
        const qint64 wait_ns = queue.first().due_ns - now;
        // Rounds up to whole milliseconds: 2604150 ns becomes 3 ms. Rounding down would wake the
        // timer before the reply is due.
        deliver_timer.start(int((wait_ns + 999999) / 1000000));
    }
}

// New bytes go behind any left over from an earlier full pty, so frames never overtake each other.
void SimDevice::write_out(const QByteArray &bytes)
{
    if (master_fd < 0)
        return;
    out_buffer.append(bytes);
    on_writable();
}

// A write may take only part of the buffer, so just the accepted bytes are removed. The notifier
// then stays enabled exactly as long as something is left.
void SimDevice::on_writable()
{
    while (!out_buffer.isEmpty()) {
        const ssize_t n = ::write(master_fd, out_buffer.constData(), size_t(out_buffer.size()));
        if (n > 0) {
            out_buffer.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // full: wait until the pty takes more
    }
    write_notifier->setEnabled(!out_buffer.isEmpty());
}

// Reports a breach of protocol and counts it, whether or not verbose is set. It changes no
// transfer state, so callers decide whether to go on.
void SimDevice::violation(const QString &kind, const QString &text)
{
    ++violations;
    std::fprintf(stderr, "box-sim[%d]: VIOLATION: %s\n", index, qPrintable(text));
    std::fflush(stderr);
    event(QStringLiteral("violation"),
          QStringLiteral("kind=%1 text=%2").arg(kind, EventLog::value(text)));
}

void SimDevice::event(const QString &name, const QString &fields)
{
    if (events)
        events->write(index, name, fields);
}

void SimDevice::say(const QString &line)
{
    // Output to a pipe is held back in blocks, so the flush is what lets a waiting script see the
    // line at once.
    std::fprintf(stdout, "box-sim[%d]: %s\n", index, qPrintable(line));
    std::fflush(stdout);
}

void SimDevice::trace(const QString &line)
{
    if (!verbose)
        return;
    std::fprintf(stderr, "box-sim[%d]: %s\n", index, qPrintable(line));
    std::fflush(stderr);
}

// Logs first and closes last. No return is scheduled here, unlike after an applied package; only a
// later plug option brings the device back.
void SimDevice::hang_up(const QString &why, const QString &fields)
{
    say(QStringLiteral("hanging up %1 %2").arg(slave_name, why));
    event(QStringLiteral("hangup"), fields);
    close_line();
}

// May be called again on a line that is already closed, as the destructor does after a pull-out:
// every step tests or resets its own handle. Notifiers are disabled before their descriptors are
// closed, since the system may give the same number to another file.
void SimDevice::close_line()
{
    // The link goes first: a tool that looks for the device after the hang-up
    // must not find it any more.
    remove_link();
    // We may be inside a notifier's own signal: let the loop delete them.
    for (QSocketNotifier **notifier : {&watch_notifier, &read_notifier, &write_notifier}) {
        if (*notifier == nullptr)
            continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    if (watch_fd >= 0)
        ::close(watch_fd);
    watch_fd = -1;
    // Replies not yet sent die with the line; left in place, they would fall due after it is gone.
    queue.clear();
    deliver_timer.stop();
    quiet_timer.stop();
    out_buffer.clear();
    // Closing the master is what the tool notices: the kernel hangs up the slave side it has open.
    if (master_fd >= 0)
        ::close(master_fd);
    master_fd = -1;
    if (slave_fd >= 0)
        ::close(slave_fd);
    slave_fd = -1;
}
