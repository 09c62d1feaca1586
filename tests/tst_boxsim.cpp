// The simulator's own tests: the test plays the host with raw frames over a
// real pty opened through QSerialPort, and reads box-sim's events and files.

#include "boxsim.h"
#include "portcheck.h"
#include "sim/package_check.h"
#include "sim/protocol.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// XORs the bytes together, starting from 0, so an empty array gives 0. Both frame directions and
// the package items use this sum. For the host request aa dd a5 00 it runs aa^dd = 77, 77^a5 = d2,
// d2^00 = d2, which is the last byte of aadda500d2.
quint8 xor_all(const QByteArray &bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}

// A device frame as the tool expects it, written out independently of box-sim.
QByteArray device_frame(quint8 code, const QByteArray &payload)
{
    // Layout: bb dd, code, payload length, payload, checksum. The length is a single byte, so a
    // payload must stay at or below 255 bytes. The frame is always five bytes longer than its
    // payload.
    QByteArray f;
    f.append(char(0xBB)).append(char(0xDD)).append(char(code)).append(char(payload.size())).append(payload);
    // The sum is taken over what is in the frame so far, header included, before it is appended
    // itself. Code 0xA2 with the payload 35 gives bb dd a2 01 35 f0.
    f.append(char(xor_all(f)));
    return f;
}

// Fills a fixed-width text field with zero bytes on the right. It does not cut: text longer than
// the width would shift the fields behind it, so callers keep within the width.
QByteArray padded(const QByteArray &text, int width)
{
    return text + QByteArray(width - text.size(), '\0');
}

