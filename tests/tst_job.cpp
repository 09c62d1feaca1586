// The upgrade job end to end against the simulated charging case: mode
// decision from the unit version block, package, transfer, result codes.

#include "process/burnresult.h"
#include "process/deviceupgrade.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "tempworkdir.h"

#include <QFile>
#include <QtTest>

#include <memory>

namespace {
const QByteArray bundle_template =
    "%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %TX2_PATH% %TX_VER% %RX_PATH% %RX_VER% "
    "%PKG_PATH% v1.0.0.3";

// Only the OLD entry can be replaced, so a test can spoil that mode and leave NEW and NEW_RTX
// usable. The text ends with a line break inside [upgrade], which lets a caller append further
// keys of that section.
QByteArray bundle_ini(const QByteArray &rtx_ver, const QByteArray &old_template = bundle_template)
{
    return "[upgrade]\n"
           "OLD=\"" + old_template + "\"\n"
           "NEW=\"" + bundle_template + "\"\n"
           "NEW_RTX=\"" + bundle_template + "\"\n"
           "LOGO_PATH=/logo.bin\n"
           "TXAPP_PATH=/txapp.bin\n"
           "TX2APP_PATH=/tx2app.bin\n"
           "RXAPP_PATH=/rx\n"
           "LANGUAGE=rxapp.bin\n"
           "PKG_PATH=/7K30A\n"
           "TX_VER=v1.0.0.2\n"
           "RX_VER=v1.0.0.4\n"
           "RTX_VER=" + rtx_ver + "\n";
}

// The seed keeps the image files distinct, so swapped items would show up in a comparison. With
// seed 1 the bytes start 1, 14, 27, and index 20 gives 261 & 0xFF = 5.
QByteArray image(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) & 0xFF);
    return bytes;
}

} // namespace

class TestJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void upgrade_mode_data();
    void upgrade_mode();

    void empty_entry_touches_no_port();
    void builder_refusal_sends_no_upgrade_frame();
    void full_burn_delivers_the_package();
    void two_burns_on_one_job();
    void unit_code_ff_selects_pairing_255();
    void skip_current_data();
    void skip_current();

private:
    // The tool's settings, current when Configs is first used.
    std::unique_ptr<TempWorkDir> settings_dir;
    // False when the configuration cannot be written, the simulator does not start or the port
    // does not open. Tests wrap it in QVERIFY to stop there.
    bool start(const QStringList &sim_args, const QByteArray &ini);

    // Declared in the order of dependence: if cleanup() did not run, members would still be
    // destroyed from job back to work.
    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<BoxSim> sim;
    std::unique_ptr<DeviceUpgrade> job;
};

// The pairing entry has to be on disk before the first get_instance() call, and reading it back
// here proves that the settings came from this folder.
void TestJob::initTestCase()
{
    settings_dir = std::make_unique<TempWorkDir>();
    QVERIFY(settings_dir->write_settings("[sn_pair_tx]\n255=.ff\n"));
    QCOMPARE(Configs::get_instance()->get_sn_pair(255, 0), QStringLiteral(".ff"));
}

// No tx2app.bin is written although the bundle names one. The package then carries the data of
// txapp.bin twice, which the size in full_burn_delivers_the_package() counts on.
void TestJob::init()
{
    work = std::make_unique<TempWorkDir>();
    sim = std::make_unique<BoxSim>();
    QVERIFY(work->write_file("logo.bin", image(3000, 1)));
    QVERIFY(work->write_file("txapp.bin", image(5000, 2)));
    QVERIFY(work->write_file("rx/rxapp.bin", image(7000, 3)));
}

// The job holds the simulator's port open and uses files of the work folder, so it goes first and
// the folder last.
void TestJob::cleanup()
{
    job.reset();
    sim.reset();
    work.reset();
}

// The configuration must exist before the job is built with its path. The entry has the form "port
// : model", and the model matches the 7K30A_upg.ini file name.
bool TestJob::start(const QStringList &sim_args, const QByteArray &ini)
{
    if (!work->write_file("7K30A_upg.ini", ini) || !sim->start(sim_args))
        return false;
    job = std::make_unique<DeviceUpgrade>(sim->device_paths().value(0) + " : 7K30A",
                                          work->file_path("7K30A_upg.ini"), Configs::get_instance());
    return job->is_port_open();
}

