#ifndef WIRE_H
#define WIRE_H

// The charging case's serial protocol as both ends see it: the tool and the
// simulator (sim/) include this one header, so the two cannot drift apart.
//
//   host:   AA DD cmd  len payload xor
//   device: BB DD code len payload xor      xor = XOR-8 over everything before it

#include <QtGlobal>

namespace wire {

constexpr quint8 host_start = 0xAA;
constexpr quint8 device_start = 0xBB;
constexpr quint8 second_start = 0xDD;
// Start bytes, code, length byte; the checksum follows the payload.
constexpr int frame_head_size = 4;

// The length byte that stands for a full data packet: 1026 payload bytes from
// the host (chip byte, packet number, 1024 data bytes), 1024 from the device.
constexpr quint8 len_escape = 0xCC;
constexpr int host_escape_payload = 1026;
constexpr int device_escape_payload = 1024;
constexpr int packet_data_size = 1024;
// What the last, short packet is padded with.
constexpr char packet_fill = char(0xFF);

// Payload bytes a length byte stands for, in a host frame and in a device frame.
constexpr int host_payload_size(quint8 len)
{
    return len == len_escape ? host_escape_payload : int(len);
}
constexpr int device_payload_size(quint8 len)
{
    return len == len_escape ? device_escape_payload : int(len);
}

constexpr quint8 chip_type = 0x35;

constexpr quint8 cmd_chip = 0xA1;        // chip type handshake
constexpr quint8 cmd_announce = 0xA2;    // file name and size
constexpr quint8 cmd_data = 0xA3;        // one numbered data packet
constexpr quint8 cmd_a4 = 0xA4;          // a reply code the device may send; never requested
constexpr quint8 cmd_ver_info = 0xA5;    // unit codes and versions
constexpr quint8 cmd_dev_info = 0xB1;    // model, flash version, serial number

constexpr int dev_info_size = 52;
constexpr int ver_info_size = 33;

// The announcement: chip byte, name, 00 00, the size in 24 bits big-endian.
// Its length byte (name bytes + 6) must fit a byte and must not be the escape.
constexpr int announce_overhead = 6;
constexpr int max_announced_name_bytes = 255 - announce_overhead;
constexpr int escaped_announced_name_bytes = len_escape - announce_overhead;
constexpr qint64 max_announced_size = (qint64(1) << 24) - 1;

// Whether a file name of this many UTF-8 bytes can be announced.
constexpr bool name_fits_announcement(int name_bytes)
{
    return name_bytes > 0 && name_bytes <= max_announced_name_bytes
        && name_bytes != escaped_announced_name_bytes;
}

} // namespace wire

#endif // WIRE_H