// Repeatable pseudo-random bytes: the same size and seed give the same data, so a failing run can
// be repeated. The arithmetic is unsigned 32-bit and is meant to wrap.
QByteArray test_data(int size, int seed = 1)
{
    QByteArray data(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat after
        // very few steps.
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

// Cuts out the data of one packet. Sequence numbers start at 1, so packet 1 begins at offset 0.
// The last one may be short: packet 3 of a 2500-byte file starts at 2048 and has 452 bytes. Past
// the end the result is empty.
QByteArray packet_data(const QByteArray &file, int seq)
{
    return file.mid((seq - 1) * 1024, 1024);
}

// Opens the device with 115200 8N1 and no flow control. The caller owns the port, and destroying
// it closes the line, which closed_port_hears_nothing relies on. The result is null when opening
// fails, so tests check it before they use it.
std::unique_ptr<QSerialPort> open_port(const QString &path)
{
    auto port = std::make_unique<QSerialPort>(path);
    port->setBaudRate(QSerialPort::Baud115200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    return port;
}

// The tests do not run an event loop between steps, so the write has to be pushed out here.
// Without the wait the bytes could stay in QSerialPort's buffer while the test already waits for
// an answer.
void send(QSerialPort &port, const QByteArray &bytes)
{
    port.write(bytes);
    port.waitForBytesWritten(2000);
}

// Reads until at least n bytes arrived or the (generous) deadline passed.
QByteArray read_at_least(QSerialPort &port, int n, int timeout_msec = 5000)
{
    // Starts with what QSerialPort has already buffered, since waitForReadyRead reports only new
    // data. The result can be longer than n, so comparing it with one exact frame also catches
    // extra bytes that came along. On a timeout it is shorter than n and the caller's comparison
    // fails.
    QByteArray got = port.readAll();
    QDeadlineTimer deadline(timeout_msec);
    while (got.size() < n && !deadline.hasExpired()) {
        // The deadline can run out between the loop's check and this call. The lower bound of 1 ms
        // keeps the timeout positive, since QSerialPort takes -1 as "wait without limit".
        if (port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            got += port.readAll();
    }
    return got;
}

// Whatever is in flight right now; used after box-sim logged that it is done
// with a request, so a reply would already be in the pty.
QByteArray read_pending(QSerialPort &port)
{
    // Ends after 100 ms without new bytes, and each arrival starts that interval again. An empty
    // result therefore means "nothing came" only if the log has already shown that the device
    // finished with the request.
    QByteArray got = port.readAll();
    while (port.waitForReadyRead(100))
        got += port.readAll();
    return got;
}

// The frame that confirms a data packet. It carries only the low byte of the sequence number:
// packet 255 is confirmed with ff, 256 with 00 and 257 with 01.
QByteArray ack(int seq)
{
    return device_frame(0xA3, QByteArray(1, char(seq & 0xFF)));
}

// The worked example: model 7K30A, v1.0.0.3, one item txapp v1.0.0.2 of the
// five bytes 01..05.
QByteArray worked_package()
{
    // 46 bytes: a 24-byte head, a 17-byte item head and 5 data bytes. The item's checksum is at
    // offset 40 and its data starts at 41; other tests use these offsets. The checksum is
    // 01^02^03^04^05 = 01.
    return QByteArray::fromHex("565546" "0300" "1800" "374b33304100000000000000" "01000003" "01"
                               "7478617070000000" "01000002" "05000000" "01"
                               "0102030405");
}

QByteArray item(const QByteArray &name, const QByteArray &data, int checksum_delta = 0)
{
    QByteArray head = padded(name, 8) + QByteArray::fromHex("01000002");
    const quint32 n = quint32(data.size());
    head.append(char(n & 0xFF)).append(char((n >> 8) & 0xFF)).append(char((n >> 16) & 0xFF)).append(char(n >> 24));
    head.append(char(xor_all(data) ^ checksum_delta));
    return head + data;
}

// Builds a package head whose parts can be made wrong one at a time. The item count and head
// length are written as given and are not derived from anything: head_len 25 still yields 24
// bytes, and a count of 2 can be followed by one item.
QByteArray package_head(int items, const QByteArray &magic = "VUF", int major = 3, int minor = 0, int head_len = 24)
{
    QByteArray head = magic;
    head.append(char(major)).append(char(minor)).append(char(head_len & 0xFF)).append(char(head_len >> 8));
    head += padded("7K30A", 12) + QByteArray::fromHex("01000003");
    head.append(char(items));
    return head;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name runs once per row, fetching its columns with QFETCH. The names and column types
// must match between the two. Tests that talk to a device create their own BoxSim, so event counts
// and received files start afresh for each row.
class TestBoxSim : public QObject
{
    Q_OBJECT

private slots:
    void host_frame_builder_matches_the_wire_examples();
    void query_replies_data();
    void query_replies();
    void query_faults_data();
    void query_faults();
    void device_sections();
    void closed_port_hears_nothing();
    void transfer_reassembles_and_cuts_to_size();
    void rewinds_are_accepted_data();
    void rewinds_are_accepted();
    void protocol_violations_are_reported_data();
    void protocol_violations_are_reported();
    void silent_sends_nothing();
    void drop_ack_data();
    void drop_ack();
    void hangup_after_packet();
    void plugged_in_and_pulled_out_through_a_link();
    void device_options_refused_data();
    void device_options_refused();
    void empty_file_is_complete_at_announcement();
    void package_checker_data();
    void package_checker();
    void package_checker_lists_items();
    void received_package_gets_a_verdict_data();
    void received_package_gets_a_verdict();
    void applies_a_package_and_comes_back_data();
    void applies_a_package_and_comes_back();

private:
    // Announces a file and expects the a2 acknowledgement.
    void announce(QSerialPort &port, const QByteArray &name, int size)
    {
        // A failed QCOMPARE in this helper, or in the next one, returns only from the helper. The
        // test is marked as failed, but the calling slot goes on to its next statement.
        send(port, boxsim::build_announce(name, quint32(size)));
        // Six bytes are a complete acknowledgement: five of framing and one of payload, here the
        // chip byte 0x35.
        QCOMPARE(read_at_least(port, 6), device_frame(0xA2, QByteArray(1, char(0x35))));
    }
    void send_packet_acked(QSerialPort &port, const QByteArray &file, int seq)
    {
        // One packet goes out and its acknowledgement is awaited before the next, so a test loop
        // over this helper stays in step with the device.
        send(port, boxsim::build_data_packet(seq, packet_data(file, seq)));
        QCOMPARE(read_at_least(port, 6), ack(seq));
    }
};

void TestBoxSim::host_frame_builder_matches_the_wire_examples()
{
    // Checks the builder against fixed bytes, since the other tests use it to play the host. The
    // last line here sums up as aa^dd^a1^01^35 = e2.
    QCOMPARE(boxsim::build_host_frame(0xA5, {}), QByteArray::fromHex("aadda500d2"));
    QCOMPARE(boxsim::build_host_frame(0xB1, {}), QByteArray::fromHex("aaddb100c6"));
    QCOMPARE(boxsim::build_host_frame(0xA1, QByteArray(1, char(0x35))), QByteArray::fromHex("aadda10135e2"));
    const QByteArray packet = boxsim::build_data_packet(300, QByteArray(1, 'x'));
    // 1031 = 4 header bytes, chip byte, number byte, 1024 data bytes and checksum. One byte of
    // data still gives a full-size packet.
    QCOMPARE(packet.size(), 1031);
    // In the short frames this byte is the payload length. A data packet's 1026 bytes do not fit
    // in it, so it holds the fixed value 0xCC.
    QCOMPARE(quint8(packet[3]), quint8(0xCC));
    // 300 & 0xFF = 44. The data starts at index 6, so with a single data byte index 7 is already
    // padding.
    QCOMPARE(quint8(packet[5]), quint8(300 & 0xFF));
    QCOMPARE(quint8(packet[7]), quint8(0xFF)); // padding
    // 24 = chip byte + 18 characters of name + two zero bytes + three bytes of size.
    QCOMPARE(boxsim::build_announce("7K30A_v1.2.3.4.img", 0x012345).at(3), char(24));
}

void TestBoxSim::query_replies_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray b1 = QByteArray::fromHex("aaddb100c6");
    const QByteArray a5 = QByteArray::fromHex("aadda500d2");
    // The 0xB1 payload: model in 16 bytes, flash version in 16, serial number in 20. That makes 52
    // bytes and a frame of 57.
    const QByteArray default_dev = padded("7K30A", 16) + padded("V1.0.0.3", 16) + padded("7K30A20201210001", 20);
    // The 0xA5 payload: four pairs of a unit code and a 4-byte version, then the byte set by --rtx
    // and three more versions. That is 20 + 1 + 12 = 33 bytes and a frame of 38.
    const QByteArray default_ver = QByteArray::fromHex("00" "01000002" "00" "01000002" "00" "01000002" "00" "01000002"
                                                       "00" "00000000" "00000000" "00000000");

    QTest::newRow("b1 defaults") << QStringList() << b1 << device_frame(0xB1, default_dev);
    // The serial number has exactly 20 characters, so it fills its field with no zero byte behind
    // it.
    QTest::newRow("b1 given") << QStringList{"--model", "7K30B", "--flash-version", "V2.1.0.0", "--serial",
                                             "SN-12345678901234567"}
                              << b1
                              << device_frame(0xB1, padded("7K30B", 16) + padded("V2.1.0.0", 16)
                                                        + "SN-12345678901234567");
    QTest::newRow("a5 defaults") << QStringList() << a5 << device_frame(0xA5, default_ver);
    // Each option must land in its own place in the block, hence a different value for nearly
    // every field. It also covers a unit code of 255 and a version written with a leading v.
    QTest::newRow("a5 friendly options")
        << QStringList{"--unit-codes", "1,2,3,255", "--tx1-ver", "1.0.0.5", "--tx2-ver", "1.0.0.6", "--rx-ver",
                       "v2.0.0.1", "--box-ver", "3.0.0.9", "--rtx", "1", "--tx1-rtx", "1.0.0.3", "--tx2-rtx",
                       "1.0.0.4", "--rx-rtx", "1.0.0.2"}
        << a5
        << device_frame(0xA5, QByteArray::fromHex("01" "01000005" "02" "01000006" "03" "02000001" "ff" "03000009"
                                                  "01" "01000003" "01000004" "01000002"));
    // 33 bytes counting up from 0a, so each position has its own value and a shifted or
    // overwritten byte shows.
    const QByteArray raw = QByteArray::fromHex("0a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272829"
                                               "2a");
    // The later option changes a single byte of the block given before it: offset 20, where 1e
    // becomes 00. The bytes on both sides must stay as they were.
    QTest::newRow("a5 as hex, then one field") << QStringList{"--ver-info", QString::fromLatin1(raw.toHex()),
                                                              "--rtx", "0"}
                                               << a5
                                               << device_frame(0xA5, raw.left(20) + QByteArray(1, '\0') + raw.mid(21));
    // The reply is a correct frame of the other kind, with code and payload both swapped, and not
    // merely a changed code byte.
    QTest::newRow("b1 answered with a5") << QStringList{"--reply-wrong-code"} << b1 << device_frame(0xA5, default_ver);
    QTest::newRow("a5 answered with b1") << QStringList{"--reply-wrong-code"} << a5 << device_frame(0xB1, default_dev);
}

void TestBoxSim::query_replies()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    BoxSim sim;
    // If the simulator does not start, its output is the failure message.
    QVERIFY2(sim.start(args), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    send(*port, request);
    const QByteArray got = read_at_least(*port, reply.size());
    // Compared as hex text so that a mismatch is readable. A reply with extra bytes fails here
    // too.
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
    // The checksum is the XOR of everything before it.
    QCOMPARE(xor_all(got.left(got.size() - 1)), quint8(got.back()));
    QCOMPARE(sim.violations(), 0);
}

void TestBoxSim::query_faults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("requests"); // one code per request: b1 or a5
    // Per request: f = the good frame, n = nothing, x = the frame with a
    // wrong checksum, z = noise bytes and then the good frame.
    QTest::addColumn<QString>("outcomes");

    // Requests are counted per command. The third b1 is the first to be answered and later ones
    // are too, while a5 starts its own count: two more requests go unanswered before the third
    // gets its frame.
    QTest::newRow("answer after 3") << QStringList{"--answer-after", "3"} << QByteArray::fromHex("b1b1b1b1a5a5a5")
                                    << "nnffnnf";
    // Only the first b1 reply is damaged. The second b1 and the a5 behind it get good frames.
    QTest::newRow("bad checksum once") << QStringList{"--bad-checksum", "b1"} << QByteArray::fromHex("b1b1a5")
                                       << "xff";
    // The fault belongs to one command and does not wear off: both a5 requests stay unanswered,
    // while the b1 between them is served.
    QTest::newRow("no reply to a5") << QStringList{"--no-reply", "a5"} << QByteArray::fromHex("a5b1a5") << "nfn";
    QTest::newRow("noise") << QStringList{"--noise"} << QByteArray::fromHex("b1a5b1a5b1") << "zzzzz";
    QTest::newRow("delayed") << QStringList{"--delay-ms", "150"} << QByteArray::fromHex("b1a5") << "ff";
    QTest::newRow("wire time") << QStringList{"--wire-time"} << QByteArray::fromHex("b1a5") << "ff";
}

void TestBoxSim::query_faults()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, requests);
    QFETCH(QString, outcomes);

    BoxSim sim;
    QVERIFY2(sim.start(args), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    const QByteArray dev = padded("7K30A", 16) + padded("V1.0.0.3", 16) + padded("7K30A20201210001", 20);
    // The default 33-byte 0xA5 block again, written without gaps.
    const QByteArray ver = QByteArray::fromHex("000100000200010000020001000002000100000200000000000000000000000000");
    int unanswered = 0;
    for (int i = 0; i < requests.size(); ++i) {
        const quint8 code = quint8(requests[i]);
        const QByteArray good = device_frame(code, code == 0xB1 ? dev : ver);
        send(*port, boxsim::build_host_frame(code, {}));
        // Events add up over the whole run, so request i is the one that brings the count to i +
        // 1. Waiting for plain presence would be satisfied by an earlier request.
        QVERIFY(sim.wait_for_event(" rx cmd=", i + 1));
        const QChar outcome = outcomes[i];
        if (outcome == 'n') {
            // The ignore event must be in the log before the line is checked for silence;
            // otherwise a late reply could be missed. This count is separate because only some of
            // the requests are ignored.
            QVERIFY(sim.wait_for_event(" ignore cmd=", ++unanswered));
            QCOMPARE(read_pending(*port).toHex(' '), QByteArray());
            continue;
        }
        const QByteArray got = read_at_least(*port, good.size());
        if (outcome == 'f') {
            QCOMPARE(got.toHex(' '), good.toHex(' '));
        } else if (outcome == 'x') {
            QCOMPARE(got.size(), good.size());
            // The frame must be right up to its last byte, so that the checksum is the only fault.
            QCOMPARE(got.left(got.size() - 1), good.left(good.size() - 1));
            QVERIFY(got.back() != good.back());
        } else {
            // The noise counts towards the length awaited above, so that read can return before
            // the end of the frame has arrived. The rest is collected here before the two parts
            // are told apart.
            const QByteArray rest = got + read_pending(*port);
            QVERIFY2(rest.endsWith(good), rest.toHex(' ').constData());
            const QByteArray noise = rest.left(rest.size() - good.size());
            QVERIFY(noise.size() >= 1 && noise.size() <= 4);
            // 0xBB is the first byte of a device frame. Noise without it means that the first 0xBB
            // on the line really starts the reply.
            QVERIFY(!noise.contains(char(0xBB)));
        }
    }
    QCOMPARE(sim.violations(), 0);
}

void TestBoxSim::device_sections()
{
    BoxSim sim;
    // Options before the first --device apply to all three devices, and those after a --device
    // only to that one. Device 1 replaces the model and is silent; device 2 must be back at 7K30X,
    // with only its serial number changed.
    QVERIFY2(sim.start({"--model", "7K30X", "--device", "--device", "--model", "7K30B", "--silent", "--device",
                        "--serial", "CUSTOM"}),
             qPrintable(sim.output()));
    QCOMPARE(sim.device_paths().size(), 3);
    const QByteArray expected[3] = {
        padded("7K30X", 16) + padded("V1.0.0.3", 16) + padded("7K30A20201210001", 20),
        QByteArray(),
        padded("7K30X", 16) + padded("V1.0.0.3", 16) + padded("CUSTOM", 20),
    };
    for (int i = 0; i < 3; ++i) {
        auto port = open_port(sim.device_paths()[i]);
        QVERIFY(port);
        send(*port, QByteArray::fromHex("aaddb100c6"));
        // An empty entry marks the silent device. Its ignore event is matched with the device
        // index in front, so another device's event cannot stand in for it.
        if (expected[i].isEmpty()) {
            QVERIFY(sim.wait_for_event(QStringLiteral("%1 ignore cmd=b1 why=silent").arg(i)));
            QCOMPARE(read_pending(*port), QByteArray());
        } else {
            QCOMPARE(read_at_least(*port, 57).toHex(' '), device_frame(0xB1, expected[i]).toHex(' '));
        }
    }
    // The tool closes and reopens ports; the device must still be there.
    auto again = open_port(sim.device_paths()[0]);
    QVERIFY(again);
    send(*again, QByteArray::fromHex("aadda500d2"));
    QCOMPARE(read_at_least(*again, 38).size(), 38);
}

void TestBoxSim::closed_port_hears_nothing()
{
    BoxSim sim;
    // The 200 ms delay leaves time to close the port after the request was received and before its
    // reply is due.
    QVERIFY2(sim.start({"--delay-ms", "200"}), qPrintable(sim.output()));
    const QString path = sim.device_paths().value(0);
    {
        // The port lives only in this block. Leaving it closes the line, and it must not happen
        // before the rx event, or the request itself might not have been read.
        auto port = open_port(path);
        QVERIFY(port);
        send(*port, QByteArray::fromHex("aaddb100c6"));
        QVERIFY(sim.wait_for_event(" rx cmd=b1"));
    }
    // Order matters: the close must be seen and the overdue reply dropped before the port is
    // opened again. Opening earlier could let the old reply reach the new session.
    QVERIFY(sim.wait_for_event(" port-close users=0"));
    QVERIFY(sim.wait_for_event(" unheard cmd=b1"));
    // The next session starts clean: its first bytes are the reply to its
    // own request, not the one the closed session missed.
    auto port = open_port(path);
    QVERIFY(port);
    send(*port, QByteArray::fromHex("aadda500d2"));
    const QByteArray got = read_at_least(*port, 38);
    QCOMPARE(got.size(), 38);
    QCOMPARE(quint8(got[2]), quint8(0xA5));
    // Nothing may follow the 38 bytes, and the log must not show that the b1 reply was sent after
    // all.
    QCOMPARE(read_pending(*port), QByteArray());
    QCOMPARE(sim.count_events(" tx cmd=b1"), 0);
}

void TestBoxSim::transfer_reassembles_and_cuts_to_size()
{
    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    // 2500 bytes take three packets: 1024 + 1024 + 452. The third is padded with 572 bytes of
    // 0xff, which the device has to cut off using the announced size.
    const QByteArray file = test_data(2500);

    send(*port, QByteArray::fromHex("aadda10135e2"));
    QCOMPARE(read_at_least(*port, 6), device_frame(0xA1, QByteArray(1, char(0x35))));
    announce(*port, "fw.bin", file.size());
    for (int seq = 1; seq <= 3; ++seq)
        send_packet_acked(*port, file, seq);

    QVERIFY(sim.wait_for_event(" verdict raw"));
    QCOMPARE(sim.received_file("fw.bin"), file);
    QCOMPARE(sim.count_events(" file path="), 1);
    QCOMPARE(sim.count_events(" announce name=fw.bin size=2500"), 1);
    // 1026 is the chip byte, the number byte and the 1024 data bytes. num is the byte on the wire
    // and seq the full sequence number; they differ from packet 256 on.
    QCOMPARE(sim.count_events(" rx cmd=a3 len=1026 num=3 seq=3"), 1);
    // The reply's event line follows its bytes: it may come after we read them.
    QVERIFY(sim.wait_for_event(" tx cmd=a3 len=1 num=3"));
    QCOMPARE(sim.count_events(" tx cmd=a3 len=1 num=3"), 1);
    QCOMPARE(sim.violations(), 0);
    QVERIFY(sim.output().contains("received fw.bin 2500 bytes: raw file"));
}

void TestBoxSim::rewinds_are_accepted_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("order"); // sequence numbers as the tool sends them
    QTest::addColumn<int>("writes");       // times the complete file is written

    // 5000 bytes make five packets. The step back from 3 to 2 comes before the last packet, so the
    // file is completed once.
    QTest::newRow("rewind in the middle") << 5000 << QList<int>{1, 2, 3, 2, 3, 4, 5} << 1;
    QTest::newRow("first packet resent") << 3000 << QList<int>{1, 1, 2, 3} << 1;
    // Packet 3 completes the file, and after the rewind it completes it again. The file is
    // therefore written twice, and the second version counts.
    QTest::newRow("last packet resent") << 3000 << QList<int>{1, 2, 3, 2, 3} << 2;
    // On the wire 256 is 00 and 257 is 01. After 256 the order goes back to 255, so the number
    // byte runs ff, 00, ff, 00, 01. The device has to work out the full sequence number from it,
    // both backwards and forwards. The file is 7 bytes short of 260 packets, so the last one is
    // padded.
    QList<int> wrap;
    for (int s = 1; s <= 256; ++s)
        wrap << s;
    wrap << 255 << 256;
    for (int s = 257; s <= 260; ++s)
        wrap << s;
    QTest::newRow("rewind across the wrap at 256") << 260 * 1024 - 7 << wrap << 1;
}

void TestBoxSim::rewinds_are_accepted()
{
    QFETCH(int, size);
    QFETCH(QList<int>, order);
    QFETCH(int, writes);

    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    const QByteArray file = test_data(size, size);
    announce(*port, "image.bin", size);
    // A stale copy of the packet proves that a resend overwrites it.
    QByteArray sent = file;
    for (int i = 0; i < order.size(); ++i) {
        const int seq = order[i];
        // True when the same number occurs earlier in the order. Together with the next line it
        // picks out the first sending of a packet that will come again.
        const bool resent = order.indexOf(seq) < i;
        const bool resent_later = order.lastIndexOf(seq) > i;
        QByteArray data = packet_data(file, seq);
        // That first copy is filled with 's' at its proper length, and the later one has the real
        // data. In the order 1, 2, 3, 2, 3 the first 2 and the first 3 are stale, so the first
        // file written is wrong and the second is right.
        if (resent_later && !resent)
            data.fill('s');
        send(*port, boxsim::build_data_packet(seq, data));
        QCOMPARE(read_at_least(*port, 6), ack(seq));
    }
    // Waiting for the full number of verdicts makes sure that the file read below is the last one
    // written.
    QVERIFY(sim.wait_for_event(" verdict raw", writes));
    QCOMPARE(sim.count_events(" file path="), writes);
    QCOMPARE(sim.received_file("image.bin").size(), size);
    QVERIFY(sim.received_file("image.bin") == sent);
    // Comparing the lines instead of their number puts the first difference into the failure
    // message.
    QCOMPARE(sim.violation_lines(), QStringList());
}

void TestBoxSim::protocol_violations_are_reported_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("kind");

    using namespace boxsim;
    // 3000 bytes make three packets, the last with 952 bytes of data. The rows about numbers and
    // padding below build on this size.
    const QByteArray a2 = build_announce("f.bin", 3000);
    // Only the chip byte at index 4 is to be wrong. The checksum is worked out again, since
    // otherwise the frame would be reported for its checksum and not for the chip.
    QByteArray a2_wrong_chip = a2;
    a2_wrong_chip[4] = 0x36;
    a2_wrong_chip[a2_wrong_chip.size() - 1] = char(xor_all(a2_wrong_chip.left(a2_wrong_chip.size() - 1)));

    QTest::newRow("bad checksum") << QByteArray::fromHex("aadda500d3") << "checksum";
    // Four bytes, including the header of the opposite direction, must give a single report and
    // not one per byte.
    QTest::newRow("garbage before a frame") << QByteArray::fromHex("0102bbdd") << "garbage";
    // The request behind it is swallowed at first and found again once the
    // line has been quiet long enough to give the broken frame up.
    QTest::newRow("incomplete frame") << QByteArray::fromHex("aadda12035") << "incomplete";
    QTest::newRow("unknown command") << build_host_frame(0xA7, {}) << "command";
    QTest::newRow("a1 chip byte") << build_host_frame(0xA1, QByteArray(1, char(0x36))) << "chip";
    QTest::newRow("a1 without payload") << build_host_frame(0xA1, {}) << "length";
    QTest::newRow("b1 with payload") << build_host_frame(0xB1, QByteArray(1, 'x')) << "length";
    QTest::newRow("a2 chip byte") << a2_wrong_chip << "chip";
    QTest::newRow("a2 empty name") << build_announce("", 10) << "name";
    QTest::newRow("a2 with a path") << build_announce("dir/f.bin", 10) << "name";
    // The payload is chip byte, the letter f and three bytes of size, without the two zero bytes
    // that separate name and size.
    QTest::newRow("a2 size not after 00 00") << build_host_frame(0xA2, QByteArray::fromHex("3566012345")) << "length";
    QTest::newRow("a3 before a2") << build_data_packet(1, "abc") << "order";
    QTest::newRow("a3 short") << build_host_frame(0xA3, QByteArray::fromHex("3501aabb")) << "length";
    // The device expects 2 or a rewind after packet 1, so 3 leaves a gap.
    QTest::newRow("a3 skips a packet") << a2 + build_data_packet(1, "x") + build_data_packet(3, "y") << "number";
    QTest::newRow("a3 starts at 2") << a2 + build_data_packet(2, "x") << "number";
    // Packet 3 has exactly 952 bytes and the builder pads it correctly, so the file is complete
    // without complaint. Packet 4 is then the only violation.
    QTest::newRow("a3 beyond the end") << a2 + build_data_packet(1, "x") + build_data_packet(2, "x")
                                              + build_data_packet(3, test_data(952)) + build_data_packet(4, "x")
                                       << "number";
    // Here packet 3 is filled to 1024 bytes, so its last 72, past the announced size, are data
    // instead of 0xff.
    QTest::newRow("a3 padding not 0xff") << a2 + build_data_packet(1, "x") + build_data_packet(2, "x")
                                                + build_data_packet(3, test_data(1024))
                                         << "padding";
}

