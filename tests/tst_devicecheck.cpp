// Discovery over several simulated cases reached through app/extra_ports:
// every port probed at once, the result in the order of the port walk.

#include "process/devicecheck.h"
#include "utilities/configs.h"
#include "uart/uart.h"

#include "boxsim.h"
#include "logcapture.h"
#include "tempworkdir.h"

#include <QSerialPort>
#include <QtTest>

#include <memory>

class TestDeviceCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void finds_folds_and_skips();
    void cases_told_apart_by_serial_number();
    void missing_port_skipped_at_once();
    void noise_burst_before_the_reply();
    void cancel_ends_the_probes();
    void every_port_closed_afterwards();

private:
    std::unique_ptr<TempWorkDir> work;
    BoxSim sim;
    QStringList paths;
    QStringList entries;
    QList<DevInfo> dev_infos;
    QList<VerInfo> ver_infos;
    QList<FoundDevice> devices;
};

namespace {
// Runs one discovery to its end, as the window does.
bool discover(DeviceCheck &check, const QStringList &ports)
{
    QSignalSpy finished(&check, &DeviceCheck::finished);
    check.start(ports);
    return finished.wait(10000) && finished.count() == 1 && !check.is_running();
}
} // namespace

void TestDeviceCheck::initTestCase()
{
    // Ports in order: A (7K30A), A again (folded into the first), a silent
    // line, B without a version block, another silent line, then A once more
    // (recorded again, since only the last entry is compared). The devices
    // answer late, so a probe that finished early shows up out of order if
    // the result were kept in the order of completion.
    QVERIFY(sim.start({"--device", "--model", "7K30A", "--serial", "SN-A1", "--tx1-ver", "1.0.0.2",
                       "--delay-ms", "150",
                       "--device", "--model", "7K30A", "--serial", "SN-A2",
                       "--device", "--silent",
                       "--device", "--model", "7K30B", "--serial", "SN-B", "--no-reply", "a5",
                       "--device", "--silent",
                       "--device", "--model", "7K30A", "--serial", "SN-A3", "--rx-rtx", "1.0.0.3"}));
    paths = sim.device_paths();
    QCOMPARE(paths.size(), 6);

    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->write_settings("[app]\nextra_ports=" + paths.join('%').toUtf8() + "%%"
                                 + paths.first().toUtf8() + "\n"));
    QCOMPARE(Configs::get_instance()->get_extra_port_list(), paths);

    DeviceCheck check;
    QVERIFY(discover(check, Uart::get_port_list(Configs::get_instance()->get_extra_port_list())));
    entries = check.get_entries();
    dev_infos = check.get_dev_info_list();
    ver_infos = check.get_ver_info_list();
    devices = check.get_devices();
}

void TestDeviceCheck::finds_folds_and_skips()
{
    // Other serial ports of this machine, if any, come first; look at ours.
    QStringList ours;
    QList<int> index;
    for (int i = 0; i < entries.size(); ++i) {
        if (paths.contains(entries.at(i).section(" : ", 0, 0))) {
            ours << entries.at(i);
            index << i;
        }
    }
    QCOMPARE(ours, QStringList({paths[0] + " : 7K30A", paths[3] + " : 7K30B",
                                paths[5] + " : 7K30A"}));
    QCOMPARE(dev_infos.size(), entries.size());
    QCOMPARE(ver_infos.size(), entries.size());

    QCOMPARE(dev_infos[index[0]].serial_number_text(), QStringLiteral("SN-A1"));
    QCOMPARE(dev_infos[index[1]].serial_number_text(), QStringLiteral("SN-B"));
    QCOMPARE(dev_infos[index[2]].serial_number_text(), QStringLiteral("SN-A3"));

    QCOMPARE(ver_infos[index[0]].field(VerInfo::tx1_ver), QByteArray::fromHex("01000002"));
    // No version block: all zeros, not the previous device's block.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(ver_infos[index[1]].raw), VerInfo::size),
             QByteArray(VerInfo::size, '\0'));
    QCOMPARE(ver_infos[index[2]].field(VerInfo::rx_rtx), QByteArray::fromHex("01000003"));

    // The folded port was still asked for its version block.
    QVERIFY(!sim.events_matching("1 rx cmd=a5").isEmpty());
    QCOMPARE(sim.violations(), 0);
}

void TestDeviceCheck::cases_told_apart_by_serial_number()
{
    // Nothing folded: four devices answered, in port order.
    QStringList ours;
    for (const FoundDevice &device : qAsConst(devices)) {
        if (paths.contains(device.port))
            ours << device.port + " " + device.dev_info.serial_number_text();
    }
    QCOMPARE(ours, QStringList({paths[0] + " SN-A1", paths[1] + " SN-A2", paths[3] + " SN-B",
                                paths[5] + " SN-A3"}));

    // One case seen on two ports is listed once, on its first port.
    QList<FoundDevice> doubled = devices;
    FoundDevice again = devices.first();
    again.port = QStringLiteral("second-port");
    doubled << again;
    const QList<FoundDevice> cases = distinct_cases(doubled);
    QCOMPARE(cases.size(), devices.size());
    QCOMPARE(cases.first().port, devices.first().port);
}

void TestDeviceCheck::missing_port_skipped_at_once()
{
    // A port that cannot be opened is not waited on for the query time-out.
    DeviceCheck check;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(discover(check, {work->file_path("no-such-port")}));
    QVERIFY(check.get_entries().isEmpty());
    QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed())));
}

void TestDeviceCheck::noise_burst_before_the_reply()
{
    // 1 MiB of line noise ahead of the first reply: read in linear time, so
    // the device is still found within its query time, and logged in brief.
#ifdef UPGRADER_SANITIZED
    QSKIP("reading 1 MiB within the query time is a matter of speed, not of this build");
#endif
    BoxSim noisy;
    QVERIFY2(noisy.start({"--noise-burst", "1048576", "--serial", "SN-NOISE"}),
             qPrintable(noisy.output()));
    const QString log_path = work->file_path("noise.log");
    DeviceCheck check;
    bool done = false;
    {
        LogToFile to_file(log_path, false);
        done = discover(check, noisy.device_paths());
    }

    QVERIFY(done);
    QCOMPARE(check.get_devices().size(), 1);
    QCOMPARE(check.get_devices().first().dev_info.serial_number_text(), QStringLiteral("SN-NOISE"));
    const qint64 log_size = QFileInfo(log_path).size();
    QVERIFY2(log_size > 0 && log_size < 100 * 1024, qPrintable(QString::number(log_size)));
}

void TestDeviceCheck::cancel_ends_the_probes()
{
    // Silent lines keep their probes busy for a second; a cancel ends them.
    DeviceCheck check;
    QSignalSpy finished(&check, &DeviceCheck::finished);
    check.start({paths[2], paths[4]});
    QVERIFY(check.is_running());
    check.cancel();
    QVERIFY(finished.wait(900));
    QVERIFY(check.get_entries().isEmpty());
}

void TestDeviceCheck::every_port_closed_afterwards()
{
    // Opening each line again succeeds only if discovery let go of it.
    for (const QString &path : qAsConst(paths)) {
        QSerialPort port(path);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(path + ": " + port.errorString()));
    }
}

QTEST_GUILESS_MAIN(TestDeviceCheck)
#include "tst_devicecheck.moc"
