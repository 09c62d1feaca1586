/*
 * Sends a firmware package to a device over a serial port, built from a configuration or taken as
 * a file the caller names. Both entry points reset result and end in transfer(), which loads the
 * file into memory, shakes hands in two phases and then sends numbered packets, each waiting for
 * its acknowledgement. The steps share result, file_packets and upg_total_size, so loading must
 * come before the announcement and the announcement before the data. Each step returns burn_ok or
 * a code that fail() has already recorded, and the first failure ends the job. Cancelling goes
 * through the codec, whose waits then return Cancelled.
 */
#include "deviceupgrade.h"

#include "log.h"
#include "package/packagecache.h"
#include "process/communication.h"
#include "device/timeouts.h"
#include "device/wire.h"
#include "utilities/configs.h"
#include "text/qtcompat.h"
#include "uart/uart.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
// Only marked for translation here; send_packets() translates it when it runs, once before its
// loop.
const char *const progress_status = QT_TRANSLATE_NOOP("DeviceUpgrade", "烧录进度");

// Progress-tracking state of one data phase; starts afresh with every transfer.
struct TransferCounters
{
    // Number of the next packet to send, counted from 1, so the one just sent is packet - 1 and
    // its data is at index packet - 2 once the number has moved on.
    qint32 packet = 1;
    // File bytes only, without the fill of a short last packet, so that it meets upg_total_size
    // exactly and ends the send loop.
    quint32 bytes_sent = 0;
    qint32 progress = 0;
    // Rewinds still allowed. A timeout at 0 ends the job; a long enough run of acknowledgements
    // fills it up again.
    qint32 resend_credit = timeouts::ack_rewinds;
    // Acknowledgements since the last rewind, or since the start.
    qint32 ack_count = 0;
};

// Counts the next packet as sent: its bytes and the per-mille progress.
void count_sent(TransferCounters &c, const QList<QByteArray> &packets, quint32 total)
{
    // Must run before packet is advanced. With pieces of 1024 bytes and a total of 2500, the three
    // packets count 1024, 2048 and 2500 bytes, which gives 409, 819 and 1000 per mille. The send
    // loop runs only while bytes_sent is below total, so total is not 0 here.
    c.bytes_sent += quint32(packets.value(c.packet - 1).size());
    c.progress = qint32(double(c.bytes_sent) / double(total) * 1000.0);
    if (c.progress > 999)
        c.progress = 1000;
}

// After an unacknowledged packet: go back two packets (it and the one before
// it), but never before the first: then only the first is sent again.
void rewind(TransferCounters &c, const QList<QByteArray> &packets)
{
    // packet has already moved past the unacknowledged one. If packet 5 got no answer, packet is 6
    // and falls to 4, so 4 and 5 are sent again; if packet 1 got none, packet is 2 and falls to 1.
    const int back = c.packet - 1 >= 2 ? 2 : 1;
    for (int i = 0; i < back; ++i) {
        --c.packet;
        // The sizes come off again in step with the packet number. Without this a timeout on the
        // last packet would leave bytes_sent at the total, and the loop would end as if the packet
        // had arrived.
        c.bytes_sent -= quint32(packets.value(c.packet - 1).size());
    }
    // A new run of acknowledgements is needed before the credit is restored.
    c.ack_count = 0;
}

QString frame_text(const FrameData &frame)
{
    return QString::fromLatin1(frame.payload.toHex());
}

QDeadlineTimer deadline_in(int msec)
{
    // Qt's default coarse timer may be off by about five percent; these waits ask for millisecond
    // accuracy.
    return QDeadlineTimer(msec, Qt::PreciseTimer);
}
} // namespace

DeviceUpgrade::DeviceUpgrade(const QString &display_entry, const QString &config_path,
                             Configs *configs, QObject *parent)
    : DeviceUpgrade(FoundDevice::from_entry(display_entry), config_path, configs, parent)
{
}

