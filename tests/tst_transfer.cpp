// Sending one file to the simulated charging case: handshakes, numbered
// acknowledged packets, the rewind, and the failure codes.

#include "process/burnresult.h"
#include "process/deviceupgrade.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "logcapture.h"
#include "tempworkdir.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The i / 1024 term makes neighbouring packets differ. The product alone repeats every 256 bytes,
// so all 1024-byte packets would look the same and a swapped or doubled one would go unnoticed.
// With it, byte 0 is 0 and byte 1024 is 1.
QByteArray pattern_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 1024) & 0xFF);
    return bytes;
}

// The second signal argument is the progress in thousandths: a finished transfer ends at 1000.
QList<int> progress_values(const QSignalSpy &spy)
{
    QList<int> values;
    for (const auto &args : spy)
        values << args.at(1).toInt();
    return values;
}
} // namespace

// init() and cleanup() run around every data row, so each row gets a new folder, simulator and
// sender. A test must call start() before it touches job, which is null until then.
class TestTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void success_data();
    void success();
    void announces_name_and_size_data();
    void announces_name_and_size();

    void silent_device_fails_chip_type();
    void unanswered_announcement_fails();
    void lost_ack_rewinds_data();
    void lost_ack_rewinds();
    void ack_lost_twice_fails_and_next_burn_starts_over();
    void hang_up_mid_transfer();
    void refused_before_sending_data();
    void refused_before_sending();

private:
    bool start(const QStringList &args);
    QString write_file(const QString &name, const QByteArray &bytes);

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<BoxSim> sim;
    std::unique_ptr<DeviceUpgrade> job;
};

void TestTransfer::init()
{
    work = std::make_unique<TempWorkDir>();
    sim = std::make_unique<BoxSim>();
}

void TestTransfer::cleanup()
{
    // The sender goes first so that it lets go of the port while the simulator still exists. The
    // folder goes last because the sender was given a path inside it.
    job.reset();
    sim.reset();
    work.reset();
}

// The arguments go to the simulator and select its misbehaviour; an empty list means a normal
// device. False means that either the simulator did not start or the port did not open.
bool TestTransfer::start(const QStringList &args)
{
    if (!sim->start(args))
        return false;
    // value(0) yields an empty string when no device path is reported, where at(0) would abort the
    // test program. The open check below then catches the failure.
    job = std::make_unique<DeviceUpgrade>(sim->device_paths().value(0) + " : 7K30A",
                                          work->file_path("7K30A_upg.ini"), Configs::get_instance());
    return job->is_port_open();
}

QString TestTransfer::write_file(const QString &name, const QByteArray &bytes)
{
    work->write_file(name, bytes);
    return work->file_path(name);
}

void TestTransfer::success_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("progress");

    QTest::newRow("empty file") << 0 << QList<int>{};
    QTest::newRow("two whole packets") << 2048 << QList<int>{500, 1000};
    // 1025 bytes need two packets. After the first, 1024 * 1000 / 1025 is 999 in whole numbers,
    // and the single remaining byte brings it to 1000.
    QTest::newRow("one byte over") << 1025 << QList<int>{999, 1000};
    // An empty progress list means the single values are not compared; success() still checks
    // their number and the last one.
    QTest::newRow("300 packets, numbers wrap") << 300 * 1024 << QList<int>{};
}

void TestTransfer::success()
{
    QFETCH(int, size);
    QFETCH(QList<int>, progress);
    QVERIFY(start({}));

    const QByteArray bytes = pattern_bytes(size);
    const QString path = write_file("7K30A_box.bin", bytes);
    QSignalSpy spy(job.get(), &DeviceUpgrade::burn_progress);

    QCOMPARE(job->send_data_to_box(path), int(burn_ok));

    // The sender can return before the simulator has reported the stored file, so the event is
    // polled before the content is read.
    QTRY_VERIFY(!sim->events_matching("file ").isEmpty());
    QCOMPARE(sim->received_file("7K30A_box.bin"), bytes);
    QCOMPARE(sim->violations(), 0);

    // Rounds up: 2048 bytes give 2 packets, 1025 also give 2, and an empty file gives 0.
    const int packets = (size + 1023) / 1024;
    QList<int> expected_numbers;
    for (int i = 1; i <= packets; ++i)
        expected_numbers << (i & 0xFF);
    QCOMPARE(sim->received_packet_numbers(), expected_numbers);

    QCOMPARE(spy.size(), packets);
    for (const auto &args : spy)
        QCOMPARE(args.at(0).toString(), QStringLiteral("烧录进度"));
    if (!progress.isEmpty())
        QCOMPARE(progress_values(spy), progress);
    // An empty file emits no progress at all, and last() on an empty list is not allowed.
    if (packets > 0)
        QCOMPARE(progress_values(spy).last(), 1000);
}