void TestBoxSim::protocol_violations_are_reported()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, kind);

    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    send(*port, input);
    // A good request behind the bad input: the device is back in step.
    send(*port, QByteArray::fromHex("aaddb100c6"));
    // The b1 reply shows that the bad input has been dealt with, so the violations can be counted
    // now.
    QVERIFY(sim.wait_for_event(" tx cmd=b1"));
    const QStringList lines = sim.violation_lines();
    // Exactly one: a fault must not set off further reports, and the good request behind it must
    // not be reported either.
    QCOMPARE(lines.size(), 1);
    // The spaces around the kind make it match as a whole word.
    QVERIFY2(lines[0].contains(" kind=" + kind + " "), qPrintable(lines[0]));
    QVERIFY(sim.output().contains("VIOLATION: "));
    // Only the end is compared, because rows with valid packets in front also leave their
    // acknowledgements on the line.
    QVERIFY(read_pending(*port).endsWith(device_frame(0xB1, padded("7K30A", 16) + padded("V1.0.0.3", 16)
                                                                + padded("7K30A20201210001", 20))));
}

void TestBoxSim::silent_sends_nothing()
{
    BoxSim sim;
    QVERIFY2(sim.start({"--silent"}), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    const QByteArray file = test_data(100);
    // Five requests in one write, so the device also has to find the frame limits itself. The 100
    // bytes of the file fit in the single packet at the end.
    send(*port, QByteArray::fromHex("aaddb100c6") + QByteArray::fromHex("aadda500d2")
                    + QByteArray::fromHex("aadda10135e2") + boxsim::build_announce("x.bin", 100)
                    + boxsim::build_data_packet(1, file));
    // One ignore event for each of the five requests. Only then does an empty line prove that none
    // was answered.
    QVERIFY(sim.wait_for_event(" ignore cmd=", 5));
    QCOMPARE(read_pending(*port), QByteArray());
    QCOMPARE(sim.count_events(" tx "), 0);
    // Silent, not deaf: the file still arrives.
    QVERIFY(sim.wait_for_event(" verdict raw"));
    QCOMPARE(sim.received_file("x.bin"), file);
}

void TestBoxSim::drop_ack_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("acked_on_resend");
    // Both options take the sequence number whose acknowledgement is held back. The first does so
    // one time only, the second on the resend as well.
    QTest::newRow("once") << "--drop-ack" << true;
    QTest::newRow("always") << "--drop-ack-always" << false;
}