DeviceUpgrade::DeviceUpgrade(const FoundDevice &device, const QString &config_path,
                             Configs *configs, QObject *parent)
    : QObject(parent), config_file(config_path), configs(configs),
      upgrade_mode(QStringLiteral("OLD"))
{
    // Without a port neither the port object, the codec nor the settings are made. The object
    // stays usable, because the entry points test these pointers and report a failure.
    if (device.port.isEmpty()) {
        LOG << " error comf port info is null or empty";
        return;
    }

    uart = new Uart(device.port, 115200, 8, QStringLiteral("N"), 1, this);
    communication = new Communication(uart, this);
    device_model = device.model;
    result.port = device.port;

    // The folder that holds the configuration file, as an absolute path, so it does not depend on
    // the current directory later.
    upg_dir = QFileInfo(config_path).absolutePath();
    LOG_BARE << "path = " << upg_dir;
    upg_settings = new QSettings(config_path, QSettings::IniFormat, this);
    // Bundles may name folders outside ASCII.
    qtcompat::read_ini_as_utf8(*upg_settings);
}

DeviceUpgrade::~DeviceUpgrade() = default;

bool DeviceUpgrade::is_port_open() const
{
    return uart != nullptr && uart->is_open();
}

void DeviceUpgrade::cancel()
{
    // The codec is made once in the constructor and lives as long as the job.
    if (communication != nullptr)
        communication->cancel();
}

QString DeviceUpgrade::port_name() const
{
    return uart != nullptr ? uart->port_name() : QString();
}

int DeviceUpgrade::fail(int code, const char *reason, const Phrase &detail)
{
    // Fills in only code, reason and detail; the port, mode, package path and size already
    // gathered stay for the report. Returning the code lets a caller record the failure and leave
    // in one statement.
    result.code = code;
    result.reason = QString::fromLatin1(reason);
    result.set_detail(detail);
    LOG_BARE << "job on" << port_name() << "ends with" << code << ":" << result.detail;
    return code;
}

int DeviceUpgrade::start_device_upgrade()
{
    result = JobResult();
    result.port = port_name();
    // The configuration may have gone since it was chosen: refuse before
    // a single frame goes to the device.
    QFile config(config_file);
    // Opened only to prove that it can be read, since QSettings reports no error from its
    // constructor. The null test comes first: there are no settings when the device had no port.
    if (upg_settings == nullptr || !config.open(QIODevice::ReadOnly)) {
        LOG << "upgrade file open error!";
        return fail(burn_config_error, burn_reason::config_unreadable,
                    upg_settings == nullptr
                        ? phrase(QT_TR_NOOP("升级配置“%1”无法读取"), {config_file})
                        : phrase(QT_TR_NOOP("升级配置“%1”无法读取：%2"),
                                 {config_file, config.errorString()}));
    }
    if (uart == nullptr || communication == nullptr)
        return fail(burn_port_closed, burn_reason::no_device, phrase(QT_TR_NOOP("未选择设备")));

    LOG_BARE << (check_device_version(device_model) ? "true" : "false");
    const bool queried = decide_upgrade_mode();
    // Copied only after a successful query, so an empty unit_versions means that the versions are
    // not known.
    if (queried)
        result.unit_versions = QByteArray(reinterpret_cast<const char *>(ver_info),
                                          VerInfo::size);
    result.mode = upgrade_mode;
    if (communication->is_cancelled())
        return fail(burn_cancelled, burn_reason::cancelled,
                    phrase(QT_TR_NOOP("在 %1 上查询各单元版本时已取消"), {port_name()}));
    // Compares before any package is built. A case found current ends with burn_current, which is
    // neither burn_ok nor recorded through fail(), and no package is sent.
    if (skip_current) {
        const CurrentCheck check = check_current(result.unit_versions, bundle_versions());
        if (check.current()) {
            LOG << "case on" << port_name() << "is up to date, not burned:" << check.versions_text();
            result.code = burn_current;
            result.reason = QString::fromLatin1(burn_reason::current);
            result.set_detail(check.versions_text());
            return burn_current;
        }
        LOG << "case on" << port_name() << "is not up to date:" << check.log_reason();
    }
    const QStringList words = build_pack_words();
    const QString command = words.join(QLatin1Char(' '));
    LOG_BARE << "upgrade cmd = " << command;
    // Gives a package with either a path or an error. The error travels inside the package, so the
    // check below works the same whether the package came from the cache or was built here.
    auto build = [&]() {
        PackageCache::Package package;
        if (make_upgrade_package(words))
            package.path = packer.get_output_path();
        else
            package.error = phrase(QT_TR_NOOP("“%2”的 %1 升级包：%3"),
                                   {upgrade_mode, config_file, pack_error});
        return package;
    };
    // The joined command is the cache key: jobs sharing a cache share a package only if their pack
    // words are the same. Without a cache the job builds its own.
    const PackageCache::Package package =
        package_cache != nullptr ? package_cache->obtain(command, build) : build();
    if (package.path.isEmpty())
        return fail(burn_pack_error, burn_reason::pack_failed, package.error);
    return transfer(package.path);
}