void TestTransfer::announces_name_and_size_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << QStringLiteral("7K30A_v1.2.3.4.img");
    QTest::newRow("non-ascii") << QStringLiteral("固件_7K30A.img");
}

void TestTransfer::announces_name_and_size()
{
    QFETCH(QString, name);
    QVERIFY(start({}));
    const QByteArray bytes = pattern_bytes(3000);
    QCOMPARE(job->send_data_to_box(write_file(name, bytes)), int(burn_ok));

    // The length counts UTF-8 bytes, not characters. The non-ascii name has 12 characters but 16
    // bytes, so 22 is expected; the ascii name has 18 of both, giving 24.
    const int len = name.toUtf8().size() + 6;
    QCOMPARE(sim->events_matching(QStringLiteral("rx cmd=a2 len=%1").arg(len)).size(), 1);
    QCOMPARE(sim->events_matching(QStringLiteral("size=3000")).isEmpty(), false);
    QTRY_COMPARE(sim->received_file(name), bytes);
}

void TestTransfer::silent_device_fails_chip_type()
{
    QVERIFY(start({"--silent"}));
    QCOMPARE(job->send_data_to_box(write_file("7K30A_box.bin", pattern_bytes(100))),
             int(burn_chip_type_error));
    // Sent again after every 80 polls of at least 5 ms, for two seconds.
    const int sends = sim->events_matching("rx cmd=a1").size();
    // 80 polls of 5 ms take 400 ms, which makes about five sends in two seconds. Slower polls
    // lower that number, so a range is accepted.
    QVERIFY2(sends >= 2 && sends <= 6, qPrintable(QString::number(sends)));
    QVERIFY(sim->events_matching("rx cmd=a2").isEmpty());
}

// The steps run in the order a1, a2, a3, and each needs the answer to the one before. Here a1 is
// answered at once and sent a single time, a2 gets no answer, and so a3 must not appear.
void TestTransfer::unanswered_announcement_fails()
{
    QVERIFY(start({"--no-reply", "a2"}));
    QCOMPARE(job->send_data_to_box(write_file("7K30A_box.bin", pattern_bytes(100))),
             int(burn_file_info_error));
    QCOMPARE(sim->events_matching("rx cmd=a1").size(), 1);
    QVERIFY(!sim->events_matching("rx cmd=a2").isEmpty());
    QVERIFY(sim->events_matching("rx cmd=a3").isEmpty());
}

void TestTransfer::lost_ack_rewinds_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QList<int>>("numbers");
    // A missing acknowledgement steps back one packet further than the unconfirmed one: losing the
    // reply to 6 sends 5 and 6 again, then goes on with 7.
    QTest::newRow("packet 6") << QStringLiteral("6") << QList<int>{1, 2, 3, 4, 5, 6, 5, 6, 7, 8};
    // Nothing comes before the first packet: only it is sent again.
    QTest::newRow("first packet") << QStringLiteral("1") << QList<int>{1, 1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("last packet") << QStringLiteral("8") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 7, 8};
}

void TestTransfer::lost_ack_rewinds()
{
    QFETCH(QString, drop);
    QFETCH(QList<int>, numbers);
    QVERIFY(start({"--drop-ack", drop}));
    // 8182 bytes make eight packets, the last holding only 1014 bytes. In the last packet row the
    // rewind therefore has to cope with a short packet too.
    const QByteArray bytes = pattern_bytes(8 * 1024 - 10);
    QSignalSpy spy(job.get(), &DeviceUpgrade::burn_progress);

    QCOMPARE(job->send_data_to_box(write_file("7K30A_box.bin", bytes)), int(burn_ok));
    QCOMPARE(sim->received_packet_numbers(), numbers);
    // Identical content shows that the receiver did not store the repeated packets twice.
    QTRY_COMPARE(sim->received_file("7K30A_box.bin"), bytes);
    QCOMPARE(progress_values(spy).last(), 1000);
    QCOMPARE(sim->violations(), 0);
}

