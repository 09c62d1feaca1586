#ifndef COMMUNICATION_H
#define COMMUNICATION_H

#include "utilities/timeout.h"

#include <QByteArray>
#include <QObject>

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
// BB DD cmd len payload xor from the device.
class Communication : public QObject
{
    Q_OBJECT
public:
    static constexpr quint8 full_packet_len = 0xCC;
    static constexpr int host_full_payload = 1026;
    static constexpr int device_full_payload = 1024;

    explicit Communication(Uart *uart, QObject *parent = nullptr);

    int send_frame(const FrameData &frame);
    bool read_data(bool reset);
    FrameData get_frame() const;
    QByteArray get_rx_buffer() const;

    QByteArray run_get_sn_code();
    QByteArray run_get_version();

    static QString to_hex_string(const quint8 *data, quint8 count);
    static void delay_msec(int msec);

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

    Uart *uart = nullptr;
    TimeOut query_time_out;
    TimeOut decode_time_out;
    FrameData frame;

    // Kept per object so a frame half-decoded on one port can never be
    // completed with bytes from another.
    int state = HuntFirstStart;
    int count = 0;
    quint8 checksum = 0;
};

#endif // COMMUNICATION_H
