/*
 * Runs Uart against a pseudo-terminal pair, with the test playing the device on the master side.
 * Incoming bytes travel from the master through the event loop into the receive buffer, where
 * read_byte() takes them one at a time; outgoing frames are read back from the master. Failures
 * come from a missing path, a direct call of the error slot or a real hang-up, and are judged by
 * the log, the signals and whether the port is still open. Since arrivals need a running event
 * loop, sizes are polled before contents are compared.
 */
#include "logcapture.h"
#include "ptypair.h"
#include "tempworkdir.h"
#include "utilities/configs.h"
#include "uart/uart.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSerialPortInfo>
#include <QtTest>

#include <memory>

// Lets the enum travel through QVariant, which the data columns and QFETCH rely on.
Q_DECLARE_METATYPE(QSerialPort::SerialPortError)

namespace {

// The object is returned even when the port did not open, so callers that need a working line
// check is_open() themselves.
std::unique_ptr<Uart> open_uart(const QString &path)
{
    return std::make_unique<Uart>(path, 115200, 8, QStringLiteral("N"), 1);
}

// Lets the port's notifications run for a while, without asserting on time.
void pump_events(int msec)
{
    QElapsedTimer t;
    t.start();
    // qWait() keeps the event loop running, which a plain sleep would not. The total can overshoot
    // by about one 20 ms slice.
    while (t.elapsed() < msec)
        QTest::qWait(20);
}

QByteArray pattern(int size)
{
    QByteArray bytes;
    // Because 7 is odd, every 256 consecutive bytes hold all 256 values, zero included. A path
    // that treats the data as text or drops special bytes would be noticed.
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 7 + 3) & 0xFF));
    return bytes;
}

} // namespace

// Each test creates its own pair and its own Uart. The settings singleton is the one thing that
// outlives a test, which is why a single test may use it.
class TestUart : public QObject
{
    Q_OBJECT

private slots:
    void line_settings_are_fixed_data();
    void line_settings_are_fixed();
    void read_byte_across_ready_read();
    void bursts_larger_than_the_port_buffer_arrive_whole();
    void write_data_reaches_the_line();
    void missing_port_leaves_a_usable_object();
    void candidate_list_appends_extra_ports();
    void error_handling_data();
    void error_handling();
    void hang_up_closes_the_port_once();
    void destruction_closes_and_frees_the_port();
    void declares_three_slots_and_two_signals();
};

void TestUart::line_settings_are_fixed_data()
{
    QTest::addColumn<int>("data_bits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("stop_bits");
    QTest::newRow("8N1 asked") << 8 << "N" << 1;
    // Asks for a different format on purpose: the expected result does not change with the row.
    QTest::newRow("7E2 asked") << 7 << "E" << 2;
}

void TestUart::line_settings_are_fixed()
{
    QFETCH(int, data_bits);
    QFETCH(QString, parity);
    QFETCH(int, stop_bits);
    PtyPair pty;
    QVERIFY(pty.is_valid());
    Uart uart(pty.slave_path(), 115200, quint8(data_bits), parity, quint8(stop_bits));
    QVERIFY(uart.is_open());
    // The expected string is a constant, so this holds the rule that the data bits, parity and
    // stop bits handed to the constructor have no effect on the line.
    QCOMPARE(pty.slave_line_settings(), QStringLiteral("115200 8N1"));
}

void TestUart::read_byte_across_ready_read()
{
    PtyPair pty;
    QVERIFY(pty.is_valid());
    const auto uart = open_uart(pty.slave_path());
    QVERIFY(uart->is_open());

    // An arbitrary marker value: it must survive a failed read, which shows that read_byte()
    // writes its output only on success.
    quint8 byte = 0x5A;
    QCOMPARE(uart->read_byte(&byte), -1);
    QCOMPARE(byte, quint8(0x5A));

    // The length is given explicitly because the data contains a zero byte, where a plain string
    // conversion would stop.
    const QByteArray sent("\xBB\xDD\xB1\x00\xCC", 5);
    QVERIFY(pty.write_master(sent));
    QTRY_COMPARE(uart->get_rx_size(), 5);
    // Looking at the buffer takes nothing out of it: the loop below still finds all five bytes,
    // and the size falls from 4 to 0 as they are read.
    QCOMPARE(uart->get_rx_buffer(), sent);
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(uart->read_byte(&byte), 0);
        QCOMPARE(byte, quint8(sent[i]));
        QCOMPARE(uart->get_rx_size(), sent.size() - i - 1);
    }
    byte = 0x5A;
    QCOMPARE(uart->read_byte(&byte), -1);
    QCOMPARE(byte, quint8(0x5A));

    // Later arrivals queue behind what is still unread.
    QVERIFY(pty.write_master("abc"));
    QTRY_COMPARE(uart->get_rx_size(), 3);
    QCOMPARE(uart->read_byte(&byte), 0);
    QVERIFY(pty.write_master("def"));
    QTRY_COMPARE(uart->get_rx_size(), 5);
    // One byte of the first three was consumed, so two old ones stand in front of the three new
    // ones.
    QCOMPARE(uart->get_rx_buffer(), QByteArray("bcdef"));
    uart->clear_rx_buffer();
    QCOMPARE(uart->get_rx_size(), 0);
    QCOMPARE(uart->read_byte(&byte), -1);
}

