#ifndef COMMUNICATION_H
#define COMMUNICATION_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

#include <atomic>

class QEventLoop;
class Uart;

// One frame as handed to send_frame() or back from get_frame().
// len is the length byte as on the wire; 0xCC stands for a full data packet.
struct FrameData
{
    quint8 cmd = 0;
    quint8 len = 0;
    QByteArray payload;
};

// Frame codec over one Uart: AA DD cmd len payload xor from the host,
// BB DD cmd len payload xor from the device. Bytes are decoded as they
// arrive; a wait ends as soon as its frame is complete. Lives on the thread
// of the job that made it; only cancel() may be called from elsewhere.
class Communication : public QObject
{
    Q_OBJECT
public:
    enum class Wait {
        Frame,     // a frame was decoded: get_frame()
        TimedOut,  // the deadline passed, or the port is gone
        Cancelled, // cancel() was called
    };

    explicit Communication(Uart *uart, QObject *parent = nullptr);

    int send_frame(const FrameData &frame);
    // Decodes buffered bytes up to the end of the next frame; true when one
    // is complete and its checksum holds. reset drops the buffer and state.
    bool read_data(bool reset);
    FrameData get_frame() const;
    QByteArray get_rx_buffer() const;

    // The next frame, waiting for bytes until the deadline.
    Wait next_frame(const QDeadlineTimer &deadline);

    QByteArray run_get_sn_code();
    QByteArray run_get_version();

    // Ends the current and every later wait with Wait::Cancelled. Thread-safe.
    void cancel();
    bool is_cancelled() const { return cancelled.load(); }

    static QString to_hex_string(const quint8 *data, quint8 count);

private:
    enum DecodeState {
        HuntFirstStart = 1,
        ExpectSecondStart = 2,
        ExpectCode = 3,
        ExpectLength = 4,
        CollectPayload = 5,
        ExpectChecksum = 6,
    };

    void reset_decoder();
    // Sends a request and returns its reply's payload, null when none came.
    // A reply of another code ends the query when other_code_ends is set.
    QByteArray run_query(quint8 cmd, bool other_code_ends);

    Uart *uart = nullptr;
    FrameData frame;
    QEventLoop *wait_loop = nullptr;
    std::atomic_bool cancelled{false};

    // Kept per object so a frame half-decoded on one port can never be
    // completed with bytes from another.
    int state = HuntFirstStart;
    int count = 0;
    quint8 checksum = 0;
};

#endif // COMMUNICATION_H
