/*
 * Builds and takes apart serial frames made of two start bytes, a code, a length byte, the payload
 * and an XOR checksum. The build functions share assemble and differ in start byte and in how they
 * treat payload sizes. In the other direction, bytes enter HostFrameParser through feed and leave
 * through next as events, to be called until it returns false; flush_partial clears a leftover
 * once no more bytes are expected. The parser looks at framing and checksum alone;
 * check_host_frame then judges whether the content suits the command, leaving announcements to
 * parse_announcement.
 */
#include "protocol.h"

namespace boxsim {

// Passing an earlier result as seed continues the XOR over a further piece of data; a len of 0
// returns the seed unchanged.
quint8 xor8(const char *data, qint64 len, quint8 seed)
{
    quint8 x = seed;
    for (qint64 i = 0; i < len; ++i)
        x ^= quint8(data[i]);
    return x;
}

QString hex2(quint8 byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
}

bool is_known_command(quint8 cmd)
{
    return cmd == cmd_chip || cmd == cmd_announce || cmd == cmd_data || cmd == cmd_ver_info
           || cmd == cmd_dev_info;
}

namespace {
// Start bytes, code, length byte, payload and the XOR of all of them.
QByteArray assemble(quint8 start, quint8 code, quint8 len_byte, const QByteArray &payload)
{
    QByteArray frame;
    // The 5 extra bytes are the two start bytes, the code, the length byte and the checksum.
    frame.reserve(payload.size() + 5);
    frame.append(char(start)).append(char(second_start)).append(char(code)).append(char(len_byte));
    frame.append(payload);
    // The XOR is taken before the checksum is appended, so it covers everything ahead of it, start
    // bytes included.
    frame.append(char(xor8(frame)));
    return frame;
}
} // namespace

// Returns an empty array for a payload that the length byte cannot express. A size equal to
// len_escape is among them, because the receiver would read that byte as the escape and expect
// device_escape_payload bytes.
QByteArray build_device_frame(quint8 code, const QByteArray &payload)
{
    quint8 len_byte = 0;
    if (payload.size() == device_escape_payload)
        len_byte = len_escape;
    else if (payload.isEmpty() || payload.size() > 255 || payload.size() == len_escape)
        return QByteArray();
    else
        len_byte = quint8(payload.size());
    return assemble(device_start, code, len_byte, payload);
}

QByteArray build_host_frame(quint8 cmd, const QByteArray &payload)
{
    // Sizes are not checked here: callers pass at most 255 bytes or exactly host_escape_payload,
    // as the length byte keeps only the low eight bits.
    const quint8 len_byte = payload.size() == host_escape_payload ? len_escape : quint8(payload.size());
    return assemble(host_start, cmd, len_byte, payload);
}

QByteArray build_data_packet(int seq, const QByteArray &data)
{
    QByteArray payload;
    payload.reserve(host_escape_payload);
    // The wire number wraps after 255, so packet 256 goes out as 00 and packet 257 as 01.
    payload.append(char(chip_type)).append(char(quint8(seq & 0xFF)));
    payload.append(data.left(packet_data_size));
    // The payload must reach its full size or build_host_frame would not choose the escape length.
    // With 10 data bytes it holds 12 and gets 1014 fill bytes to make 1026.
    if (payload.size() < host_escape_payload)
        payload.append(QByteArray(host_escape_payload - payload.size(), packet_fill));
    return build_host_frame(cmd_data, payload);
}

QByteArray build_announce(const QByteArray &name, quint32 size)
{
    QByteArray payload;
    payload.append(char(chip_type)).append(name).append('\0').append('\0');
    // Most significant byte first, unlike the lengths in a package: 65536 is sent as 01 00 00.
    // Three bytes hold sizes up to 16777215.
    payload.append(char((size >> 16) & 0xFF)).append(char((size >> 8) & 0xFF)).append(char(size & 0xFF));
    return build_host_frame(cmd_announce, payload);
}

QString ParseEvent::describe() const
{
    switch (kind) {
    case Frame:
        return QString();
    case BadChecksum:
        return QStringLiteral("bad checksum on host frame cmd 0x%1 (%2 payload bytes): got 0x%3, expected 0x%4")
            .arg(hex2(frame.cmd)).arg(frame.payload.size()).arg(hex2(got_checksum)).arg(hex2(want_checksum));
    case Garbage:
        // Only the first 16 bytes are printed, which keeps the line short after a long burst; the
        // count still covers them all.
        return QStringLiteral("%1 garbage byte(s) outside a frame: %2%3")
            .arg(bytes.size())
            .arg(QString::fromLatin1(bytes.left(16).toHex(' ')))
            .arg(bytes.size() > 16 ? QStringLiteral(" ...") : QString());
    case Incomplete:
        return QStringLiteral("incomplete host frame cmd 0x%1: length byte 0x%2 wants %3 payload bytes, "
                              "only %4 arrived before the line went quiet")
            .arg(hex2(frame.cmd)).arg(hex2(frame.len_byte))
            .arg(host_payload_size(frame.len_byte)).arg(frame.payload.size());
    }
    return QString();
}

void HostFrameParser::feed(const QByteArray &bytes)
{
    buffer.append(bytes);
}

// Takes at most one event from the front of the buffer. On false, out is untouched and the
// remaining bytes wait for the next feed.
bool HostFrameParser::next(ParseEvent &out)
{
    if (buffer.isEmpty())
        return false;
    // Hunt for AA DD; a lone AA at the very end may still be a frame start.
    int start = -1;
    for (int i = 0; i + 1 < buffer.size(); ++i) {
        if (quint8(buffer[i]) == host_start && quint8(buffer[i + 1]) == second_start) {
            start = i;
            break;
        }
    }
    if (start != 0) {
        int skip = start;
        // For 01 02 AA this reports 01 02 and keeps the AA, whose DD may come with the next feed.
        // If the AA is all there is, skip is 0 and there is nothing to report yet.
        if (start < 0)
            skip = quint8(buffer.back()) == host_start ? buffer.size() - 1 : buffer.size();
        if (skip == 0)
            return false;
        out = ParseEvent();
        out.kind = ParseEvent::Garbage;
        out.bytes = buffer.left(skip);
        buffer.remove(0, skip);
        return true;
    }
    if (buffer.size() < 4)
        return false;
    const quint8 len_byte = quint8(buffer[3]);
    const int n = host_payload_size(len_byte);
    // Waits for the whole frame: 4 bytes ahead of the payload, n of payload and 1 checksum, so
    // 1031 bytes when n is 1026.
    if (buffer.size() < 4 + n + 1)
        return false;
    out = ParseEvent();
    out.frame.cmd = quint8(buffer[2]);
    out.frame.len_byte = len_byte;
    out.frame.payload = buffer.mid(4, n);
    out.frame.wire_size = 5 + n;
    out.want_checksum = xor8(buffer.constData(), 4 + n);
    out.got_checksum = quint8(buffer[4 + n]);
    out.kind = out.want_checksum == out.got_checksum ? ParseEvent::Frame : ParseEvent::BadChecksum;
    // A frame with a bad checksum is removed whole too, so the hunt goes on behind it and not
    // inside its payload.
    buffer.remove(0, 5 + n);
    return true;
}

bool HostFrameParser::has_partial() const
{
    return !buffer.isEmpty();
}

// Meant for when next has returned false and the line has gone quiet. Call next again afterwards,
// since the bytes left behind may hold a complete frame that the broken one had swallowed.
bool HostFrameParser::flush_partial(ParseEvent &out)
{
    if (buffer.isEmpty())
        return false;
    out = ParseEvent();
    if (buffer.size() >= 2 && quint8(buffer[0]) == host_start && quint8(buffer[1]) == second_start) {
        out.kind = ParseEvent::Incomplete;
        if (buffer.size() > 2)
            out.frame.cmd = quint8(buffer[2]);
        if (buffer.size() > 3)
            out.frame.len_byte = quint8(buffer[3]);
        // The rest of the broken frame goes with it, up to the next AA DD,
        // which may start a real frame.
        int next = buffer.indexOf(QByteArray("\xAA\xDD", 2), 2);
        if (next < 0)
            next = quint8(buffer.back()) == host_start ? buffer.size() - 1 : buffer.size();
        next = qMax(next, 2);
        out.frame.wire_size = next;
        if (next > 4)
            out.frame.payload = buffer.mid(4, next - 4);
        buffer.remove(0, next);
    } else {
        // Once next has returned false, a lone AA is the only leftover that gets here.
        out.kind = ParseEvent::Garbage;
        out.bytes = buffer;
        buffer.clear();
    }
    return true;
}

namespace {
FrameFault fault(const char *kind, const QString &text)
{
    return FrameFault{QString::fromLatin1(kind), text};
}
} // namespace

// An empty result means that the frame is accepted. Length tests come before any look at the
// payload, so that payload[0] exists when the chip byte is read.
FrameFault check_host_frame(const HostFrame &f)
{
    const QString code = hex2(f.cmd);
    const int n = f.payload.size();
    switch (f.cmd) {
    case cmd_ver_info:
    case cmd_dev_info:
        if (f.len_byte != 0 || n != 0)
            return fault("length", QStringLiteral("request 0x%1 with length byte 0x%2, expected 0 (no payload)")
                                       .arg(code, hex2(f.len_byte)));
        return {};
    case cmd_chip:
        if (f.len_byte != 1 || n != 1)
            return fault("length", QStringLiteral("0xa1 with length byte 0x%1, expected 1").arg(hex2(f.len_byte)));
        if (quint8(f.payload[0]) != chip_type)
            return fault("chip", QStringLiteral("0xa1 chip byte 0x%1, expected 0x35").arg(hex2(quint8(f.payload[0]))));
        return {};
    case cmd_announce: {
        // A 198-byte name makes a payload of 198 + 6 = 204 bytes, which is 0xcc, the escape value,
        // so such a frame cannot be told from one with a 1026-byte payload.
        if (f.len_byte == len_escape)
            return fault("length", QStringLiteral("0xa2 with length byte 0xcc (a name of %1 bytes cannot be announced)")
                                       .arg(escaped_announced_name_bytes));
        Announcement a;
        FrameFault why;
        // The return value is not needed: why stays empty on success.
        parse_announcement(f.payload, a, why);
        return why;
    }
    case cmd_data:
        if (f.len_byte != len_escape || n != host_escape_payload)
            return fault("length", QStringLiteral("0xa3 with length byte 0x%1 (%2 payload bytes), expected 0xcc "
                                                  "(1026 payload bytes)")
                                       .arg(hex2(f.len_byte)).arg(n));
        if (quint8(f.payload[0]) != chip_type)
            return fault("chip", QStringLiteral("0xa3 chip byte 0x%1, expected 0x35").arg(hex2(quint8(f.payload[0]))));
        return {};
    default:
        return fault("command", QStringLiteral("unknown command 0x%1 (length byte 0x%2)").arg(code, hex2(f.len_byte)));
    }
}

// Writes out only after every test has passed, and why only on failure.
bool parse_announcement(const QByteArray &p, Announcement &out, FrameFault &why)
{
    // 35, name (n >= 1 bytes), 00, 00, size bits 23..16, 15..8, 7..0.
    const int n = p.size();
    // Tested ahead of the general length check so that a properly formed announcement without a
    // name is reported as a name fault.
    if (n == announce_overhead && quint8(p[0]) == chip_type && p[1] == '\0' && p[2] == '\0') {
        why = fault("name", QStringLiteral("0xa2 with an empty file name"));
        return false;
    }
    // From here on n is at least 7, which keeps the indexes counted back from the end valid.
    if (n < announce_overhead + 1) {
        why = fault("length", QStringLiteral("0xa2 with %1 payload bytes, expected at least %2 "
                                             "(chip, name, 00 00, 3 size bytes)")
                                  .arg(n).arg(announce_overhead + 1));
        return false;
    }
    if (quint8(p[0]) != chip_type) {
        why = fault("chip", QStringLiteral("0xa2 chip byte 0x%1, expected 0x35").arg(hex2(quint8(p[0]))));
        return false;
    }
    // For n = 11 the name is p[1] to p[5], the two 00 are p[6] and p[7], and the size is p[8] to
    // p[10].
    const QByteArray name = p.mid(1, n - announce_overhead);
    const int zero = name.indexOf('\0');
    if (zero == 0) {
        why = fault("name", QStringLiteral("0xa2 with an empty file name"));
        return false;
    }
    // The length byte is too large here: "a.bin" sent with 13 in place of 11 gives a 7-byte slice
    // with a 00 after 5 bytes.
    if (zero > 0) {
        why = fault("length", QStringLiteral("0xa2 length byte 0x%1 does not fit the name: a 00 follows %2 name "
                                             "bytes, but the length byte leaves room for %3")
                                  .arg(hex2(quint8(n))).arg(zero).arg(name.size()));
        return false;
    }
    // The opposite case: with a length byte of 9, the "in" of "a.bin" lies where the two 00
    // belong.
    if (p[n - 5] != '\0' || p[n - 4] != '\0') {
        why = fault("length", QStringLiteral("0xa2 name not followed by 00 00 (got %1 %2)")
                                  .arg(hex2(quint8(p[n - 5])), hex2(quint8(p[n - 4]))));
        return false;
    }
    const QString text = QString::fromUtf8(name);
    // Decoding replaces invalid sequences, so only valid UTF-8 comes back as the same bytes.
    if (text.toUtf8() != name) {
        why = fault("name", QStringLiteral("0xa2 file name is not valid UTF-8: %1")
                                .arg(QString::fromLatin1(name.toHex(' '))));
        return false;
    }
    // Both kinds of slash are refused on every platform, and so are the two dot names, which stand
    // for directories.
    if (name.contains('/') || name.contains('\\') || name == "." || name == "..") {
        why = fault("name", QStringLiteral("0xa2 file name \"%1\" is not a bare file name").arg(text));
        return false;
    }
    out.name = name;
    out.size = (quint32(quint8(p[n - 3])) << 16) | (quint32(quint8(p[n - 2])) << 8) | quint32(quint8(p[n - 1]));
    return true;
}

} // namespace boxsim