void TestUart::bursts_larger_than_the_port_buffer_arrive_whole()
{
    PtyPair pty;
    QVERIFY(pty.is_valid());
    const auto uart = open_uart(pty.slave_path());
    const QByteArray sent = pattern(3000);
    QVERIFY(pty.write_master(sent));
    // The burst may arrive in several pieces. Waiting for the full size first and then comparing
    // the content shows that the pieces were joined in order, with nothing lost.
    QTRY_COMPARE_WITH_TIMEOUT(uart->get_rx_size(), sent.size(), 10000);
    QCOMPARE(uart->get_rx_buffer(), sent);
}

void TestUart::write_data_reaches_the_line()
{
    PtyPair pty;
    QVERIFY(pty.is_valid());
    const auto uart = open_uart(pty.slave_path());
    const QByteArray frame = pattern(1031);
    QVERIFY(uart->write_data(reinterpret_cast<const quint8 *>(frame.constData()), frame.size()));
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < frame.size() && t.elapsed() < 10000) {
        // QSerialPort sends buffered data from the event loop, so without this call the frame
        // could stay in its buffer while the test waits for it.
        QCoreApplication::processEvents();
        got += pty.read_master(50);
    }
    // The loop also ends after ten seconds, so a lost byte shows up here as a difference and not
    // as a hang.
    QCOMPARE(got, frame);
}

void TestUart::missing_port_leaves_a_usable_object()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    const QString path = dir.file_path(QStringLiteral("no-such-port"));
    // Must exist before the port is opened, because the expected message is logged during
    // construction.
    LogCapture log;
    const auto uart = open_uart(path);
    // The failure, and nothing from the retry on a port that is not there.
    QCOMPARE(log.messages().size(), 1);
    const QString first = log.messages().first();
    QVERIFY2(first.startsWith(QLatin1String("src/uart/uart.cpp ")), qPrintable(first));
    QVERIFY2(first.contains(QLatin1String(" open faild error msg: \n")), qPrintable(first));
    QVERIFY2(first.contains(QLatin1String("no-such-port")), qPrintable(first));

    QVERIFY(!uart->is_open());
    QVERIFY(!uart->open_error().isEmpty());
    const quint8 bytes[] = {0xAA, 0xDD, 0xB1, 0x00, 0xC6};
    // A write on a closed port still returns true, so the return value does not prove that
    // anything was sent.
    QVERIFY(uart->write_data(bytes, int(sizeof bytes)));
    pump_events(100);
    QCOMPARE(uart->get_rx_size(), 0);
    quint8 byte = 0;
    QCOMPARE(uart->read_byte(&byte), -1);
    // Neither opening nor writing may leave an ordinary file where the port was expected.
    QVERIFY(!QFileInfo::exists(path));
}