void TestJob::upgrade_mode_data()
{
    QTest::addColumn<QStringList>("sim_args");
    QTest::addColumn<QByteArray>("rtx_ver");
    QTest::addColumn<QString>("mode");

    const QStringList none = {"--tx1-ver", "0.0.0.0", "--tx2-ver", "0.0.0.0", "--rx-ver", "0.0.0.0"};
    QTest::newRow("no RTX support") << (QStringList{"--rtx", "0", "--rx-rtx", "1.0.0.2"} + none)
                                    << QByteArray("1.0.0.3") << "NEW";
    QTest::newRow("RX matches, transmitters silent")
        << (none + QStringList{"--rtx", "1", "--rx-rtx", "1.0.0.3"}) << QByteArray("1.0.0.3")
        << "NEW";
    QTest::newRow("RX mismatch stops early")
        << (none + QStringList{"--rtx", "1", "--rx-rtx", "1.0.0.2", "--tx1-rtx", "1.0.0.3"})
        << QByteArray("1.0.0.3") << "NEW_RTX";
    QTest::newRow("RX version without RTX")
        << QStringList{"--rtx", "1", "--rx-ver", "1.0.0.5", "--tx1-ver", "0.0.0.0", "--tx2-ver",
                       "0.0.0.0"}
        << QByteArray("1.0.0.3") << "NEW_RTX";
    QTest::newRow("leading v makes the wanted version unreadable")
        << (none + QStringList{"--rtx", "1", "--rx-rtx", "1.0.0.3"}) << QByteArray("v1.0.0.3")
        << "NEW_RTX";
    QTest::newRow("RX and TX1 match, TX2 reports nothing")
        << (none + QStringList{"--rtx", "1", "--rx-rtx", "1.0.0.3", "--tx1-rtx", "1.0.0.3"})
        << QByteArray("1.0.0.3") << "NEW";
    QTest::newRow("TX2 mismatch")
        << (none + QStringList{"--rtx", "1", "--rx-rtx", "1.0.0.3", "--tx1-rtx", "1.0.0.3",
                               "--tx2-rtx", "1.0.0.1"})
        << QByteArray("1.0.0.3") << "NEW_RTX";
    // With the a5 request unanswered there is no version block to decide from, which is the one
    // case here that ends in OLD.
    QTest::newRow("no answer") << QStringList{"--no-reply", "a5"} << QByteArray("1.0.0.3") << "OLD";
}

void TestJob::upgrade_mode()
{
    QFETCH(QStringList, sim_args);
    QFETCH(QByteArray, rtx_ver);
    QFETCH(QString, mode);
    QVERIFY(start(sim_args, bundle_ini(rtx_ver)));

    // The return value tells whether a version block was read, so it is false just for the OLD row
    // and true for both NEW and NEW_RTX.
    QCOMPARE(job->decide_upgrade_mode(), mode != "OLD");
    QCOMPARE(job->get_upgrade_mode(), mode);
}

// start() already opens a first job on the simulator. The second job, built from an empty entry,
// must fail with the configuration error, and the simulator must have received no frame from
// either.
void TestJob::empty_entry_touches_no_port()
{
    QVERIFY(start({}, bundle_ini("1.0.0.3")));
    DeviceUpgrade empty(QString(), work->file_path("7K30A_upg.ini"), Configs::get_instance());
    QVERIFY(!empty.is_port_open());
    QCOMPARE(empty.start_device_upgrade(), int(burn_config_error));
    QVERIFY(sim->events_matching(" rx ").isEmpty());
}

// Silence on a5 forces OLD, the one template that is replaced here. The a5 request must have been
// sent, while a1 to a3 and the package file must be missing: the refusal comes before the
// transfer.
void TestJob::builder_refusal_sends_no_upgrade_frame()
{
    // Three words: the builder refuses an odd list.
    QVERIFY(start({"--no-reply", "a5"}, bundle_ini("1.0.0.3", "%TX_PATH% %TX_VER% %PKG_PATH%")));
    QCOMPARE(job->start_device_upgrade(), int(burn_pack_error));
    QVERIFY(!sim->events_matching("rx cmd=a5").isEmpty());
    QVERIFY(sim->events_matching("rx cmd=a1").isEmpty());
    QVERIFY(sim->events_matching("rx cmd=a2").isEmpty());
    QVERIFY(sim->events_matching("rx cmd=a3").isEmpty());
    QVERIFY(!QFile::exists(work->file_path("7K30A_v1.0.0.3.img")));
}

void TestJob::full_burn_delivers_the_package()
{
    QVERIFY(start({}, bundle_ini("1.0.0.3")));
    QCOMPARE(job->start_device_upgrade(), int(burn_ok));
    QCOMPARE(job->get_upgrade_mode(), QStringLiteral("NEW"));

    const QString package = job->get_package_path();
    QCOMPARE(package, work->file_path("7K30A_v1.0.0.3.img"));
    QFile written(package);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The size works out as 24 for the head, 4 * 17 = 68 for the items and 20016 of data, together
    // 20108 bytes.
    const QByteArray bytes = written.readAll();
    // Head, then logo (+16), txapp, tx2app (txapp's data) and rxapp items.
    QCOMPARE(bytes.size(), 24 + 4 * 17 + 3016 + 5000 + 5000 + 7000);

    // The job can return before the verdict has reached the event list, so this polls. The checks
    // after it rely on the transfer being complete.
    QTRY_VERIFY(!sim->events_matching("verdict").isEmpty());
    QCOMPARE(sim->events_matching("verdict ok").size(), 1);
    QCOMPARE(sim->received_file("7K30A_v1.0.0.3.img"), bytes);
    QCOMPARE(sim->violations(), 0);
}