int DeviceUpgrade::send_data_to_box(const QString &path)
{
    // Needs no configuration and asks for no versions: the file goes out as it is, so
    // unit_versions stays empty and mode tells the two kinds of burn apart.
    result = JobResult();
    result.port = port_name();
    result.mode = QStringLiteral("DIRECT");
    return transfer(path);
}

bool DeviceUpgrade::load_file_packets(const QString &path)
{
    if (path.isEmpty()) {
        LOG_BARE << "filename error " << path;
        return false;
    }
    file_packets.clear();
    file_sha256.clear();
    upg_total_size = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_BARE << "file open error " << path << file.errorString();
        return false;
    }
    // One read of the file is what gets announced, counted and sent; a file
    // that changes meanwhile cannot make the three disagree.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Kept in 64 bits so that the sum cannot wrap before it is compared with the limit.
    qint64 total = 0;
    for (;;) {
        const QByteArray piece = file.read(wire::packet_data_size);
        if (piece.isEmpty()) {
            // An empty read means either the end of the file or an error; only error() tells them
            // apart. Without this test a file that broke off halfway would be sent as if it were
            // whole.
            if (file.error() != QFileDevice::NoError) {
                LOG_BARE << "file read error " << path << file.errorString();
                file_packets.clear();
                return false;
            }
            break;
        }
        total += piece.size();
        // Past the announcement's limit: stop reading, the caller refuses it.
        if (total > wire::max_announced_size) {
            // True here does not mean that the file is loaded: packets and hash are empty, and
            // only the size above the limit tells the caller to refuse it. Clamping keeps a huge
            // size from wrapping to a small one that would pass.
            upg_total_size = quint32(qMin<qint64>(total, 0xFFFFFFFF));
            file_packets.clear();
            return true;
        }
        hash.addData(piece);
        file_packets << piece;
    }
    upg_total_size = quint32(total);
    file_sha256 = hash.result();
    return true;
}

void DeviceUpgrade::send_chip_type()
{
    FrameData frame;
    frame.cmd = wire::cmd_chip;
    frame.len = 1;
    frame.payload = QByteArray(1, char(wire::chip_type));
    communication->send_frame(frame);
}

void DeviceUpgrade::send_file_info(const QString &path)
{
    // The size is the loaded one, never the file's size now.
    const qint64 size = upg_total_size;
    LOG_BARE << "file szie =" << size;

    QByteArray payload;
    payload.append(char(wire::chip_type));
    payload.append(QFileInfo(path).fileName().toUtf8());
    payload.append('\0');
    payload.append('\0');
    // The size goes out in three bytes, highest first: 100000 is 0x0186A0 and is sent as 01 86 A0.
    // load_for_transfer() has refused larger sizes by then.
    payload.append(char((size >> 16) & 0xFF));
    payload.append(char((size >> 8) & 0xFF));
    payload.append(char(size & 0xFF));

    FrameData frame;
    frame.cmd = wire::cmd_announce;
    // The length has one byte and the payload is the name plus 6 bytes, so "a.bin" gives 11. The
    // check of the name's length in load_for_transfer() has to come first, or a long name would be
    // cut off in this field.
    frame.len = quint8(payload.size());
    frame.payload = payload;
    communication->send_frame(frame);
    LOG_BARE << "send size data = " << payload.toHex();
}