void TestBoxSim::drop_ack()
{
    QFETCH(QString, option);
    QFETCH(bool, acked_on_resend);

    BoxSim sim;
    QVERIFY2(sim.start({option, "2"}), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    const QByteArray file = test_data(3000);
    announce(*port, "d.bin", file.size());
    send_packet_acked(*port, file, 1);
    send(*port, boxsim::build_data_packet(2, packet_data(file, 2)));
    // The drop event shows that the packet was taken in and its acknowledgement withheld, so the
    // silence checked next is not just a slow reply.
    QVERIFY(sim.wait_for_event(" drop cmd=a3 num=2 seq=2"));
    QCOMPARE(read_pending(*port), QByteArray());
    // The tool's rewind: the previous packet again, then the unacknowledged one.
    send_packet_acked(*port, file, 1);
    send(*port, boxsim::build_data_packet(2, packet_data(file, 2)));
    if (acked_on_resend) {
        QCOMPARE(read_at_least(*port, 6), ack(2));
        send_packet_acked(*port, file, 3);
        QVERIFY(sim.wait_for_event(" verdict raw"));
        QCOMPARE(sim.received_file("d.bin"), file);
        QCOMPARE(sim.count_events(" drop "), 1);
    } else {
        // The second drop event belongs to the resend. Without the count the first one would match
        // at once.
        QVERIFY(sim.wait_for_event(" drop cmd=a3 num=2 seq=2", 2));
        QCOMPARE(read_pending(*port), QByteArray());
    }
    // Going back to packet 1 is part of the protocol and must not be logged as a violation,
    // whether or not packet 2 is confirmed in the end.
    QCOMPARE(sim.violations(), 0);
}

void TestBoxSim::hangup_after_packet()
{
    BoxSim sim;
    QVERIFY2(sim.start({"--hangup-after", "2"}), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    const QByteArray file = test_data(3000);
    announce(*port, "h.bin", file.size());
    send_packet_acked(*port, file, 1);
    // Sent without waiting for an acknowledgement, because the device hangs up after this packet.
    send(*port, boxsim::build_data_packet(2, packet_data(file, 2)));
    QVERIFY(sim.wait_for_event(" hangup"));
    // The port reports the lost line instead of waiting forever.
    const QSerialPort::SerialPortError error = wait_for_port_error(*port, 5000);
    port->close();
    QVERIFY2(is_hang_up(error), qPrintable(QString::number(error)));
    QVERIFY(sim.is_running()); // the other devices, if any, go on
}

void TestBoxSim::plugged_in_and_pulled_out_through_a_link()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("case0"));
    BoxSim sim;
    // The times alternate between plug and unplug and must rise. The device appears at 1000 ms,
    // goes at 2500 ms and returns at 3000 ms, so the first exchange has to fit into the 1500 ms
    // between.
    QVERIFY2(sim.start({"--link", link, "--plug-after-ms", "1000", "--unplug-after-ms", "2500", "--plug-after-ms",
                        "3000"}),
             qPrintable(sim.output()));
    // The link is the device's name from the start, before it is there.
    QCOMPARE(sim.device_paths(), QStringList{link});
    // isSymLink looks at the link itself, so one pointing to a vanished pty would still be
    // noticed. A new QFileInfo is made for each check because the class caches what it has read.
    QVERIFY(!QFileInfo(link).isSymLink());

    const QByteArray b1 = QByteArray::fromHex("aaddb100c6");
    const QByteArray info = device_frame(0xB1, padded("7K30A", 16) + padded("V1.0.0.3", 16)
                                                   + padded("7K30A20201210001", 20));
    QVERIFY(sim.wait_for_event(QStringLiteral("0 plug ")));
    QVERIFY(QFileInfo(link).isSymLink());
    auto port = open_port(link);
    QVERIFY(port);
    send(*port, b1);
    QCOMPARE(read_at_least(*port, info.size()).toHex(' '), info.toHex(' '));

    // Pulled out: the link goes and the open line hangs up.
    QVERIFY(sim.wait_for_event(QStringLiteral("0 unplug ")));
    QVERIFY(!QFileInfo(link).isSymLink());
    const QSerialPort::SerialPortError error = wait_for_port_error(*port, 5000);
    QVERIFY2(is_hang_up(error), qPrintable(QString::number(error)));
    port->close();

    // Plugged in again: a fresh device behind the same link.
    QVERIFY(sim.wait_for_event(QStringLiteral("0 plug "), 2));
    QVERIFY(QFileInfo(link).isSymLink());
    auto again = open_port(link);
    QVERIFY(again);
    send(*again, b1);
    QCOMPARE(read_at_least(*again, info.size()).toHex(' '), info.toHex(' '));
    // One ready event for each time the device was plugged in.
    QCOMPARE(sim.count_events(QStringLiteral("0 ready ")), 2);
    QCOMPARE(sim.violations(), 0);

    // Stopped, box-sim leaves no link behind.
    again->close();
    // Stopped while the device is plugged in, so there is a link to be removed.
    sim.stop();
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestBoxSim::device_options_refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("plug without a link") << QStringList{"--plug-after-ms", "100"}
                                         << "device 0: --plug-after-ms needs --link";
    QTest::newRow("two plugs in a row") << QStringList{"--link", "x", "--plug-after-ms", "100", "--plug-after-ms",
                                                       "300"}
                                        << "device 0: --plug-after-ms 300 follows --plug-after-ms 100";
    // Equal times are refused as well: each step has to be later than the one before, even if plug
    // and unplug alternate properly.
    QTest::newRow("unplug and plug at once") << QStringList{"--link", "x", "--unplug-after-ms", "100",
                                                            "--plug-after-ms", "100"}
                                             << "--plug-after-ms 100 follows --unplug-after-ms 100";
    QTest::newRow("one link for two devices") << QStringList{"--link", "x", "--count", "2"}
                                              << "--link x is given to more than one device";
    QTest::newRow("a negative time") << QStringList{"--unplug-after-ms", "-5"}
                                     << "bad value \"-5\" for --unplug-after-ms";
    QTest::newRow("reboot without apply") << QStringList{"--reboot-ms", "100"} << "device 0: --reboot-ms needs --apply-ms";
    QTest::newRow("versions without reboot") << QStringList{"--apply-ms", "1", "--versions-after", "1.0.0.1,1.0.0.1,1.0.0.1,1.0.0.1"}
                                             << "--versions-after need --reboot-ms";
    QTest::newRow("three versions") << QStringList{"--versions-after", "1.0.0.1,1.0.0.1,1.0.0.1"}
                                    << "bad value \"1.0.0.1,1.0.0.1,1.0.0.1\" for --versions-after";
    // 256 does not fit into the single byte that each part of a version has in the 0xA5 block.
    QTest::newRow("a bad version") << QStringList{"--versions-after", "1.0.0.1,1.0.0.1,1.0.0.1,1.0.256.1"}
                                   << "for --versions-after: expected four numbers";
}