void TestUart::candidate_list_appends_extra_ports()
{
    // The settings singleton is created here, from this folder: this must stay
    // the only test that asks for the port list.
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    PtyPair a;
    PtyPair b;
    QVERIFY(a.is_valid() && b.is_valid());

    QStringList system;
    int port_count = 0;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        ++port_count;
        // Rebuilds the expected list independently: ports with this description and repeated names
        // are left out, yet port_count includes them because they are logged all the same.
        if (info.description() != QStringLiteral("通信端口") && !system.contains(info.portName()))
            system << info.portName();
    }
    // Double and trailing separators produce empty entries, and the first path appears twice. The
    // expected list holds each path once, in the order of first appearance.
    QString extra = a.slave_path() + "%%" + b.slave_path() + "%" + a.slave_path() + "%";
    if (!system.isEmpty())
        extra += "%" + system.first(); // already listed by the system
    // The file has to be written before the first get_instance() call below, since that call
    // creates the settings.
    QVERIFY(dir.write_settings("[app]\nextra_ports=" + extra.toUtf8() + "\n"));

    LogCapture log;
    const QStringList ports = Uart::get_port_list(Configs::get_instance()->get_extra_port_list());
    QCOMPARE(ports, system + QStringList({a.slave_path(), b.slave_path()}));

    // Five lines per port the system reports, whatever else is logged.
    int described = 0;
    for (const QString &line : log.messages())
        described += line.startsWith(QLatin1String("name: ")) || line.startsWith(QLatin1String("Description: "))
            || line.startsWith(QLatin1String("Manufacturer: ")) || line.startsWith(QLatin1String("Serial Number: "))
            || line.startsWith(QLatin1String("System Location "));
    QCOMPARE(described, 5 * port_count);

    // Every call asks again; nothing is cached.
    QCOMPARE(Uart::get_port_list(Configs::get_instance()->get_extra_port_list()), ports);
}

void TestUart::error_handling_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("open_after");
    QTest::addColumn<QString>("second_line");
    // An empty second line stands for errors that are logged once and leave the port open. The
    // others add an explanation and close it.
    QTest::newRow("resource") << QSerialPort::ResourceError << false << "ResourceError 串口被拔出!";
    QTest::newRow("unknown") << QSerialPort::UnknownError << false << "UnknownError 未知错误";
    QTest::newRow("read") << QSerialPort::ReadError << false << "ReadError 串口读取失败, 按拔出处理";
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Gone from Qt 6, which reports no line errors.
    QTest::newRow("parity") << QSerialPort::ParityError << true << QString();
#endif
    QTest::newRow("write") << QSerialPort::WriteError << true << QString();
    QTest::newRow("none") << QSerialPort::NoError << true << QString();
}

void TestUart::error_handling()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, open_after);
    QFETCH(QString, second_line);
    PtyPair pty;
    QVERIFY(pty.is_valid());
    const auto uart = open_uart(pty.slave_path());
    QVERIFY(uart->is_open());

    QStringList msgs;
    {
        LogCapture log;
        // Calling the slot directly makes every error kind testable without having to provoke it
        // on a real line.
        uart->do_uart_error(error);
        msgs = log.messages();
    }
    QVERIFY(!msgs.isEmpty());
    const QString expected_first = QStringLiteral("\"%1\"  SerialPortError 串口异常： %2")
                                       .arg(uart->port_name())
                                       .arg(int(error));
    QVERIFY2(msgs[0].startsWith(QLatin1String("src/uart/uart.cpp ")), qPrintable(msgs[0]));
    QVERIFY2(msgs[0].endsWith(expected_first), qPrintable(msgs[0]));
    // A row with an explanation expects exactly two messages, any other row exactly one, so extra
    // log output fails too.
    QCOMPARE(msgs.size(), second_line.isEmpty() ? 1 : 2);
    if (!second_line.isEmpty())
        QCOMPARE(msgs[1], second_line);
    QCOMPARE(uart->is_open(), open_after);

    // A closed port receives nothing more; an open one still does.
    QVERIFY(pty.write_master("xyz"));
    if (open_after) {
        QTRY_COMPARE(uart->get_rx_size(), 3);
    } else {
        // Nothing can be polled for when no data is expected, so the test allows time for a wrong
        // delivery and then checks that the buffer is still empty.
        pump_events(100);
        QCOMPARE(uart->get_rx_size(), 0);
        // Another report on the closed port only logs its first line.
        LogCapture again;
        uart->do_uart_error(error);
        // On a port that is already closed, a read error logs one message, while resource and
        // unknown errors log two again.
        QCOMPARE(again.messages().size(), error == QSerialPort::ReadError ? 1 : 2);
    }
}