Communication::Wait DeviceUpgrade::handshake(quint8 reply, const std::function<void()> &send,
                                             QDeadlineTimer &resend, int &sends)
{
    // Limits the whole phase, however often the request is repeated. resend belongs to the caller
    // and is not restarted by the first send, so in the second phase the first repeat may follow
    // sooner than a full interval.
    const QDeadlineTimer phase = deadline_in(timeouts::handshake_msec);
    send();
    sends = 1;
    for (;;) {
        // Wakes at whichever deadline comes first. Frames with another command are dropped without
        // sending again and without moving either deadline.
        const Communication::Wait wait = communication->next_frame(qMin(resend, phase));
        if (wait == Communication::Wait::Frame && communication->get_frame().cmd != reply)
            continue;
        if (wait != Communication::Wait::TimedOut)
            return wait;
        // A timeout is final only when the phase is over or the port has closed; otherwise just
        // the resend interval ran out. Without the port test the loop would go on sending to a
        // closed port until the phase ended.
        if (phase.hasExpired() || !uart->is_open())
            return wait;
        send();
        ++sends;
        resend = deadline_in(timeouts::handshake_resend_msec);
    }
}

int DeviceUpgrade::transfer(const QString &path)
{
    const int loaded = load_for_transfer(path);
    if (loaded != burn_ok)
        return loaded;
    const int shaken = transfer_handshake(path);
    if (shaken != burn_ok)
        return shaken;
    return send_packets();
}

int DeviceUpgrade::load_for_transfer(const QString &path)
{
    if (path.isEmpty())
        return fail(burn_file_error, burn_reason::file_unusable,
                    phrase(QT_TR_NOOP("没有要发送的文件")));
    if (communication == nullptr)
        return fail(burn_port_closed, burn_reason::no_device, phrase(QT_TR_NOOP("未选择设备")));
    // Recorded before the checks below, so a refused job still reports which file it was about.
    result.package_path = path;
    if (!uart->is_open())
        return fail(burn_port_closed, burn_reason::port_not_open,
                    phrase(QT_TR_NOOP("串口 %1 未打开：%2"), {uart->port_name(), uart->open_error()}));

    // Refuse what cannot be announced or read before anything goes on the wire.
    const QFileInfo info(path);
    // Counted in UTF-8 bytes, as it is sent, not in characters: "升级.bin" has 6 characters but 10
    // bytes.
    const int name_bytes = info.fileName().toUtf8().size();
    if (!wire::name_fits_announcement(name_bytes)) {
        LOG_BARE << "file name cannot be announced, bytes =" << name_bytes << path;
        return fail(burn_file_error, burn_reason::file_unusable,
                    phrase(QT_TR_NOOP("“%1”的文件名按 UTF-8 为 %2 字节；通告只能携带 1 到 %3 字节，且不能是 %4 字节"),
                           {path, name_bytes, wire::max_announced_name_bytes,
                            wire::escaped_announced_name_bytes}));
    }
    // Also refuses a path that does not exist, since isFile() is false for it.
    if (!info.isFile())
        return fail(burn_file_error, burn_reason::file_unusable,
                    phrase(QT_TR_NOOP("“%1”不是文件"), {path}));
    if (!load_file_packets(path))
        return fail(burn_file_error, burn_reason::file_unusable,
                    phrase(QT_TR_NOOP("“%1”无法读取"), {path}));
    // load_file_packets() returns true for an oversized file, so this test must follow it
    // directly.
    if (upg_total_size > wire::max_announced_size) {
        LOG_BARE << "file missing or too large to announce:" << path << "size =" << upg_total_size;
        return fail(burn_file_error, burn_reason::file_unusable,
                    phrase(QT_TR_NOOP("“%1”超过 %2 字节，即通告能携带的最大值"),
                           {path, qint64(wire::max_announced_size)}));
    }
    result.package_size = upg_total_size;
    return burn_ok;
}

int DeviceUpgrade::cancelled_at(const Phrase &detail)
{
    LOG << "burn on" << port_name() << "cancelled:" << detail.text();
    return fail(burn_cancelled, burn_reason::cancelled, detail);
}

const char *DeviceUpgrade::silent_or_hung_up(const char *silent) const
{
    // Asked when a wait has run out: a closed port ends the wait too, and must not be reported as
    // a silent device.
    return uart->is_open() ? silent : burn_reason::hung_up;
}

