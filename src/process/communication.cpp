/*
 * Frames commands for a Uart, decodes the bytes that come back, and builds request and reply
 * exchanges on top. run_query sends through send_frame and waits in next_frame, which feeds
 * buffered bytes to read_data and sleeps in a local event loop once they run out. The decoder's
 * position and the frame being filled are members, so a frame may arrive in pieces over several
 * calls. run_get_sn_code and run_get_version test uart for null before run_query, which uses it
 * unchecked.
 */
#include "communication.h"

#include "log.h"
#include "device/timeouts.h"
#include "device/wire.h"
#include "utilities/checksum_xor.h"
#include "uart/uart.h"

#include <QEventLoop>
#include <QTimer>

namespace {

bool is_reply_code(quint8 code)
{
    switch (code) {
    case wire::cmd_chip:
    case wire::cmd_announce:
    case wire::cmd_data:
    case wire::cmd_a4:
    case wire::cmd_ver_info:
    case wire::cmd_dev_info:
        return true;
    default:
        return false;
    }
}
} // namespace

Communication::Communication(Uart *uart, QObject *parent) : QObject(parent), uart(uart)
{
    if (uart == nullptr)
        LOG << "Communication::Communication: uart is null";
}

int Communication::send_frame(const FrameData &frame_data)
{
    if (uart == nullptr)
        return -1;

    // The length byte, not the payload's own size, decides how many bytes go out: a longer payload
    // is cut to it.
    const int payload_len = wire::host_payload_size(frame_data.len);
    QByteArray bytes;
    bytes.reserve(payload_len + wire::frame_head_size + 1);
    bytes.append(char(wire::host_start));
    bytes.append(char(wire::second_start));
    bytes.append(char(frame_data.cmd));
    bytes.append(char(frame_data.len));
    bytes.append(frame_data.payload.left(payload_len));
    // A short payload is padded rather than read past its end.
    if (bytes.size() < payload_len + wire::frame_head_size)
        bytes.append(QByteArray(payload_len + wire::frame_head_size - bytes.size(), '\0'));
    // Covers all bytes so far, start bytes and padding included, so it has to be taken before the
    // checksum byte is appended.
    const quint8 sum = Checksum_XOR::get_checksum_XOR_8(
        reinterpret_cast<const quint8 *>(bytes.constData()), quint32(bytes.size()));
    bytes.append(char(sum));
    uart->write_data(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size());
    return 0;
}

// Leaves frame alone: read_data resets before it returns, and the finished frame must still be
// readable through get_frame().
void Communication::reset_decoder()
{
    state = HuntFirstStart;
    count = 0;
    checksum = 0;
}

// Stops right after a frame's checksum byte and leaves later bytes buffered for the next call.
// False means either that the bytes ran out or that a checksum failed; next_frame tells these
// apart by looking at the buffer size again.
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

    quint8 byte = 0;
    while (uart->read_byte(&byte) == 0) {
        switch (state) {
        case HuntFirstStart:
            if (byte == wire::device_start) {
                // Assigned, not XORed, so nothing from an abandoned frame leaks in. With the start
                // bytes BB DD the running value is 0x66 before the code arrives.
                checksum = wire::device_start;
                state = ExpectSecondStart;
            }
            break;
        case ExpectSecondStart:
            if (byte == wire::second_start) {
                checksum ^= wire::second_start;
                state = ExpectCode;
            } else {
                state = HuntFirstStart;
            }
            break;
        case ExpectCode:
            if (is_reply_code(byte)) {
                frame.cmd = byte;
                // A frame that failed its checksum leaves its payload behind, and the new bytes
                // are appended.
                frame.payload.clear();
                checksum ^= byte;
                state = ExpectLength;
            } else {
                LOG << "frame with unknown code " << QString::number(byte, 16) << " dropped";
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
            if (count >= wire::device_payload_size(frame.len))
                state = ExpectChecksum;
            break;
        }
        case ExpectChecksum: {
            // Copied first because reset_decoder() zeroes checksum.
            const quint8 expected = checksum;
            reset_decoder();
            if (byte != expected) {
                LOG << "frame " << QString::number(frame.cmd, 16) << " dropped: checksum "
                    << QString::number(byte, 16) << " expected " << QString::number(expected, 16);
                return false;
            }
            return true;
        }
        default:
            reset_decoder();
            break;
        }
    }
    return false;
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