void TestJob::two_burns_on_one_job()
{
    QVERIFY(start({}, bundle_ini("1.0.0.3")));
    QCOMPARE(job->start_device_upgrade(), int(burn_ok));
    // Taken before the second burn, because the simulator keeps adding to one list. The second
    // burn must repeat the same numbers from the start, and it must ask for the version block
    // again.
    const QList<int> first = sim->received_packet_numbers();
    QCOMPARE(job->start_device_upgrade(), int(burn_ok));

    QCOMPARE(sim->events_matching("rx cmd=a5").size(), 2);
    QCOMPARE(sim->received_packet_numbers(), first + first);
    QCOMPARE(sim->events_matching("verdict ok").size(), 2);
}

void TestJob::unit_code_ff_selects_pairing_255()
{
    // The byte 0xFF is unit code -1: index 255 for the pairing key, -1 in the text.
    QVERIFY(start({"--unit-codes", "255,0,0,0"},
                  "[upgrade]\nNEW=\"%TX_PATH% %TX_SN% %TX2_PATH% %TX2_SN% %PKG_PATH% v1.0.0.3\"\n"
                  "TXAPP_PATH=/txapp.bin\nTX2APP_PATH=/tx2app.bin\nPKG_PATH=/7K30A\n"
                  "MAIN_VER=7K30A_\n"));
    // Has to come before build_pack_command(): the unit codes come from the version block, and the
    // configuration holds a template for NEW alone. Unit one gets the suffix .ff and serial
    // 7K30A_-1; unit two has code 0 without a pairing entry, so its path stays bare and its serial
    // ends in 0.
    QVERIFY(job->decide_upgrade_mode());
    const QString dir = QFileInfo(work->path()).absoluteFilePath();
    QCOMPARE(job->build_pack_command(),
             dir + "/txapp.bin.ff 7K30A_-1 " + dir + "/tx2app.bin 7K30A_0 " + dir
                 + "/7K30A v1.0.0.3");
}

// Skipping needs both matching versions and matching RTX. Equal versions with an older RTX still
// burn, and so does a unit that sends no version block, as there is nothing to compare.
void TestJob::skip_current_data()
{
    QTest::addColumn<QStringList>("sim_args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mode");

    QTest::newRow("up to date") << QStringList{"--rx-ver", "1.0.0.4"} << int(burn_current) << "NEW";
    QTest::newRow("RX behind") << QStringList() << int(burn_ok) << "NEW";
    QTest::newRow("RTX behind, versions equal")
        << QStringList{"--rx-ver", "1.0.0.4", "--rtx", "1", "--rx-rtx", "1.0.0.2"} << int(burn_ok)
        << "NEW_RTX";
    QTest::newRow("no version block") << QStringList{"--rx-ver", "1.0.0.4", "--no-reply", "a5"}
                                      << int(burn_ok) << "OLD";
}

void TestJob::skip_current()
{
    QFETCH(QStringList, sim_args);
    QFETCH(int, code);
    QFETCH(QString, mode);
    QVERIFY(start(sim_args, bundle_ini("1.0.0.3") + "BOX_VER=v1.0.0.2\n"));
    job->set_skip_current(true);

    QCOMPARE(job->start_device_upgrade(), code);
    const JobResult result = job->get_result();
    QCOMPARE(result.code, code);
    QCOMPARE(result.mode, mode);
    QVERIFY(!sim->events_matching("rx cmd=a5").isEmpty());
    const QString package = work->file_path("7K30A_v1.0.0.3.img");
    // A skipped burn still reports the versions it compared, but leaves no package and no transfer
    // frame behind. The other rows must have built the file and delivered it once.
    if (code == burn_current) {
        QCOMPARE(result.message(), QStringLiteral("已是最新版本，未烧录"));
        QCOMPARE(result.detail, QStringLiteral("TX1 v1.0.0.2, TX2 v1.0.0.2, RX v1.0.0.4, BOX v1.0.0.2"));
        QCOMPARE(result.package_path, QString());
        QVERIFY(result.package_sha256.isEmpty());
        QCOMPARE(result.unit_versions.size(), int(VerInfo::size));
        QVERIFY(!QFile::exists(package));
        for (const char *cmd : {"rx cmd=a1", "rx cmd=a2", "rx cmd=a3"})
            QVERIFY(sim->events_matching(QLatin1String(cmd)).isEmpty());
    } else {
        QVERIFY(QFile::exists(package));
        QTRY_COMPARE(sim->events_matching("verdict ok").size(), 1);
    }
    QCOMPARE(sim->violations(), 0);
}

// No GUI application is needed for these tests. The moc output is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestJob)
#include "tst_job.moc"
