// Frame codec: host frames as they reach the wire, and the device-frame decoder.

#include "process/communication.h"
#include "device/wire.h"
#include "uart/uart.h"

#include "ptypair.h"

#include <QtTest>

#include <memory>

// Lets FrameData travel in a QVariant, which addColumn<FrameData>() and QFETCH need. The macro has
// to stand outside every namespace and before its first use.
Q_DECLARE_METATYPE(FrameData)

namespace {
// XORs all the bytes, the two start bytes included, and appends the result. For aa dd a5 00 that
// is aa ^ dd = 77, 77 ^ a5 = d2, so the frame ends in d2.
QByteArray with_checksum(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (char b : bytes)
        sum ^= quint8(b);
    return bytes + char(sum);
}
} // namespace

class TestCommunication : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each data row, so no row inherits decoder state or
    // unread bytes from the one before.
    void init();
    void cleanup();

    void host_frame_data();
    void host_frame();
    void full_data_packet_is_1031_bytes();

    void decode_data();
    void decode();
    void full_device_packet_reads_1024_bytes();
    void pause_between_calls_keeps_the_frame();
    void reset_discards_partial_frame();
    void decoder_state_is_per_port();
    void no_uart_reports_failure();
    void to_hex_string_data();
    void to_hex_string();

private:
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<Uart> uart;
    std::unique_ptr<Communication> comm;
};

void TestCommunication::init()
{
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->is_valid());
    uart = std::make_unique<Uart>(pty->slave_path(), 115200, 8, QStringLiteral("N"), 1);
    QVERIFY(uart->is_open());
    comm = std::make_unique<Communication>(uart.get());
}

void TestCommunication::cleanup()
{
    // Users go before what they use: comm was given the bare pointer that uart.reset() would leave
    // dangling.
    comm.reset();
    uart.reset();
    pty.reset();
}

void TestCommunication::host_frame_data()
{
    QTest::addColumn<FrameData>("frame");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("unit version request") << FrameData{0xA5, 0, {}} << QByteArray::fromHex("aadda500d2");
    QTest::newRow("device information request") << FrameData{0xB1, 0, {}} << QByteArray::fromHex("aaddb100c6");
    QTest::newRow("chip type") << FrameData{0xA1, 1, QByteArray::fromHex("35")}
                               << QByteArray::fromHex("aadda10135e2");
    // len decides, not the size of the payload: with len 2 the bytes 35 41 go out, ff ff do not,
    // and the checksum covers just what is sent, giving a3.
    QTest::newRow("only len bytes of a longer payload")
        << FrameData{0xA2, 2, QByteArray::fromHex("3541ffff")}
        << with_checksum(QByteArray::fromHex("aadda2023541"));
}

void TestCommunication::host_frame()
{
    QFETCH(FrameData, frame);
    QFETCH(QByteArray, wire);

    QCOMPARE(comm->send_frame(frame), 0);
    QByteArray seen;
    // The frame may arrive in pieces, so reads are added up until it is complete. The cap of 20
    // reads makes a short frame fail in the comparison below instead of looping for ever.
    for (int i = 0; i < 20 && seen.size() < wire.size(); ++i)
        seen += pty->read_master(100);
    QCOMPARE(seen.toHex(), wire.toHex());
}

void TestCommunication::full_data_packet_is_1031_bytes()
{
    QByteArray payload(wire::host_escape_payload, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values, among them 0x0a and 0x11, which a
    // terminal not in raw mode could translate or swallow on the way.
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    // 0xCC is no byte count here (it would be 204): it makes send_frame() send the full 1026-byte
    // block. With 4 header bytes and 1 checksum byte that gives 1031.
    QCOMPARE(comm->send_frame(FrameData{0xA3, 0xCC, payload}), 0);

    QByteArray seen;
    for (int i = 0; i < 50 && seen.size() < 1031; ++i)
        seen += pty->read_master(100);
    QCOMPARE(seen.size(), 1031);
    QCOMPARE(seen.left(4), QByteArray::fromHex("aadda3cc"));
    QCOMPARE(seen.mid(4, 1026), payload);
    QCOMPARE(seen, with_checksum(seen.left(1030)));
}

// Each row feeds the receive buffer chunk by chunk, calling read_data(false)
// after every chunk; results lists what each call must return.
void TestCommunication::decode_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    // decode() indexes results with the chunk number, so both lists need the same length. When the
    // last result is false, cmd and payload are not compared and the row holds 0 and an empty
    // array as fillers.
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray good = QByteArray::fromHex("bbdda5023132c2");
    QTest::newRow("one frame, one call") << QList<QByteArray>{good} << QList<bool>{true} << 0xA5
                                         << QByteArray("12");
    QTest::newRow("split across two calls")
        << QList<QByteArray>{good.left(3), good.mid(3)} << QList<bool>{false, true} << 0xA5
        << QByteArray("12");
    QTest::newRow("noise before the frame")
        << QList<QByteArray>{QByteArray::fromHex("0011ddaa") + good} << QList<bool>{true} << 0xA5
        << QByteArray("12");
    // The second bb arrives where dd is expected. It ends the attempt and is not itself taken as a
    // start, so the dd after it is noise.
    QTest::newRow("second start byte broken: frame missed")
        << QList<QByteArray>{QByteArray::fromHex("bbbbdda5023132c2")} << QList<bool>{false} << 0
        << QByteArray();
    QTest::newRow("unknown reply code dropped")
        << QList<QByteArray>{with_checksum(QByteArray::fromHex("bbdda6023132"))}
        << QList<bool>{false} << 0 << QByteArray();
    QTest::newRow("bad checksum, then a good frame")
        << QList<QByteArray>{QByteArray::fromHex("bbdda5023132c3"), good}
        << QList<bool>{false, true} << 0xA5 << QByteArray("12");
    // The 77 counts as payload although the length says none; the checksum is expected after it.
    QTest::newRow("length 0 reads one byte as payload")
        << QList<QByteArray>{with_checksum(QByteArray::fromHex("bbddb10077"))}
        << QList<bool>{true} << 0xB1 << QByteArray::fromHex("77");
    QTest::newRow("acknowledgement")
        << QList<QByteArray>{with_checksum(QByteArray::fromHex("bbdda30105"))}
        << QList<bool>{true} << 0xA3 << QByteArray::fromHex("05");
}