void TestUart::hang_up_closes_the_port_once()
{
    PtyPair pty;
    QVERIFY(pty.is_valid());
    const auto uart = open_uart(pty.slave_path());
    QVERIFY(uart->is_open());
    QVERIFY(pty.write_master("hello"));
    // The data must have arrived before the hang-up, because the last check of this test relies on
    // it still being there.
    QTRY_COMPARE(uart->get_rx_size(), 5);

    QStringList msgs;
    // The spy must be connected before hang_up(), or the single report would be missed.
    QSignalSpy errors(uart.get(), &Uart::port_error);
    {
        LogCapture log;
        pty.hang_up();
        // A hung-up line would otherwise report an error on every pass.
        pump_events(1000);
        msgs = log.messages();
    }
    QVERIFY(!uart->is_open());
    QCOMPARE(msgs.filter(QStringLiteral("SerialPortError")).size(), 1);
    // Reported once, as a closed port, for the owner to show.
    QCOMPARE(errors.size(), 1);
    // The signal carries the port name, which can be shorter than the device path, so only the end
    // of the path is compared.
    QVERIFY(pty.slave_path().endsWith(errors.at(0).at(0).toString()));
    // The third argument tells the receiver that the port was closed by this error.
    QCOMPARE(errors.at(0).at(2).toBool(), true);
    QVERIFY2(msgs.size() <= 3, qPrintable(msgs.join(QLatin1Char('|'))));

    // Still usable as an object: writes go nowhere, the data already received stays.
    const quint8 bytes[] = {1, 2, 3};
    QVERIFY(uart->write_data(bytes, 3));
    QCOMPARE(uart->get_rx_buffer(), QByteArray("hello"));
}

void TestUart::destruction_closes_and_frees_the_port()
{
    PtyPair pty;
    QVERIFY(pty.is_valid());
    auto uart = open_uart(pty.slave_path());
    QVERIFY(uart->is_open());
    // Copied now because the object no longer exists when the closing message is checked.
    const QString name = uart->port_name();
    {
        LogCapture log;
        // The capture is already active here, so the line logged by the destructor is caught. It
        // has to be the last message.
        uart.reset();
        QVERIFY(!log.messages().isEmpty());
        QVERIFY2(log.messages().last().startsWith(QLatin1String("src/uart/uart.cpp ")),
                 qPrintable(log.messages().last()));
        QVERIFY2(log.messages().last().endsWith(QStringLiteral(" close uart com  \"%1\"").arg(name)),
                 qPrintable(log.messages().last()));
    }
    // Discovery opens every port again later: the first object must have let go.
    uart = open_uart(pty.slave_path());
    QVERIFY(uart->is_open());
    QVERIFY(pty.write_master("ok"));
    QTRY_COMPARE(uart->get_rx_buffer(), QByteArray("ok"));
}

void TestUart::declares_three_slots_and_two_signals()
{
    const QMetaObject &mo = Uart::staticMetaObject;
    QStringList slot_list;
    QStringList signal_list;
    // Walks only the methods Uart declares itself and sorts them by type. The comparisons below
    // are exact, so adding, renaming or reordering a slot or signal means updating the lists.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == QMetaMethod::Slot)
            slot_list << QString::fromLatin1(m.methodSignature());
        if (m.methodType() == QMetaMethod::Signal)
            signal_list << QString::fromLatin1(m.methodSignature());
    }
    QCOMPARE(slot_list, QStringList({QStringLiteral("do_uart_ready_read()"), QStringLiteral("do_timeout_read()"),
                                     QStringLiteral("do_uart_error(QSerialPort::SerialPortError)")}));
    // Arrivals wake the codec's waits; failures go to whoever shows them.
    QCOMPARE(signal_list, QStringList({QStringLiteral("bytes_received()"),
                                       QStringLiteral("port_error(QString,int,bool)")}));
}

// No widgets are involved: a QCoreApplication is enough, but its event loop is needed for the port
// notifications.
QTEST_GUILESS_MAIN(TestUart)
#include "tst_uart.moc"