void TestBoxSim::device_options_refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    BoxSim sim;
    QVERIFY(!sim.start(args));
    // The process may still be ending when start() returns. Waiting for its exit makes sure that
    // the whole error message is in the output.
    QTRY_VERIFY(!sim.is_running());
    QVERIFY2(sim.output().contains(error), qPrintable(sim.output()));
}

void TestBoxSim::empty_file_is_complete_at_announcement()
{
    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    auto port = open_port(sim.device_paths().value(0));
    QVERIFY(port);
    // With size 0 there is no packet to wait for, so the verdict must follow the announcement
    // directly.
    announce(*port, "empty.img", 0);
    QVERIFY(sim.wait_for_event(" verdict raw"));
    const QByteArray got = sim.received_file("empty.img");
    // Qt tells a null array from an empty one, so this asks for more than the size check alone,
    // which a null array would also pass.
    QVERIFY(!got.isNull());
    QCOMPARE(got.size(), 0);
    // No data may follow.
    send(*port, boxsim::build_data_packet(1, "x"));
    // Packet 1 already lies beyond the end of an empty file.
    QVERIFY(sim.wait_for_event(" violation kind=number"));
}

void TestBoxSim::package_checker_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("reason"); // a part of the reason text

    const QByteArray good = worked_package();
    QTest::newRow("worked example") << good << true << "";
    QTest::newRow("zero items") << package_head(0) << true << "";
    // An item without data is valid. Its length is 0 and so is its checksum, the XOR of nothing.
    QTest::newRow("two items, one empty") << package_head(2) + item("txapp", "abc") + item("logo", "") << true << "";
    QTest::newRow("bad magic") << package_head(1, "VUG") + item("txapp", "abc") << false << "magic 56 55 47";
    // These 11 bytes are also shorter than a head, but the reason must name the magic: it is
    // judged before the length. The cut head two rows below has the right magic and is refused for
    // its length.
    QTest::newRow("not a package") << QByteArray("hello world") << false << "magic";
    QTest::newRow("empty file") << QByteArray() << false << "too short";
    QTest::newRow("head cut short") << good.left(20) << false << "shorter than the 24-byte package head";
    QTest::newRow("protocol 2.0") << package_head(1, "VUF", 2, 0) + item("txapp", "abc") << false
                                  << "protocol version 2.0";
    QTest::newRow("head length 25") << package_head(1, "VUF", 3, 0, 25) + item("txapp", "abc") << false
                                    << "head length 25";
    // Offset 40 is the checksum byte of the only item: 24 bytes of head and 16 of the item's own
    // head come before it. The correct value is 01.
    QByteArray bad_sum = good;
    bad_sum[40] = 0x07;
    QTest::newRow("bad checksum") << bad_sum << false << "item 1 (txapp) checksum 0x07, expected 0x01";
    QTest::newRow("bad checksum of item 2")
        << package_head(2) + item("txapp", "abc") + item("rxapp", "defg", 0x10) << false << "item 2 (rxapp) checksum";
    QTest::newRow("truncated item data") << good.left(good.size() - 2) << false
                                         << "item 1 (txapp): length 5, but only 3 bytes left";
    // The first 10 bytes of the second item are not even a whole item head, which has 17.
    QTest::newRow("truncated item head") << package_head(2) + item("txapp", "abc") + item("rxapp", "d").left(10)
                                         << false << "item 2: head cut short, 10 of 17 bytes";
    QTest::newRow("trailing bytes") << good + "xyz" << false << "3 trailing byte(s) after item 1";
    QTest::newRow("trailing bytes after the head") << package_head(0) + "x" << false
                                                   << "1 trailing byte(s) after the package head";
    QTest::newRow("count too high") << package_head(2) + item("txapp", "abc") << false
                                    << "item count 2, but 1 item is present";
    // What follows the declared item is itself a complete item, so the reason speaks of the count
    // and not of trailing bytes.
    QTest::newRow("count too low") << package_head(1) + item("txapp", "abc") + item("rxapp", "de") << false
                                   << "item count 1, but 2 items are present";
    // The largest length the field can hold. Added to an offset in 32 bits it would wrap round to
    // a small number, so it has to be compared with the bytes that are left.
    QTest::newRow("huge length") << package_head(1) + QByteArray::fromHex("7478617070000000" "01000002" "ffffffff" "00")
                                 << false << "length 4294967295";
}