// Buffered bytes are decoded before the deadline is looked at, so a frame that has already arrived
// is returned even when the time is up.
Communication::Wait Communication::next_frame(const QDeadlineTimer &deadline)
{
    for (;;) {
        if (cancelled.load())
            return Wait::Cancelled;
        while (uart->get_rx_size() > 0) {
            if (read_data(false))
                return Wait::Frame;
        }
        // A closed port delivers nothing more; waiting on would only burn the time.
        if (deadline.hasExpired() || !uart->is_open())
            return Wait::TimedOut;

        // Timer, new bytes and port error all just end the loop; the next pass finds out which it
        // was. Each pass takes the remaining time afresh, so bytes trickling in do not extend the
        // deadline.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(uart, &Uart::bytes_received, &loop, &QEventLoop::quit);
        connect(uart, &Uart::port_error, &loop, &QEventLoop::quit);
        timer.start(int(qMax<qint64>(0, deadline.remainingTime())));
        // Set only while the loop runs. A quit queued by cancel() that arrives later finds null
        // instead of a loop that is gone.
        wait_loop = &loop;
        loop.exec();
        wait_loop = nullptr;
    }
}

void Communication::cancel()
{
    // Set before the quit is queued, so the woken wait sees it. If the wait had passed its check
    // but not yet entered the loop, the queued call runs inside that loop and ends it. Nothing
    // here clears the flag.
    cancelled.store(true);
    // Runs on this object's thread, inside the wait it ends.
    QMetaObject::invokeMethod(
        this, [this]() {
            if (wait_loop != nullptr)
                wait_loop->quit();
        },
        Qt::QueuedConnection);
}

QByteArray Communication::run_query(quint8 cmd, bool other_code_ends)
{
    FrameData request;
    request.cmd = cmd;
    request.len = 0;
    const QDeadlineTimer query_deadline(timeouts::query_msec, Qt::PreciseTimer);

    for (;;) {
        send_frame(request);
        // The request goes out at most once per resend period, whatever comes back.
        const QDeadlineTimer resend(
            qMin<qint64>(timeouts::query_resend_msec, query_deadline.remainingTime()),
            Qt::PreciseTimer);
        Wait wait = next_frame(resend);
        // The same resend deadline is used again, so frames with other codes do not postpone the
        // next request.
        for (; wait == Wait::Frame; wait = next_frame(resend)) {
            if (frame.cmd == cmd)
                // Never hand back a null array for a real (empty) reply.
                return frame.payload.isNull() ? QByteArray("") : frame.payload;
            if (other_code_ends) {
                // Uses up the frames that still arrive in this resend period before giving up.
                while (next_frame(resend) == Wait::Frame) {
                }
                return QByteArray();
            }
        }
        // A timeout with query time left and the port open only means the resend period ended, so
        // the request is sent again.
        if (wait == Wait::Cancelled || query_deadline.hasExpired() || !uart->is_open())
            return QByteArray();
    }
}

QByteArray Communication::run_get_sn_code()
{
    if (uart == nullptr) {
        LOG_BARE << "uart is null";
        return QByteArray();
    }
    const QByteArray reply = run_query(wire::cmd_ver_info, false);
    if (reply.isNull()) {
        LOG_BARE << "return false 2";
        return reply;
    }
    LOG << "frame cmd = " << frame.cmd << Qt::endl << " payload = " << frame.payload.toHex();
    LOG_BARE << "data raw=" << reply.toHex();
    return reply;
}

QByteArray Communication::run_get_version()
{
    if (uart == nullptr)
        return QByteArray();
    const QByteArray reply = run_query(wire::cmd_dev_info, true);
    if (reply.isNull())
        return reply;
    LOG << reply;
    LOG_BARE << "index = " << reply.indexOf('V') << " " << reply;
    return reply;
}

// Bytes are not padded to two digits: 01 00 00 0c gives "100c". block_number() relies on this
// form.
QString Communication::to_hex_string(const quint8 *data, quint8 count)
{
    if (data == nullptr || count == 0)
        return QString();
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::number(data[i], 16);
    return text;
}