void TestTransfer::ack_lost_twice_fails_and_next_burn_starts_over()
{
    QVERIFY(start({"--drop-ack-always", "2"}));
    const QString path = write_file("7K30A_box.bin", pattern_bytes(4 * 1024));

    QCOMPARE(job->send_data_to_box(path), int(burn_ack_timeout));
    // One rewind is allowed: 1 and 2 go out, both are repeated, and the second silence on 2 ends
    // the transfer.
    QCOMPARE(sim->received_packet_numbers(), QList<int>({1, 2, 1, 2}));
    // The case stays attached: silent, not gone.
    QCOMPARE(job->get_result().reason_key(), QStringLiteral("ack_timeout"));
    QVERIFY(job->is_port_open());

    // Nothing of the failed transfer carries over.
    QCOMPARE(job->send_data_to_box(path), int(burn_ack_timeout));
    // The simulator's list keeps growing across transfers. Its second half equals the first, so
    // the new transfer began at packet 1 and had its own rewind available.
    QCOMPARE(sim->received_packet_numbers(), QList<int>({1, 2, 1, 2, 1, 2, 1, 2}));
}

void TestTransfer::hang_up_mid_transfer()
{
    QVERIFY(start({"--hangup-after", "3"}));
    int result = 0;
    int logged_lines = 0;
    // Results are copied out of the block so that the capture ends before the checks below run.
    QStringList messages;
    {
        LogCapture log;
        result = job->send_data_to_box(write_file("7K30A_box.bin", pattern_bytes(20 * 1024)));
        logged_lines = log.count();
        messages = log.messages();
    }

    // Reported as the hang-up it is, at the packet it happened, and not as a
    // device too slow to acknowledge: no resend, no wait for the time-out.
    QCOMPARE(result, int(burn_ack_timeout));
    const QString detail = job->get_result().detail;
    // The numeric result is the same as for a device that stays silent. Only the reason key tells
    // the two apart: hung_up here, ack_timeout in the test above.
    QCOMPARE(job->get_result().reason_key(), QStringLiteral("hung_up"));
    QVERIFY2(detail.contains(QStringLiteral("等待第 3/20 包的确认时串口")), qPrintable(detail));
    QVERIFY2(!detail.contains(QStringLiteral("未收到")), qPrintable(detail));
    QCOMPARE(messages.filter(QStringLiteral("resend send cnt=")).size(), 0);
    QCOMPARE(messages.filter(QStringLiteral("send faild! send size=")).size(), 1);
    QVERIFY(sim->wait_for_event(QStringLiteral("hangup after=3")));
    QCOMPARE(sim->received_packet_numbers(), QList<int>({1, 2, 3}));
    QVERIFY(!job->is_port_open());
    // A dead line must not flood the log. The ack waits still log one decoder
    // line per 20 ms poll (about 400 over the two 4 s time-outs); a hung-up
    // port left open would add thousands of error lines a second.
    QVERIFY2(logged_lines < 1000, qPrintable(QString::number(logged_lines)));
}

void TestTransfer::refused_before_sending_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("result");
    QTest::newRow("empty path") << QString() << int(burn_file_error);
    QTest::newRow("missing file") << QStringLiteral("absent.bin") << int(burn_file_error);
    QTest::newRow("a folder") << QStringLiteral("folder/") << int(burn_file_error);
    // The length byte cannot be the 0xCC escape (198 + 6) nor exceed 255.
    QTest::newRow("name of 198 bytes") << QString(198, 'n') << int(burn_file_error);
    QTest::newRow("name of 250 bytes") << QString(250, 'n') << int(burn_file_error);
    // 249 + 6 is 255, the largest value one byte holds, while 250 + 6 would be 256. Likewise 197 +
    // 6 is 203, just below the escape value 204.
    QTest::newRow("name of 249 bytes") << QString(249, 'n') << int(burn_ok);
    QTest::newRow("name of 197 bytes") << QString(197, 'n') << int(burn_ok);
    QTest::newRow("16 MiB") << QStringLiteral("big.bin") << int(burn_file_error);
}

void TestTransfer::refused_before_sending()
{
    QFETCH(QString, name);
    QFETCH(int, result);
    QVERIFY(start({}));

    QString path;
    // The name selects the fixture. Names starting with n get a real ten-byte file, absent.bin
    // falls through to the last branch and is never created, and an empty name leaves the path
    // empty.
    if (name == "folder/") {
        QVERIFY(QDir(work->path()).mkdir("folder"));
        path = work->file_path("folder");
    } else if (name == "big.bin") {
        QFile big(work->file_path(name));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // resize() gives the file its length without writing 16 MiB of data from memory.
        QVERIFY(big.resize(16 * 1024 * 1024));
        path = big.fileName();
    } else if (name.startsWith('n')) {
        path = write_file(name, pattern_bytes(10));
    } else if (!name.isEmpty()) {
        path = work->file_path(name);
    }

    QCOMPARE(job->send_data_to_box(path), result);
    if (result == burn_ok)
        QCOMPARE(sim->events_matching("rx cmd=a2").size(), 1);
    else
        QVERIFY(sim->events_matching("rx cmd=a").isEmpty());
}

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