void TestBoxSim::package_checker()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, valid);
    QFETCH(QString, reason);

    const boxsim::PackageVerdict v = boxsim::check_package(file);
    QVERIFY2(v.valid == valid, qPrintable(v.reason));
    QVERIFY2(v.reason.contains(reason), qPrintable(v.reason));
    // A reason is given exactly when the package is invalid.
    QCOMPARE(v.reason.isEmpty(), valid);
    // Every cut of the input must be judged without reading past its end
    // (the sanitizer build catches a stray read), with a reason when invalid.
    for (int n = 0; n < file.size(); ++n) {
        const boxsim::PackageVerdict cut = boxsim::check_package(file.left(n));
        // This does not demand that a cut be invalid. Cutting "xyz" off the row with trailing
        // bytes leaves the valid worked example, so only verdict and reason must agree.
        QCOMPARE(cut.reason.isEmpty(), cut.valid);
    }
}

void TestBoxSim::package_checker_lists_items()
{
    const boxsim::PackageVerdict v = boxsim::check_package(worked_package());
    QVERIFY(v.valid);
    QCOMPARE(v.model, QString("7K30A"));
    QCOMPARE(v.version_text(), QString("1.0.0.3"));
    QCOMPARE(v.declared_items, 1);
    QCOMPARE(v.items.size(), 1);
    QCOMPARE(v.items[0].name, QString("txapp"));
    QCOMPARE(v.items[0].version_text(), QString("1.0.0.2"));
    QCOMPARE(v.items[0].length, 5u);
    QCOMPARE(v.items[0].checksum, quint8(1));
    // 24 bytes of package head plus 17 of item head.
    QCOMPARE(v.items[0].data_offset, 41);
    QCOMPARE(v.summary(), QString("package valid, 1 item"));
}

