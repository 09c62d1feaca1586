// One fault per row: the full burn (or the transfer alone) against the
// simulated charging case, a real bundle on disk, and a check of the result
// code, the log, what is left on disk and the port afterwards.

#include "testfiles.h"
#include "process/burnresult.h"
#include "process/deviceupgrade.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "logcapture.h"
#include "tempworkdir.h"

#include <QDirIterator>
#include <QFile>
#include <QSerialPort>
#include <QtTest>

#include <memory>

namespace {

using test_files::read;

const QString bundle = QStringLiteral("bundle");
const QString package_name = QStringLiteral("7K30A_v1.0.0.3.img");
const QByteArray older_package = "an older package that a failed burn must leave alone";

const QByteArray pack_template =
    "%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %TX2_PATH% %TX_VER% %RX_PATH% %RX_VER% "
    "%PKG_PATH% v1.0.0.3";

const QByteArray path_keys = "LOGO_PATH=/logo.bin\n"
                             "TXAPP_PATH=/txapp.bin\n"
                             "TX2APP_PATH=/tx2app.bin\n"
                             "RXAPP_PATH=/rx\n"
                             "LANGUAGE=rxapp.bin\n"
                             "PKG_PATH=/7K30A\n";
const QByteArray version_keys = "TX_VER=v1.0.0.2\n"
                                "RX_VER=v1.0.0.4\n"
                                "RTX_VER=1.0.0.3\n";

QByteArray templates(const QByteArray &text)
{
    return "OLD=\"" + text + "\"\nNEW=\"" + text + "\"\nNEW_RTX=\"" + text + "\"\n";
}

// Sizes of logo, txapp and rxapp that give a package of that many packets.
struct ImageSizes
{
    int logo, tx, rx;
};

ImageSizes sizes_for(int packets)
{
    switch (packets) {
    case 1:
        return {100, 200, 300}; // 908-byte package
    case 2:
        return {300, 400, 500}; // 1708 bytes
    default:
        return {1000, 2000, 2500}; // 7608 bytes: 8 packets
    }
}

// Head, four item heads, logo with its version field, txapp twice (TX and
// TX2, whose data is the transmitter image), rxapp.
int package_size(const ImageSizes &s)
{
    return 24 + 4 * 17 + s.logo + 16 + 2 * s.tx + s.rx;
}

QByteArray image(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed * 31 + i / 251) & 0xFF);
    return bytes;
}

// Every file and folder below root with its size: what a burn left behind.
QStringList listing(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries << QDir(root).relativeFilePath(info.filePath())
                       + (info.isDir() ? QStringLiteral("/") : QStringLiteral(" %1").arg(info.size()));
    }
    entries.sort();
    return entries;
}

int line_count(const QStringList &messages)
{
    int lines = 0;
    for (const QString &msg : messages)
        lines += msg.count(QLatin1Char('\n')) + 1;
    return lines;
}

int count_matching(const QStringList &messages, const QString &text)
{
    int n = 0;
    for (const QString &msg : messages)
        n += msg.contains(text) ? 1 : 0;
    return n;
}

// A dead line must not flood the log. The waits log one decoder line per poll
// (5 ms in the handshakes, 20 ms for acknowledgements), so the slowest row,
// two 4 s acknowledgement waits after a full handshake, stays well below.
constexpr int max_log_lines = 1500;

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fault_data();
    void fault();

private:
    bool write_bundle(const QString &fault, int packets);

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<BoxSim> sim;
};

void TestFaultMatrix::init()
{
    work = std::make_unique<TempWorkDir>();
    sim = std::make_unique<BoxSim>();
    QVERIFY(work->is_valid());
}

void TestFaultMatrix::cleanup()
{
    sim.reset();
    work.reset();
}

bool TestFaultMatrix::write_bundle(const QString &fault, int packets)
{
    const ImageSizes s = sizes_for(packets);
    QByteArray ini = "[upgrade]\n";
    if (fault == "missing keys")
        ini += templates(pack_template) + version_keys; // no image or package paths
    else if (fault == "empty template")
        ini += templates(QByteArray()) + path_keys + version_keys;
    else
        ini += templates(pack_template) + path_keys + version_keys;

    bool ok = work->write_file(bundle + "/7K30A_upg.ini", ini)
              && work->write_file(bundle + "/logo.bin", image(s.logo, 1))
              && work->write_file(bundle + "/txapp.bin", image(s.tx, 2));
    if (fault == "image is a folder")
        ok = ok && QDir(work->path()).mkpath(bundle + "/rx/rxapp.bin");
    else if (fault != "missing image")
        ok = ok && work->write_file(bundle + "/rx/rxapp.bin", image(s.rx, 3));

    // The builder's target: a folder, or an older package a burn replaces.
    if (fault == "target is a folder")
        ok = ok && QDir(work->path()).mkpath(bundle + "/" + package_name);
    else
        ok = ok && work->write_file(bundle + "/" + package_name, older_package);
    return ok;
}

