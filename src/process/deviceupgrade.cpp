#include "deviceupgrade.h"

#include "log.h"
#include "process/burnresult.h"
#include "process/communication.h"
#include "utilities/configs.h"
#include "utilities/uart.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
constexpr quint8 chip_type = 0x35;
constexpr quint8 cmd_chip_type = 0xA1;
constexpr quint8 cmd_file_info = 0xA2;
constexpr quint8 cmd_data = 0xA3;

constexpr int packet_size = 1024;
constexpr char packet_fill = char(0xFF);

// Handshakes: the whole wait, one poll, and how many polls before a resend.
constexpr int handshake_time_out_msec = 2000;
constexpr int handshake_poll_msec = 5;
constexpr int handshake_polls_per_send = 80;
// Data phase: each packet must be acknowledged this soon after the previous one.
constexpr int ack_time_out_msec = 4000;
constexpr int ack_poll_msec = 20;
// Acknowledgements after a rewind that earn the rewind back.
constexpr int acks_to_restore_resend = 2;

// The announcement carries the size in 24 bits and its length byte must not
// be the 0xCC escape or exceed 255.
constexpr qint64 max_announced_size = (qint64(1) << 24) - 1;
constexpr int file_info_overhead = 6;
constexpr int max_name_bytes = 255 - file_info_overhead;

const QString progress_status = QStringLiteral("烧录进度");

// The display entry's separator between port name and model.
const QString entry_separator = QStringLiteral(" : ");

// Progress-tracking state of one data phase; starts afresh with every transfer.
struct TransferCounters
{
    qint32 packet = 1;
    quint32 bytes_sent = 0;
    qint32 progress = 0;
    qint32 resend_credit = 1;
    qint32 ack_count = 0;
};

QString frame_text(const FrameData &frame)
{
    return QString::fromLatin1(frame.payload.toHex());
}
} // namespace

DeviceUpgrade::DeviceUpgrade(const QString &display_entry, const QString &config_path,
                             QObject *parent)
    : QObject(parent), upgrade_mode(QStringLiteral("OLD"))
{
    const QStringList parts = display_entry.split(entry_separator);
    // An entry without " : " names no device; treat it like an empty one.
    if (display_entry.isEmpty() || parts.size() < 2) {
        LOG << " error comf port info is null or empty";
        return;
    }

    uart = new Uart(parts.at(0), 115200, 8, QStringLiteral("N"), 1, nullptr);
    communication = new Communication(uart, nullptr);
    device_model = parts.at(1);

    upg_dir = QFileInfo(config_path).absolutePath();
    LOG_BARE << "path = " << upg_dir;
    upg_settings = new QSettings(config_path, QSettings::IniFormat);
    // Bundles may name folders outside ASCII.
    upg_settings->setIniCodec("UTF-8");
    configs = Configs::get_instance();
}

DeviceUpgrade::~DeviceUpgrade()
{
    delete communication;
    delete upg_settings;
    delete uart;
}

bool DeviceUpgrade::is_port_open() const
{
    return uart != nullptr && uart->is_open();
}

int DeviceUpgrade::start_device_upgrade()
{
    if (upg_settings == nullptr) {
        LOG << "upgrade file open error!";
        return burn_config_error;
    }
    if (uart == nullptr || communication == nullptr)
        return burn_port_closed;

    LOG_BARE << (check_device_version(device_model) ? "true" : "false");
    decide_upgrade_mode();
    const QString command = build_pack_command();
    LOG_BARE << "upgrade cmd = " << command;
    if (!make_upgrade_package(command))
        return burn_pack_error;
    return send_data_to_box(packer.get_output_path());
}

bool DeviceUpgrade::load_file_packets(const QString &path)
{
    if (path.isEmpty()) {
        LOG_BARE << "filename error " << path;
        return false;
    }
    file_packets.clear();
    upg_total_size = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_BARE << "file open error " << path << file.errorString();
        return false;
    }
    upg_total_size = quint32(file.size());
    while (!file.atEnd()) {
        const QByteArray piece = file.read(packet_size);
        if (piece.isEmpty() && file.error() != QFileDevice::NoError) {
            LOG_BARE << "file read error " << path << file.errorString();
            file_packets.clear();
            return false;
        }
        file_packets << piece;
    }
    return true;
}

void DeviceUpgrade::send_chip_type()
{
    FrameData frame;
    frame.cmd = cmd_chip_type;
    frame.len = 1;
    frame.payload = QByteArray(1, char(chip_type));
    communication->send_frame(frame);
}

void DeviceUpgrade::send_file_info(const QString &path)
{
    const QFileInfo info(path);
    const qint64 size = info.size();
    upg_total_size = quint32(size);
    LOG_BARE << "file szie =" << size;

    QByteArray payload;
    payload.append(char(chip_type));
    payload.append(info.fileName().toUtf8());
    payload.append('\0');
    payload.append('\0');
    payload.append(char((size >> 16) & 0xFF));
    payload.append(char((size >> 8) & 0xFF));
    payload.append(char(size & 0xFF));

    FrameData frame;
    frame.cmd = cmd_file_info;
    frame.len = quint8(payload.size());
    frame.payload = payload;
    communication->send_frame(frame);
    LOG_BARE << "send size data = " << payload.toHex();
}