void TestBoxSim::received_package_gets_a_verdict_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("line");

    QByteArray bad = worked_package();
    bad[40] = 0x07;
    QTest::newRow("valid") << worked_package() << " verdict ok items=1" << "package valid, 1 item";
    // Spaces in the reason are written as %20 in the event log, while the output line has the
    // plain text. The event is given only up to the word checksum, because the test looks for it
    // as a part of the line.
    QTest::newRow("invalid") << bad << " verdict bad reason=item%201%20(txapp)%20checksum"
                             << "package INVALID: item 1 (txapp) checksum 0x07, expected 0x01";
    // 24 + 17 + 3000 + 17 + 700 = 3758 bytes, which is four packets. The second item's head lies
    // inside the third packet, so the check has to work on the joined file.
    const QByteArray big = package_head(2) + item("txapp", test_data(3000)) + item("boxapp", test_data(700, 2));
    QTest::newRow("valid, several packets") << big << " verdict ok items=2" << "package valid, 2 items";
}

void TestBoxSim::received_package_gets_a_verdict()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, event);
    QFETCH(QString, line);

    BoxSim sim;
    QVERIFY2(sim.start({"--count", "2"}), qPrintable(sim.output()));
    QCOMPARE(sim.device_paths().size(), 2);
    // Uses the second of two devices, so a mix-up of indexes or folders would show.
    auto port = open_port(sim.device_paths()[1]);
    QVERIFY(port);
    const QByteArray name = "7K30A_v1.0.0.3.img";
    announce(*port, name, file.size());
    // Rounds up: 46 bytes give 1069 / 1024 = 1 packet, 3758 give 4781 / 1024 = 4. An exact
    // multiple gets no extra packet.
    const int packets = (file.size() + 1023) / 1024;
    for (int seq = 1; seq <= packets; ++seq)
        send_packet_acked(*port, file, seq);
    QVERIFY(sim.wait_for_event("1" + event));
    // Device 1 writes into its own folder.
    QCOMPARE(sim.received_file(name, 1), file);
    QVERIFY(!QFile::exists(sim.received_file_path(name, 0)));
    QVERIFY2(sim.output().contains(QStringLiteral("box-sim[1]: received %1 %2 bytes: %3")
                                       .arg(QString::fromLatin1(name), QString::number(file.size()), line)),
             qPrintable(sim.output()));
    QCOMPARE(sim.violations(), 0);
}