Phrase DeviceUpgrade::closed_note() const
{
    // The empty phrase fills the last placeholder of the handshake messages while the port is
    // still open.
    return uart->is_open() ? Phrase() : phrase(QT_TR_NOOP("；串口已断开"));
}

int DeviceUpgrade::transfer_handshake(const QString &path)
{
    const QString port = port_name();

    // Phase 1: chip type, repeated at the old polling cadence until answered.
    communication->read_data(true);
    // Set once for both phases; handshake() renews it after each repeat.
    QDeadlineTimer resend = deadline_in(timeouts::handshake_resend_msec);
    int sends = 0;
    Communication::Wait wait =
        handshake(wire::cmd_chip, [this]() { send_chip_type(); }, resend, sends);
    if (wait == Communication::Wait::Cancelled)
        return cancelled_at(phrase(QT_TR_NOOP("在 %1 上发送芯片类型时已取消"), {port}));
    if (wait == Communication::Wait::TimedOut) {
        const FrameData frame = communication->get_frame();
        LOG << "get send chip error!" << frame_text(frame) << " len=" << frame.len
            << " cmd = " << frame.cmd << " fifo= " << log_hex(communication->get_rx_buffer());
        return fail(burn_chip_type_error, silent_or_hung_up(burn_reason::chip_no_reply),
                    phrase(QT_TR_NOOP("%1 上 %2 毫秒内芯片类型（0xA1）无应答，已发送 %3 次%4"),
                           {port, timeouts::handshake_msec, sends, closed_note()}));
    }
    LOG << "get send chip ok cmd = " << communication->get_frame().cmd;

    // Phase 2: file name and size. The resend cadence carries on from phase 1.
    wait = handshake(wire::cmd_announce, [&]() { send_file_info(path); }, resend, sends);
    if (wait == Communication::Wait::Cancelled)
        return cancelled_at(phrase(QT_TR_NOOP("在 %1 上通告文件名和大小时已取消"), {port}));
    if (wait == Communication::Wait::TimedOut) {
        const FrameData frame = communication->get_frame();
        LOG << "send file name size error!" << frame_text(frame) << " len=" << frame.len
            << " cmd = " << frame.cmd << " fifo= " << log_hex(communication->get_rx_buffer());
        return fail(burn_file_info_error, silent_or_hung_up(burn_reason::announce_no_reply),
                    phrase(QT_TR_NOOP("%3 上 %4 毫秒内 %1（%2 字节）的通告（0xA2）无应答，已发送 %5 次%6"),
                           {QFileInfo(path).fileName(), qint64(upg_total_size), port,
                            timeouts::handshake_msec, sends, closed_note()}));
    }
    LOG << "send file name size ok cmd = " << communication->get_frame().cmd;
    return burn_ok;
}

void DeviceUpgrade::send_packet(int number)
{
    QByteArray packet = file_packets.value(number - 1);
    // The device gets full-sized packets, so a short last piece is filled up. The fill is not part
    // of bytes_sent or of the SHA-256.
    if (packet.size() < wire::packet_data_size) {
        LOG_BARE << "not enough 1024 size = " << packet.size();
        packet.append(QByteArray(wire::packet_data_size - packet.size(), wire::packet_fill));
    }
    FrameData frame;
    frame.cmd = wire::cmd_data;
    frame.len = wire::len_escape;
    frame.payload.reserve(wire::host_escape_payload);
    frame.payload.append(char(wire::chip_type));
    // Only the low byte is sent, so the number wraps: packet 255 goes out as 255, 256 as 0 and 257
    // as 1.
    frame.payload.append(char(number & 0xFF));
    frame.payload.append(packet);
    communication->send_frame(frame);
}