void TestFaultMatrix::fault_data()
{
    QTest::addColumn<QStringList>("sim_args");
    QTest::addColumn<QString>("bundle_fault");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("log_line");
    QTest::addColumn<int>("resends");
    QTest::addColumn<QString>("sim_event"); // counted in box-sim's event log
    QTest::addColumn<int>("sim_event_count");

    const QString none;
    const QString resend = QStringLiteral("resend send cnt=");
    const QString failed = QStringLiteral("send faild! send size=");
    const QString chip_error = QStringLiteral("get send chip error!");
    const QString name_error = QStringLiteral("send file name size error!");
    const QString finished = QStringLiteral("finish send");

    QTest::newRow("silent device") << QStringList{"--silent"} << none << 8 << int(burn_chip_type_error)
                                   << chip_error << 0 << "rx cmd=a2" << 0;
    QTest::newRow("no 0xA1 reply") << QStringList{"--no-reply", "a1"} << none << 8
                                   << int(burn_chip_type_error) << chip_error << 0 << "rx cmd=a2" << 0;
    QTest::newRow("no 0xA2 reply") << QStringList{"--no-reply", "a2"} << none << 8
                                   << int(burn_file_info_error) << name_error << 0 << "rx cmd=a3" << 0;

    QTest::newRow("ack lost once at packet 1") << QStringList{"--drop-ack", "1"} << none << 8
                                               << int(burn_ok) << resend << 1 << "drop cmd=a3" << 1;
    QTest::newRow("ack lost once at packet 6") << QStringList{"--drop-ack", "6"} << none << 8
                                               << int(burn_ok) << resend << 1 << "drop cmd=a3" << 1;
    QTest::newRow("ack lost once at the last packet") << QStringList{"--drop-ack", "8"} << none << 8
                                                      << int(burn_ok) << resend << 1 << "drop cmd=a3" << 1;
    QTest::newRow("ack lost twice") << QStringList{"--drop-ack-always", "6"} << none << 8
                                    << int(burn_ack_timeout) << failed << 1 << "drop cmd=a3" << 2;

    // A reply with a bad checksum looks like a missing one; each wait asks again.
    QTest::newRow("bad checksum on the 0xA5 reply")
        << QStringList{"--bad-checksum", "a5"} << none << 2 << int(burn_ok) << "sn get data : " << 0
        << "rx cmd=a5" << 2;
    QTest::newRow("bad checksum on the first 0xA1 reply")
        << QStringList{"--bad-checksum", "a1"} << none << 2 << int(burn_ok) << "get send chip ok" << 0
        << "rx cmd=a1" << 2;
    QTest::newRow("bad checksum on the first 0xA2 reply")
        << QStringList{"--bad-checksum", "a2"} << none << 2 << int(burn_ok) << "send file name size ok"
        << 0 << "rx cmd=a2" << 2;
    QTest::newRow("bad checksum on the first ack")
        << QStringList{"--bad-checksum", "a3"} << none << 2 << int(burn_ok) << resend << 1
        << "rx cmd=a3" << 3;

    QTest::newRow("noise between replies") << QStringList{"--noise"} << none << 8 << int(burn_ok)
                                           << finished << 0 << "verdict ok" << 1;

    // Only the acknowledgements are late: the handshakes wait 2 s, the data 4 s.
    // Each delay keeps seconds from the edges of the waits, whatever the load.
    QTest::newRow("acks late within the wait") << QStringList{"--ack-delay-ms", "1000"} << none << 2
                                               << int(burn_ok) << finished << 0 << "rx cmd=a3" << 2;
    // Acknowledgements carry no packet number the tool checks: the late one
    // for packet 1 (after the first 4 s wait, within the second) stands in for
    // the resent packet's.
    QTest::newRow("ack later than one wait") << QStringList{"--ack-delay-ms", "6000"} << none << 1
                                             << int(burn_ok) << resend << 1 << "rx cmd=a3" << 2;
    // Later than both waits together: nothing rescues the transfer.
    QTest::newRow("acks later than both waits") << QStringList{"--ack-delay-ms", "12000"} << none << 1
                                                << int(burn_ack_timeout) << failed << 1 << "rx cmd=a3" << 2;

    QTest::newRow("hang-up on 0xA1") << QStringList{"--hangup-on", "a1"} << none << 8
                                     << int(burn_chip_type_error) << chip_error << 0 << "hangup on=a1"
                                     << 1;
    QTest::newRow("hang-up on 0xA2") << QStringList{"--hangup-on", "a2"} << none << 8
                                     << int(burn_file_info_error) << name_error << 0 << "hangup on=a2"
                                     << 1;
    // A line that hung up gets no resend: nothing can reach the case any more.
    QTest::newRow("hang-up after packet 3") << QStringList{"--hangup-after", "3"} << none << 8
                                            << int(burn_ack_timeout) << failed << 0 << "hangup after=3"
                                            << 1;

    // Bundle faults: the builder refuses, nothing goes to the case.
    QTest::newRow("missing image") << QStringList() << "missing image" << 8 << int(burn_pack_error)
                                   << "image not found: " << 0 << "rx cmd=a1" << 0;
    QTest::newRow("image is a folder") << QStringList() << "image is a folder" << 8
                                       << int(burn_pack_error) << "image not found: " << 0
                                       << "rx cmd=a1" << 0;
    QTest::newRow("package target is a folder") << QStringList() << "target is a folder" << 8
                                                << int(burn_pack_error) << "open package failed: "
                                                << 0 << "rx cmd=a1" << 0;
    QTest::newRow("configuration without path keys")
        << QStringList() << "missing keys" << 8 << int(burn_pack_error)
        << "package path outside the upgrade folder: " << 0 << "rx cmd=a1" << 0;
    // The empty command, as the debug stream quotes it.
    QTest::newRow("empty template") << QStringList() << "empty template" << 8 << int(burn_pack_error)
                                    << "upgrade cmd =  \"\"" << 0 << "rx cmd=a1" << 0;

    // The transfer alone, with files the announcement cannot carry.
    QTest::newRow("file of 16 MiB") << QStringList() << "16 MiB" << 8 << int(burn_file_error)
                                    << "too large to announce" << 0 << "rx cmd=a" << 0;
    QTest::newRow("name too long to announce") << QStringList() << "long name" << 8
                                               << int(burn_file_error) << "cannot be announced" << 0
                                               << "rx cmd=a" << 0;
}