int DeviceUpgrade::send_data_to_box(const QString &path)
{
    if (path.isEmpty())
        return burn_file_error;
    if (communication == nullptr)
        return burn_port_closed;

    // Refuse what cannot be announced or read before anything goes on the wire.
    const QFileInfo info(path);
    const int name_bytes = info.fileName().toUtf8().size();
    if (name_bytes == 0 || name_bytes > max_name_bytes
        || name_bytes + file_info_overhead == Communication::full_packet_len) {
        LOG_BARE << "file name cannot be announced, bytes =" << name_bytes << path;
        return burn_file_error;
    }
    if (!info.isFile() || info.size() > max_announced_size) {
        LOG_BARE << "file missing or too large to announce:" << path << "size =" << info.size();
        return burn_file_error;
    }
    if (!load_file_packets(path))
        return burn_file_error;

    // Phase 1: chip type.
    time_out.set_time_out_msec(handshake_time_out_msec);
    communication->read_data(true);
    send_chip_type();
    int polls = 0;
    for (;;) {
        ++polls;
        Communication::delay_msec(handshake_poll_msec);
        if (communication->read_data(false) && communication->get_frame().cmd == cmd_chip_type)
            break;
        if (time_out.is_time_out()) {
            const FrameData frame = communication->get_frame();
            LOG << "get send chip error!" << frame_text(frame) << " len=" << frame.len
                << " cmd = " << frame.cmd << " fifo= " << communication->get_rx_buffer().toHex();
            return burn_chip_type_error;
        }
        if (polls == handshake_polls_per_send) {
            send_chip_type();
            polls = 0;
        }
    }
    LOG << "get send chip ok cmd = " << communication->get_frame().cmd;

    // Phase 2: file name and size. The poll count carries on from phase 1.
    time_out.set_time_out_msec(handshake_time_out_msec);
    send_file_info(path);
    for (;;) {
        if (polls == handshake_polls_per_send) {
            send_file_info(path);
            polls = 1;
        } else {
            ++polls;
        }
        Communication::delay_msec(handshake_poll_msec);
        if (communication->read_data(false) && communication->get_frame().cmd == cmd_file_info)
            break;
        if (time_out.is_time_out()) {
            const FrameData frame = communication->get_frame();
            LOG << "send file name size error!" << frame_text(frame) << " len=" << frame.len
                << " cmd = " << frame.cmd << " fifo= " << communication->get_rx_buffer().toHex();
            return burn_file_info_error;
        }
    }
    LOG << "send file name size ok cmd = " << communication->get_frame().cmd;

    // Phase 3: numbered packets, each acknowledged before the next.
    TransferCounters c;
    time_out.set_time_out_msec(ack_time_out_msec);
    while (c.bytes_sent < upg_total_size) {
        QByteArray packet = file_packets.value(c.packet - 1);
        c.bytes_sent += quint32(packet.size());
        if (packet.size() < packet_size) {
            LOG_BARE << "not enough 1024 size = " << packet.size();
            packet.append(QByteArray(packet_size - packet.size(), packet_fill));
        }
        c.progress = qint32(double(c.bytes_sent) / double(upg_total_size) * 1000.0);
        if (c.progress > 999)
            c.progress = 1000;
        emit burn_progress(progress_status, c.progress);

        FrameData frame;
        frame.cmd = cmd_data;
        frame.len = Communication::full_packet_len;
        frame.payload.reserve(Communication::host_full_payload);
        frame.payload.append(char(chip_type));
        frame.payload.append(char(c.packet & 0xFF));
        frame.payload.append(packet);
        communication->send_frame(frame);
        ++c.packet;

        for (;;) {
            if (communication->read_data(false) && communication->get_frame().cmd == cmd_data)
                break;
            Communication::delay_msec(ack_poll_msec);
            if (!time_out.is_time_out())
                continue;

            if (c.resend_credit == 0) {
                LOG_BARE << "send faild! send size=" << c.bytes_sent
                         << " upg_total_size=" << upg_total_size << "progress = " << c.progress
                         << "/1000";
                return burn_ack_timeout;
            }
            LOG << "resend send cnt=" << c.packet << " send size = " << c.bytes_sent;
            --c.resend_credit;
            // Go back two packets (the unacknowledged one and the one before it),
            // but never before the first: then only the first is sent again.
            const int back = c.packet - 1 >= 2 ? 2 : 1;
            for (int i = 0; i < back; ++i) {
                --c.packet;
                c.bytes_sent -= quint32(file_packets.value(c.packet - 1).size());
            }
            c.ack_count = 0;
            time_out.set_time_out_msec(ack_time_out_msec);
            break; // the rewind counts as an acknowledgement
        }

        ++c.ack_count;
        if (c.ack_count > acks_to_restore_resend)
            c.resend_credit = 1;
        time_out.set_time_out_msec(ack_time_out_msec);
        LOG_CONSOLE << "send a pack, send packet count=" << c.packet << "progres = " << c.progress
                    << "%";
    }

    LOG_BARE << "send size=" << c.bytes_sent << " upg_total_size=" << upg_total_size;
    LOG_BARE << "finish send";
    return burn_ok;
}