DeviceUpgrade::Ack DeviceUpgrade::wait_for_ack(const QDeadlineTimer &deadline)
{
    // The deadline stays the same through the loop, so unrelated frames cannot lengthen the wait.
    for (;;) {
        switch (communication->next_frame(deadline)) {
        case Communication::Wait::Cancelled:
            return Ack::Cancelled;
        case Communication::Wait::Frame:
            // Other replies are not the acknowledgement; it may still come.
            if (communication->get_frame().cmd == wire::cmd_data)
                return Ack::Received;
            continue;
        case Communication::Wait::TimedOut:
            // A closed port ends the wait early: that is no late device.
            return uart->is_open() ? Ack::TimedOut : Ack::HungUp;
        }
    }
}

int DeviceUpgrade::send_packets()
{
    // Numbered packets, each acknowledged before the next.
    result.package_sha256 = file_sha256;
    const int packet_count = file_packets.size();
    const QString port = port_name();
    const QString status = QCoreApplication::translate("DeviceUpgrade", progress_status);
    auto of = [this, packet_count](int packet) {
        return phrase(QT_TR_NOOP("第 %1/%2 包"), {packet, packet_count});
    };
    auto give_up = [&](const TransferCounters &c) {
        LOG_BARE << "send faild! send size=" << c.bytes_sent << " upg_total_size=" << upg_total_size
                 << "progress = " << c.progress << "/1000";
    };
    TransferCounters c;
    // Covers the first packet. Each later one gets a new deadline at the end of the loop, just
    // before it is sent.
    QDeadlineTimer ack_deadline = deadline_in(timeouts::ack_msec);
    while (c.bytes_sent < upg_total_size) {
        if (communication->is_cancelled())
            return cancelled_at(phrase(QT_TR_NOOP("在 %1 上发送%2之前已取消"), {port, of(c.packet)}));
        if (!uart->is_open()) {
            give_up(c);
            return fail(burn_ack_timeout, burn_reason::hung_up,
                        phrase(QT_TR_NOOP("发送%2之前串口 %1 已断开"), {port, of(c.packet)}));
        }
        // Counted before sending, so progress shows packets sent, not acknowledged, and may fall
        // back after a rewind.
        count_sent(c, file_packets, upg_total_size);
        emit burn_progress(status, c.progress);
        send_packet(c.packet);
        ++c.packet;

        // Messages must name the packet just sent, while packet already points to the next.
        const int sent = c.packet - 1;
        switch (wait_for_ack(ack_deadline)) {
        case Ack::Cancelled:
            return cancelled_at(phrase(QT_TR_NOOP("在 %1 上等待%2的确认时已取消"), {port, of(sent)}));
        case Ack::HungUp:
            give_up(c);
            return fail(burn_ack_timeout, burn_reason::hung_up,
                        phrase(QT_TR_NOOP("等待%2的确认时串口 %1 已断开"), {port, of(sent)}));
        case Ack::TimedOut:
            // With credit left, the rewind lowers bytes_sent, so the loop goes on even if the last
            // packet was the one without an answer.
            if (c.resend_credit == 0) {
                give_up(c);
                // The port is still open: the case is there, it only stayed silent.
                return fail(burn_ack_timeout, burn_reason::ack_timeout,
                            phrase(QT_TR_NOOP("%2 上 %3 秒内未收到%1的确认（已重发一次）"),
                                   {of(sent), port, timeouts::ack_msec / 1000}));
            }
            LOG << "resend send cnt=" << c.packet << " send size = " << c.bytes_sent;
            --c.resend_credit;
            rewind(c, file_packets);
            break; // the rewind counts as an acknowledgement
        case Ack::Received:
            break;
        }

        // A rewind sets the count to 0 and this line makes it 1. If the threshold were 3, the
        // third acknowledgement after the rewind would make it 4 and restore the credit. After
        // that each further one restores it again, until the next rewind.
        ++c.ack_count;
        if (c.ack_count > timeouts::acks_to_restore_rewind)
            c.resend_credit = timeouts::ack_rewinds;
        ack_deadline = deadline_in(timeouts::ack_msec);
        LOG_CONSOLE << "send a pack, send packet count=" << c.packet << "progres = " << c.progress
                    << "%";
    }

    LOG_BARE << "send size=" << c.bytes_sent << " upg_total_size=" << upg_total_size;
    LOG_BARE << "finish send";
    result.code = burn_ok;
    result.reason.clear();
    result.set_detail(Phrase());
    return burn_ok;
}
