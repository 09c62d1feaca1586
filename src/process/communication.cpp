#include "communication.h"

#include "log.h"
#include "utilities/checksum_xor.h"
#include "utilities/uart.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
constexpr quint8 host_start_1 = 0xAA;
constexpr quint8 device_start_1 = 0xBB;
constexpr quint8 start_2 = 0xDD;

constexpr quint8 cmd_get_sn_code = 0xA5;
constexpr quint8 cmd_get_version = 0xB1;

// The whole query exchange, and the pause after each request in it.
constexpr int query_time_out_msec = 1000;
constexpr int query_reply_wait_msec = 200;
// A gap this long inside a frame abandons it.
constexpr int decode_time_out_msec = 500;
constexpr int decode_retry_msec = 10;
// Longest single pass of event processing inside delay_msec.
constexpr int event_pass_msec = 100;

bool is_reply_code(quint8 code)
{
    switch (code) {
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xB1:
        return true;
    default:
        return false;
    }
}
} // namespace

Communication::Communication(Uart *uart, QObject *parent) : QObject(nullptr), uart(uart)
{
    Q_UNUSED(parent)
    if (uart == nullptr)
        LOG << "Communication::Communication: uart is null";
}

int Communication::send_frame(const FrameData &frame_data)
{
    if (uart == nullptr)
        return -1;

    const int payload_len =
        frame_data.len == full_packet_len ? host_full_payload : int(frame_data.len);
    QByteArray bytes;
    bytes.reserve(payload_len + 5);
    bytes.append(char(host_start_1));
    bytes.append(char(start_2));
    bytes.append(char(frame_data.cmd));
    bytes.append(char(frame_data.len));
    bytes.append(frame_data.payload.left(payload_len));
    // A short payload is padded rather than read past its end.
    if (bytes.size() < payload_len + 4)
        bytes.append(QByteArray(payload_len + 4 - bytes.size(), '\0'));
    const quint8 sum = Checksum_XOR::get_checksum_XOR_8(
        reinterpret_cast<const quint8 *>(bytes.constData()), quint32(bytes.size()));
    bytes.append(char(sum));
    uart->write_data(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size());
    return 0;
}

void Communication::reset_decoder()
{
    state = HuntFirstStart;
    count = 0;
    checksum = 0;
}

bool Communication::read_data(bool reset)
{
    if (uart == nullptr)
        return false;

    if (reset) {
        reset_decoder();
        uart->clear_rx_buffer();
        LOG << "reset decode";
        return true;
    }

    decode_time_out.set_time_out_msec(decode_time_out_msec);
    LOG << "state = " << state << " len=" << count << " frame len=" << frame.len
        << " fifo=" << uart->get_rx_buffer().toHex();

    for (;;) {
        if (uart->get_rx_size() == 0)
            return false;
        if (decode_time_out.is_time_out()) {
            reset_decoder();
            return false;
        }
        quint8 byte = 0;
        if (uart->read_byte(&byte) != 0) {
            delay_msec(decode_retry_msec);
            continue;
        }
        decode_time_out.set_time_out_msec(decode_time_out_msec);

        switch (state) {
        case HuntFirstStart:
            if (byte == device_start_1) {
                checksum = device_start_1;
                state = ExpectSecondStart;
            }
            break;
        case ExpectSecondStart:
            if (byte == start_2) {
                checksum ^= start_2;
                state = ExpectCode;
            } else {
                state = HuntFirstStart;
            }
            break;
        case ExpectCode:
            if (is_reply_code(byte)) {
                frame.cmd = byte;
                frame.payload.clear();
                checksum ^= byte;
                state = ExpectLength;
            } else {
                state = HuntFirstStart;
            }
            break;
        case ExpectLength:
            frame.len = byte;
            checksum ^= byte;
            state = CollectPayload;
            break;
        case CollectPayload: {
            frame.payload.append(char(byte));
            checksum ^= byte;
            ++count;
            const bool more = frame.len == full_packet_len ? count <= device_full_payload - 1
                                                           : count < int(frame.len);
            if (!more)
                state = ExpectChecksum;
            break;
        }
        case ExpectChecksum: {
            const quint8 expected = checksum;
            reset_decoder();
            return byte == expected;
        }
        default:
            reset_decoder();
            break;
        }
    }
}

FrameData Communication::get_frame() const
{
    return frame;
}

QByteArray Communication::get_rx_buffer() const
{
    if (uart == nullptr)
        return QByteArray();
    return uart->get_rx_buffer();
}

QByteArray Communication::run_get_sn_code()
{
    if (uart == nullptr) {
        LOG_BARE << "uart is null";
        return QByteArray();
    }
    FrameData request;
    request.cmd = cmd_get_sn_code;
    request.len = 0;
    query_time_out.set_time_out_msec(query_time_out_msec);

    for (;;) {
        if (query_time_out.is_time_out()) {
            LOG_BARE << "return false 2";
            return QByteArray();
        }
        send_frame(request);
        delay_msec(query_reply_wait_msec);
        if (read_data(false)) {
            LOG << "frame cmd = " << frame.cmd << Qt::endl << " payload = " << frame.payload.toHex();
            if (frame.cmd == cmd_get_sn_code) {
                LOG_BARE << "data raw=" << frame.payload.toHex();
                // Never hand back a null array for a real (empty) reply.
                return frame.payload.isNull() ? QByteArray("") : frame.payload;
            }
        }
    }
}

QByteArray Communication::run_get_version()
{
    if (uart == nullptr)
        return QByteArray();
    FrameData request;
    request.cmd = cmd_get_version;
    request.len = 0;
    query_time_out.set_time_out_msec(query_time_out_msec);

    if (query_time_out.is_time_out())
        return QByteArray();
    for (;;) {
        send_frame(request);
        delay_msec(query_reply_wait_msec);
        if (read_data(false))
            break;
        if (query_time_out.is_time_out())
            return QByteArray();
    }
    if (frame.cmd != cmd_get_version)
        return QByteArray();
    LOG << frame.payload;
    LOG_BARE << "index = " << frame.payload.indexOf('V') << " " << frame.payload;
    return frame.payload.isNull() ? QByteArray("") : frame.payload;
}

QString Communication::to_hex_string(const quint8 *data, quint8 count)
{
    if (data == nullptr || count == 0)
        return QString();
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::number(data[i], 16);
    return text;
}

void Communication::delay_msec(int msec)
{
    // A short local event loop per pass rather than spinning on processEvents():
    // the wait keeps the window alive without burning a core.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = qint64(msec) - clock.elapsed();
        if (left <= 0)
            break;
        QEventLoop pass;
        QTimer::singleShot(int(qMin<qint64>(left, event_pass_msec)), Qt::PreciseTimer, &pass,
                           &QEventLoop::quit);
        pass.exec();
    }
}
