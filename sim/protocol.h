#ifndef BOXSIM_PROTOCOL_H
#define BOXSIM_PROTOCOL_H

// The charging case's view of the serial frame protocol: it reads host frames
// (AA DD cmd len payload xor) and writes device frames (BB DD code len payload xor).

#include "src/device/wire.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace boxsim {

// The wire constants are the tool's own, shared through one header.
using wire::host_start;
using wire::device_start;
using wire::second_start;
using wire::chip_type;
using wire::len_escape;
using wire::host_escape_payload;
using wire::device_escape_payload;
using wire::packet_data_size;
using wire::packet_fill;
using wire::host_payload_size;
using wire::announce_overhead;
using wire::escaped_announced_name_bytes;
using wire::cmd_chip;
using wire::cmd_announce;
using wire::cmd_data;
using wire::cmd_ver_info;
using wire::cmd_dev_info;
using wire::dev_info_size;
using wire::ver_info_size;

// XOR of the bytes, starting from seed (0 gives the item checksum; the frame
// checksum is the same over the whole frame head and payload).
quint8 xor8(const char *data, qint64 len, quint8 seed = 0);
inline quint8 xor8(const QByteArray &bytes) { return xor8(bytes.constData(), bytes.size()); }

QString hex2(quint8 byte);
bool is_known_command(quint8 cmd);

// A device frame for the payload, or an empty array when no length byte can
// express it (more than 255 bytes other than exactly 1024, or exactly 204).
// A payload of 0 bytes is refused too: the tool's decoder reads one payload
// byte even after a length byte of 0, so such a reply would eat the checksum.
QByteArray build_device_frame(quint8 code, const QByteArray &payload);

// A host frame, as the tool sends it; for tests that play the host.
// payload.size() must match the length byte (1026 for 0xCC).
QByteArray build_host_frame(quint8 cmd, const QByteArray &payload);
// The data packet frame: chip byte, the low 8 bits of seq, the data padded
// with 0xFF to 1024 bytes.
QByteArray build_data_packet(int seq, const QByteArray &data);
// The file announcement frame: chip byte, name, 00 00, 24-bit size big-endian.
QByteArray build_announce(const QByteArray &name, quint32 size);

struct HostFrame
{
    quint8 cmd = 0;
    quint8 len_byte = 0;
    QByteArray payload;
    int wire_size = 0; // all bytes of the frame, start bytes to checksum
};

// What the parser found in the byte stream.
struct ParseEvent
{
    enum Kind {
        Frame,       // a frame with a good checksum
        BadChecksum, // a complete frame whose checksum does not match
        Garbage,     // bytes that do not start a frame, skipped
        Incomplete,  // a frame head whose payload never arrived (see flush_partial)
    };
    Kind kind = Frame;
    HostFrame frame;        // Frame, BadChecksum, Incomplete (as far as it got)
    QByteArray bytes;       // Garbage: the skipped bytes
    quint8 got_checksum = 0;
    quint8 want_checksum = 0;
    QString describe() const; // a one-line text for the non-Frame kinds
};

// Cuts host frames out of a byte stream. It hunts for AA DD, so it resyncs on
// garbage; a frame is taken whole once its length byte has said how long it is.
class HostFrameParser
{
public:
    void feed(const QByteArray &bytes);
    // The next event, false when the buffer holds no complete one yet.
    bool next(ParseEvent &out);
    // True while a frame head has been seen but its bytes are not all there.
    bool has_partial() const;
    // Gives up the partial frame after the line went quiet: it is reported
    // and the hunt restarts behind its start bytes.
    bool flush_partial(ParseEvent &out);
    qint64 buffered() const { return buffer.size(); }

private:
    QByteArray buffer;
};

// A broken protocol rule: kind is a short word for scripts (length, chip,
// name, command, ...), text says what was wrong and names the bad value.
struct FrameFault
{
    QString kind;
    QString text;
    bool is_fault() const { return !text.isEmpty(); }
};

// Rules that a single frame must follow on its own; no fault when it does.
// Transfer state (order, packet numbers) is checked by the device.
FrameFault check_host_frame(const HostFrame &frame);

struct Announcement
{
    QByteArray name; // raw bytes as sent
    quint32 size = 0;
};
// Reads an 0xA2 payload; fault says what is wrong when it returns false.
bool parse_announcement(const QByteArray &payload, Announcement &out, FrameFault &fault);

} // namespace boxsim

#endif // BOXSIM_PROTOCOL_H