void TestFaultMatrix::fault()
{
    QFETCH(QStringList, sim_args);
    QFETCH(QString, bundle_fault);
    QFETCH(int, packets);
    QFETCH(int, result);
    QFETCH(QString, log_line);
    QFETCH(int, resends);
    QFETCH(QString, sim_event);
    QFETCH(int, sim_event_count);

    QVERIFY(write_bundle(bundle_fault, packets));
    const bool transfer_only = bundle_fault == "16 MiB" || bundle_fault == "long name";
    QString send_path;
    if (bundle_fault == "16 MiB") {
        send_path = work->file_path(bundle + "/big.bin");
        QFile big(send_path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(16 * 1024 * 1024)); // sparse
    } else if (bundle_fault == "long name") {
        const QString name = QString(246, QLatin1Char('n')) + ".bin"; // 250 bytes
        QVERIFY(work->write_file(bundle + "/" + name, image(100, 4)));
        send_path = work->file_path(bundle + "/" + name);
    }
    const QStringList before = listing(work->path());
    QVERIFY2(sim->start(sim_args), qPrintable(sim->output()));
    const QString port = sim->device_paths().value(0);
    const QString package = work->file_path(bundle + "/" + package_name);
    const bool hangs_up = sim_event.startsWith("hangup");

    int got = 1;
    QString reason;
    QStringList log;
    {
        const LogCapture capture;
        auto job = std::make_unique<DeviceUpgrade>(port + " : 7K30A",
                                                   work->file_path(bundle + "/7K30A_upg.ini"), Configs::get_instance());
        QVERIFY(job->is_port_open());
        got = transfer_only ? job->send_data_to_box(send_path) : job->start_device_upgrade();
        QCOMPARE(job->is_port_open(), !hangs_up);
        reason = job->get_result().reason_key();
        job.reset();
        log = capture.messages();
    }
    const int log_lines = line_count(log);

    QCOMPARE(got, result);
    // Why, for a script: a line that hung up is told from a case that stayed
    // attached and silent, whatever the code.
    QCOMPARE(reason, hangs_up ? QStringLiteral("hung_up") : burn_reason_for_code(result));
    QVERIFY2(count_matching(log, log_line) >= 1, qPrintable(log_line));
    QCOMPARE(count_matching(log, QStringLiteral("resend send cnt=")), resends);
    QVERIFY2(log_lines < max_log_lines, qPrintable(QString::number(log_lines)));
    QCOMPARE(sim->count_events(sim_event), sim_event_count);

    // The port is free again once the job is gone (a hung-up pty is gone too).
    if (!hangs_up) {
        QSerialPort reopened(port);
        QVERIFY2(reopened.open(QIODevice::ReadWrite), qPrintable(reopened.errorString()));
    }

    QStringList after = listing(work->path());
    if (result == burn_pack_error || transfer_only) {
        // Nothing new, nothing half-written, the older package as it was.
        QCOMPARE(after, before);
        if (bundle_fault != "target is a folder")
            QCOMPARE(read(package), older_package);
        return;
    }

    // The builder ran: the package replaced the older one, complete.
    const QByteArray written = read(package);
    QCOMPARE(written.size(), package_size(sizes_for(packets)));
    QVERIFY(written.startsWith("VUF"));
    QCOMPARE((written.size() + 1023) / 1024, packets);
    after.removeOne(bundle + "/" + package_name + QStringLiteral(" %1").arg(written.size()));
    QStringList expected = before;
    expected.removeOne(bundle + "/" + package_name + QStringLiteral(" %1").arg(older_package.size()));
    QCOMPARE(after, expected);

    if (result == burn_ok) {
        QVERIFY(sim->wait_for_event("verdict"));
        QCOMPARE(sim->count_events("verdict ok"), sim->count_events("verdict"));
        QCOMPARE(sim->received_file(package_name), written);
        QCOMPARE(sim->violations(), 0);
    }
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_fault_matrix.moc"