void TestCommunication::decode()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<bool>, results);
    QFETCH(int, cmd);
    QFETCH(QByteArray, payload);

    for (int i = 0; i < chunks.size(); ++i) {
        uart->inject_rx(chunks.at(i));
        QCOMPARE(comm->read_data(false), results.at(i));
    }
    if (results.last()) {
        QCOMPARE(int(comm->get_frame().cmd), cmd);
        QCOMPARE(comm->get_frame().payload.toHex(), payload.toHex());
    }
}

void TestCommunication::full_device_packet_reads_1024_bytes()
{
    // XOR over 1024 equal bytes is 0, so the checksum is bb ^ dd ^ a3 ^ cc = 09. A decoder that
    // stopped one byte early would compute 53, meet 5a and refuse the frame.
    QByteArray body(1024, '\x5a');
    const QByteArray frame = with_checksum(QByteArray::fromHex("bbdda3cc") + body);
    const QByteArray next = QByteArray::fromHex("bbdda5023132c2");
    uart->inject_rx(frame + next);

    QVERIFY(comm->read_data(false));
    QCOMPARE(comm->get_frame().payload.size(), 1024);
    QCOMPARE(int(comm->get_frame().len), 0xCC);
    // The byte after the 1024th is the checksum: the next frame is intact.
    QCOMPARE(comm->get_rx_buffer(), next);
    QVERIFY(comm->read_data(false));
    QCOMPARE(comm->get_frame().payload, QByteArray("12"));
}

void TestCommunication::pause_between_calls_keeps_the_frame()
{
    // Every call re-arms the 500 ms inactivity time-out, so a device that
    // pauses between two halves of a frame is still understood.
    const QByteArray good = QByteArray::fromHex("bbdda5023132c2");
    uart->inject_rx(good.left(4));
    QVERIFY(!comm->read_data(false));
    QTest::qWait(600);
    uart->inject_rx(good.mid(4));
    QVERIFY(comm->read_data(false));
    QCOMPARE(comm->get_frame().payload, QByteArray("12"));
}

void TestCommunication::reset_discards_partial_frame()
{
    const QByteArray good = QByteArray::fromHex("bbdda5023132c2");
    uart->inject_rx(good.left(5));
    QVERIFY(!comm->read_data(false));
    // Gives the reset something unread to drop. Its true means that the reset was done, not that a
    // frame is ready.
    uart->inject_rx(QByteArray::fromHex("99"));
    QVERIFY(comm->read_data(true));
    QCOMPARE(uart->get_rx_size(), 0);
    // 32 c2 is just what the old frame lacked: had the decoder kept its state, the next call would
    // return true.
    uart->inject_rx(good.mid(5));
    QVERIFY(!comm->read_data(false)); // the rest of the old frame is noise now
    uart->inject_rx(good);
    QVERIFY(comm->read_data(false));
}

void TestCommunication::decoder_state_is_per_port()
{
    // Discovery examines ports one after another: the tail of a frame on the
    // next port must not complete a frame begun on the previous one.
    const QByteArray good = QByteArray::fromHex("bbdda5023132c2");
    uart->inject_rx(good.left(4));
    QVERIFY(!comm->read_data(false));

    PtyPair other_pty;
    Uart other_uart(other_pty.slave_path(), 115200, 8, QStringLiteral("N"), 1);
    Communication other(&other_uart);
    // 31 32 c2 would complete the frame begun on the first port if the two objects shared a
    // decoder.
    other_uart.inject_rx(good.mid(4));
    QVERIFY(!other.read_data(false));

    uart->inject_rx(good.mid(4));
    QVERIFY(comm->read_data(false));
    QCOMPARE(comm->get_frame().payload, QByteArray("12"));
}

void TestCommunication::no_uart_reports_failure()
{
    Communication none(nullptr);
    QCOMPARE(none.send_frame(FrameData{0xA5, 0, {}}), -1);
    QVERIFY(!none.read_data(false));
    QVERIFY(!none.read_data(true));
    QVERIFY(none.run_get_sn_code().isNull());
    QVERIFY(none.run_get_version().isNull());
}

void TestCommunication::to_hex_string_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Each byte is written in hex without padding: 01 00 0a 1f gives 1, 0, a, 1f. The text cannot
    // be turned back into bytes, since 01 0a and 1a both give 1a.
    QTest::newRow("no leading zeros") << QByteArray::fromHex("01000a1f") << QStringLiteral("10a1f");
    QTest::newRow("zero first") << QByteArray::fromHex("0001000c") << QStringLiteral("010c");
    QTest::newRow("all zero") << QByteArray::fromHex("00000000") << QStringLiteral("0000");
}

void TestCommunication::to_hex_string()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Communication::to_hex_string(reinterpret_cast<const quint8 *>(bytes.constData()),
                                          quint8(bytes.size())),
             text);
    QVERIFY(Communication::to_hex_string(nullptr, 4).isNull());
}

QTEST_GUILESS_MAIN(TestCommunication)
#include "tst_communication.moc"