void TestBoxSim::applies_a_package_and_comes_back_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("comes_back");
    QTest::addColumn<bool>("other_link");
    QTest::addColumn<QByteArray>("versions"); // the 0xA5 block after coming back

    // The default block, which a device that keeps its versions must still report.
    const QByteArray old_block = QByteArray::fromHex("00" "01000002" "00" "01000002" "00" "01000002" "00" "01000002"
                                                     "00" "00000000" "00000000" "00000000");
    // The four versions go behind the four unit codes in the order of --versions-after. The codes
    // and the last 13 bytes stay as they were.
    const QByteArray new_block = QByteArray::fromHex("00" "01000005" "00" "01000005" "00" "01000006" "00" "02000001"
                                                     "00" "00000000" "00000000" "00000000");
    QTest::newRow("applies it") << QStringList{"--reboot-ms", "300", "--versions-after", "1.0.0.5,1.0.0.5,1.0.0.6,v2.0.0.1"}
                                << true << false << new_block;
    QTest::newRow("keeps its old versions") << QStringList{"--reboot-ms", "300"} << true << false << old_block;
    // "@other" stands for a path in the temporary directory, which exists only once the test
    // itself runs.
    QTest::newRow("under another name") << QStringList{"--reboot-ms", "300", "--reboot-link", "@other"} << true
                                        << true << old_block;
    QTest::newRow("never comes back") << QStringList() << false << false << QByteArray();
}

void TestBoxSim::applies_a_package_and_comes_back()
{
    QFETCH(QStringList, args);
    QFETCH(bool, comes_back);
    QFETCH(bool, other_link);
    QFETCH(QByteArray, versions);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("case0"));
    const QString other = dir.filePath(QStringLiteral("case0-again"));
    // Must happen before start(), so that the simulator gets the real path. Rows without the
    // placeholder are left unchanged.
    args.replaceInStrings(QStringLiteral("@other"), other);
    BoxSim sim;
    QVERIFY2(sim.start(QStringList{"--link", link, "--apply-ms", "200"} + args), qPrintable(sim.output()));
    {
        // This port belongs to the first connection. It is closed at the end of the block, before
        // the device is opened again.
        auto port = open_port(link);
        QVERIFY(port);
        const QByteArray file = worked_package();
        announce(*port, "7K30A_v1.0.0.3.img", file.size());
        send_packet_acked(*port, file, 1);
        QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict ok")));
        // Applying it, the case hangs up: the open line ends, the link goes.
        QVERIFY(sim.wait_for_event(QStringLiteral("0 apply ")));
        // The port was idle after the acknowledgement, so the error reported here comes from the
        // device ending the line.
        const QSerialPort::SerialPortError error = wait_for_port_error(*port, 10000);
        QVERIFY2(is_hang_up(error), qPrintable(QString::number(error)));
    }
    if (!comes_back) {
        QVERIFY(!QFileInfo(link).isSymLink());
        // Whatever comes after the hang-up, it is never a return: box-sim is
        // asked to stop, and its log must not show one.
        sim.stop();
        // Counted after stop(), when no more events can be added, so a late return would be seen.
        QCOMPARE(sim.count_events(QStringLiteral("0 reboot ")), 0);
        return;
    }
    QVERIFY(sim.wait_for_event(QStringLiteral("0 reboot ")));
    // The device comes back under the new name if one was given, and then the old link must stay
    // away.
    const QString back_on = other_link ? other : link;
    QVERIFY(QFileInfo(back_on).isSymLink());
    if (other_link)
        QVERIFY(!QFileInfo(link).isSymLink());
    auto again = open_port(back_on);
    QVERIFY(again);
    send(*again, QByteArray::fromHex("aadda500d2"));
    // The versions reported after the return show whether the package took effect.
    const QByteArray expected = device_frame(0xA5, versions);
    QCOMPARE(read_at_least(*again, expected.size()).toHex(' '), expected.toHex(' '));
    // Serial number unchanged: the tool finds the case by it.
    send(*again, QByteArray::fromHex("aaddb100c6"));
    // The whole 0xB1 block is as before, including the flash version, even in the row where the
    // versions of the 0xA5 block have changed.
    const QByteArray info = device_frame(0xB1, padded("7K30A", 16) + padded("V1.0.0.3", 16)
                                                   + padded("7K30A20201210001", 20));
    QCOMPARE(read_at_least(*again, info.size()).toHex(' '), info.toHex(' '));
    QCOMPARE(sim.violations(), 0);
}

// Creates a QCoreApplication without any GUI, which is enough for QSerialPort and QTRY_VERIFY and
// lets the tests run without a display. The moc file has to be included below because the class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBoxSim)
#include "tst_boxsim.moc"
