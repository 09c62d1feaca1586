// The burn engine against box-sim: jobs on worker threads, cancel from
// another thread, one read of the file is what goes out, several burns side
// by side, and the log written whole from many threads.
#include "package/packagecache.h"
#include "process/devicejob.h"
#include "process/deviceupgrade.h"
#include "device/wire.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "logcapture.h"
#include "portcheck.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

using test_bundle::filler;

// Starts a direct burn of file to the device on port; the caller owns it.
std::unique_ptr<DeviceJob> direct(const QString &port, const QString &file)
{
    // The returned pointer is wrapped at once, so the job is deleted even when a failing QVERIFY
    // leaves the test early.
    return std::unique_ptr<DeviceJob>(DeviceJob::direct_burn(
        FoundDevice::at_port(port, QStringLiteral("7K30A")), QString(), file,
        Configs::get_instance(), nullptr));
}

} // namespace

// The tests share one work folder, and file names differ from test to test so that no leftover is
// picked up. A test that needs a device starts its own BoxSim, so its event counts begin at zero.
class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cancel_from_another_thread_stops_the_transfer();
    void cancel_before_start();
    void deleted_configuration_touches_no_port_data();
    void deleted_configuration_touches_no_port();
    void file_changing_after_loading_data();
    void file_changing_after_loading();
    void four_burns_side_by_side();
    void log_lines_whole_from_many_threads();
    void package_built_once_per_command();

private:
    std::unique_ptr<TempWorkDir> work;
};

void TestEngine::initTestCase()
{
    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->is_valid());
}

void TestEngine::cancel_from_another_thread_stops_the_transfer()
{
    BoxSim sim;
    QVERIFY2(sim.start({"--wire-time"}), qPrintable(sim.output()));
    // 200 KiB is about 41 times the 5000 bytes that go out in five packets in a later test, so
    // plenty is still unsent when the cancel comes after the fifth packet.
    const QString file = work->file_path("fw/7K30A_cancel.img");
    QVERIFY(test_files::write(file, filler(200 * 1024, 1)));

    auto job = direct(sim.device_paths().value(0), file);
    QSignalSpy finished(job.get(), &DeviceJob::job_finished);
    job->start();
    QVERIFY(sim.wait_for_event(QStringLiteral("rx cmd=a3"), 5, 20000));

    // From a thread that is neither the owner's nor the worker's.
    std::thread canceller([&job]() { job->cancel(); });
    // Joined before the count is taken, so cancel() has returned by then and the lambda's
    // reference to job cannot outlive it.
    canceller.join();
    // The allowance below starts from this count. With 7 packets received at the cancel, an 8th
    // may still arrive, but a 9th a3 event (7 + 2) within 500 ms fails the test.
    const int packets_at_cancel = sim.received_packet_numbers().size();

    QVERIFY(finished.wait(5000));
    const JobResult result = job->result();
    QCOMPARE(result.code, int(burn_cancelled));
    QCOMPARE(result.message(), QStringLiteral("烧录已取消"));
    QCOMPARE(result.reason_key(), QStringLiteral("cancelled"));
    QVERIFY2(result.detail.contains(QStringLiteral("包")), qPrintable(result.detail));
    QVERIFY(port_is_free(sim.device_paths().value(0)));

    // At most the packet already on the wire arrives after the cancel.
    QVERIFY(!sim.wait_for_event(QStringLiteral("rx cmd=a3"), packets_at_cancel + 2, 500));
    QCOMPARE(sim.count_events(QStringLiteral("verdict")), 0);
    QCOMPARE(sim.violations(), 0);
}

void TestEngine::cancel_before_start()
{
    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    const QString file = work->file_path("fw/7K30A_early.img");
    QVERIFY(test_files::write(file, filler(3000, 2)));

    auto job = direct(sim.device_paths().value(0), file);
    QSignalSpy finished(job.get(), &DeviceJob::job_finished);
    // Called before start(), so the job has to remember the cancel and still emit job_finished
    // once it is started; otherwise the wait below times out.
    job->cancel();
    job->start();
    QVERIFY(finished.wait(5000));
    QCOMPARE(job->result().code, int(burn_cancelled));
    QCOMPARE(sim.count_events(QStringLiteral("rx cmd=a2")), 0);
}

void TestEngine::deleted_configuration_touches_no_port_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("via_job");
    QTest::newRow("deleted after it was chosen") << "gone/7K30A_upg.ini" << true;
    QTest::newRow("none chosen") << "" << true;
    // Unreadable at the moment the burn starts, after the job opened its port.
    QTest::newRow("deleted under a running job") << "gone/7K30A_upg.ini" << false;
}

void TestEngine::deleted_configuration_touches_no_port()
{
    QFETCH(QString, config);
    QFETCH(bool, via_job);
    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    const QString entry = sim.device_paths().value(0) + QStringLiteral(" : 7K30A");
    // An empty name becomes an empty path instead of going through file_path, so that "none
    // chosen" hands over no file rather than something inside the work folder.
    const QString path = config.isEmpty() ? QString() : work->file_path(config);

    JobResult result;
    if (via_job) {
        std::unique_ptr<DeviceJob> job(DeviceJob::burn(FoundDevice::from_entry(entry), path,
                                                       Configs::get_instance(), nullptr));
        QSignalSpy finished(job.get(), &DeviceJob::job_finished);
        job->start();
        QVERIFY(finished.wait(5000));
        result = job->result();
        QCOMPARE(sim.count_events(QStringLiteral("port-open")), 0);
    } else {
        // Runs the burn without a DeviceJob around it: start_device_upgrade returns when the burn
        // has ended, so the result is read straight away and no signal is awaited.
        DeviceUpgrade job(entry, path, Configs::get_instance());
        job.start_device_upgrade();
        result = job.get_result();
    }
    QCOMPARE(result.code, int(burn_config_error));
    QCOMPARE(result.reason_key(), QStringLiteral("config_unreadable"));
    QVERIFY2(result.detail.contains(QStringLiteral("升级配置")), qPrintable(result.detail));
    // With its spaces, " rx " matches a received command of any kind, as in "1 rx cmd=a5", so both
    // routes must fail before the device logs one.
    QCOMPARE(sim.count_events(QStringLiteral(" rx ")), 0);
}

void TestEngine::file_changing_after_loading_data()
{
    // Both sizes would give another packet count if the file were read again: 1500 bytes fit in
    // two packets of the size that splits 5000 into five, and 9000 need more than five.
    QTest::addColumn<int>("new_size");
    // The loaded file has 5000 bytes: five packets, the last one short.
    QTest::newRow("grows") << 9000;
    QTest::newRow("shrinks") << 1500;
}

void TestEngine::file_changing_after_loading()
{
    QFETCH(int, new_size);
    // Replies come late, so the file can be rewritten while the chip type
    // handshake (after loading, before the announcement) waits.
    BoxSim sim;
    QVERIFY2(sim.start({"--delay-ms", "300"}), qPrintable(sim.output()));
    const QString file = work->file_path(QStringLiteral("fw/7K30A_change_%1.img").arg(new_size));
    const QByteArray loaded = filler(5000, 3);
    QVERIFY(test_files::write(file, loaded));

    auto job = direct(sim.device_paths().value(0), file);
    QSignalSpy finished(job.get(), &DeviceJob::job_finished);
    job->start();
    // The a1 event marks the moment to act: the file has been loaded and the reply is held back
    // for 300 ms, which leaves time for the rewrite on the next line.
    QVERIFY(sim.wait_for_event(QStringLiteral("rx cmd=a1")));
    QVERIFY(test_files::write(file, filler(new_size, 4)));

    QVERIFY(finished.wait(20000));
    const JobResult result = job->result();
    QCOMPARE(result.code, 0);
    QCOMPARE(result.package_size, qint64(loaded.size()));
    QCOMPARE(result.package_sha256, QCryptographicHash::hash(loaded, QCryptographicHash::Sha256));
    QVERIFY(sim.wait_for_event(QStringLiteral("verdict")));
    QCOMPARE(sim.received_file(QFileInfo(file).fileName()), loaded);
    QCOMPARE(sim.received_packet_numbers(), QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(sim.violations(), 0);
}

void TestEngine::four_burns_side_by_side()
{
    // Every message of the run goes through the tool's own handler into a file.
    const QString log_path = work->file_path(QStringLiteral("four.log"));
    BoxSim sim;
    // Declared after sim and outside the logging block: the results can still be read once the
    // block has ended, and the jobs are destroyed before the simulator they talk to.
    std::vector<std::unique_ptr<DeviceJob>> jobs;
    QList<QByteArray> contents;
    int ended = 0;
    {
        LogToFile to_file(log_path, false);

        QStringList args;
        for (int i = 0; i < 4; ++i)
            args << "--device" << "--model" << "7K30A" << "--serial" << QString("SN-%1").arg(i);
        QVERIFY2(sim.start(args), qPrintable(sim.output()));

        for (int i = 0; i < 4; ++i) {
            const QString file = work->file_path(QStringLiteral("fw/7K30A_four_%1.img").arg(i));
            // Sizes 40960, 41060, 41160 and 41260, each with a different filler argument, so data
            // reaching the wrong device would not compare equal.
            contents << filler(40 * 1024 + i * 100, 10 + i);
            QVERIFY(test_files::write(file, contents.last()));
            jobs.push_back(direct(sim.device_paths().value(i), file));
            // With this as the context, the lambda runs in the test's thread, through a queued
            // call if the signal comes from a worker, so a plain int is enough for ended.
            connect(jobs.back().get(), &DeviceJob::job_finished, this, [&ended]() { ++ended; });
        }
        for (auto &job : jobs)
            job->start();
        QTRY_COMPARE_WITH_TIMEOUT(ended, 4, 60000);
    }

    for (int i = 0; i < 4; ++i) {
        QCOMPARE(jobs[size_t(i)]->result().code, 0);
        QCOMPARE(sim.received_file(QStringLiteral("7K30A_four_%1.img").arg(i), i), contents[i]);
    }
    QCOMPARE(sim.violations(), 0);

    // Each statement's prefix line is whole and followed by its message.
    const QStringList lines = QString::fromUtf8(test_files::read(log_path)).split('\n');
    // Matches a source path, a line number, a function name and a quoted time down to the
    // millisecond, and tolerates one trailing space. Text from another thread pushed into the line
    // would break the match.
    static const QRegularExpression prefix(
        QStringLiteral("^\\[ src/[a-z/_]+\\.cpp : \\d+ : \\w+ \"\\d{4}/\\d\\d/\\d\\d "
                       "\\d\\d:\\d\\d:\\d\\d:\\d{3}\" \\] ?$"));
    int prefixes = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(QLatin1String("[ ")))
            continue;
        ++prefixes;
        QVERIFY2(prefix.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QVERIFY2(i + 1 < lines.size() && lines[i + 1].startsWith(QLatin1String("\t\t")),
                 qPrintable(lines[i]));
    }
    QVERIFY(prefixes > 0);
    // 161 is a1 in hex, the handshake command, and each of the four burns logs it once.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^\t\t get send chip ok cmd =  161 ?$"))).size(), 4);
    QCOMPARE(lines.filter(QStringLiteral("finish send")).size(), 4);
}

void TestEngine::log_lines_whole_from_many_threads()
{
    const QString log_path = work->file_path(QStringLiteral("threads.log"));
    constexpr int threads = 8;
    constexpr int messages = 500;
    {
        LogToFile to_file(log_path, false);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run;
            // messages is a constexpr and needs no capture.
            pool.emplace_back([t]() {
                for (int m = 0; m < messages; ++m)
                    qDebug().noquote() << QStringLiteral("thread %1 message %2 ").arg(t).arg(m)
                                              + QString(100, QLatin1Char('a' + t)) + "\nsecond line";
            });
        }
        for (std::thread &thread : pool)
            thread.join();
    }

    // SkipEmptyParts drops the empty piece after the final newline, which leaves 8 threads x 500
    // messages x 2 lines = 8000.
    const QStringList lines = QString::fromUtf8(test_files::read(log_path)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2 * threads * messages);
    // Holds the message number expected next from each thread. After "thread 2 message 0" has been
    // read, next[2] is 1, whatever the other threads wrote in between.
    QVector<int> next(threads, 0);
    static const QRegularExpression whole(QStringLiteral("^thread (\\d) message (\\d+) ([a-h]{100})$"));
    for (int i = 0; i < lines.size(); i += 2) {
        const QRegularExpressionMatch m = whole.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        const int t = m.captured(1).toInt();
        // In order per thread, and never cut by another thread's text.
        QCOMPARE(m.captured(2).toInt(), next[t]++);
        QCOMPARE(m.captured(3), QString(100, QLatin1Char('a' + t)));
        QCOMPARE(lines[i + 1], QStringLiteral("second line"));
    }
}

void TestEngine::package_built_once_per_command()
{
    PackageCache cache;
    std::atomic_int builds{0};
    QVector<QString> paths(8);
    std::vector<std::thread> pool;
    for (int i = 0; i < 8; ++i) {
        pool.emplace_back([&, i]() {
            const QString command = i % 2 ? QStringLiteral("odd") : QStringLiteral("even");
            paths[i] = cache.obtain(command, [&]() {
                          // Counted inside the builder: eight threads ask for two commands, so a
                          // total of 2 means callers of the same command shared one build, whereas
                          // a build per call would give 8.
                          ++builds;
                          // Long enough for the other threads to ask meanwhile.
                          QThread::msleep(20);
                          return PackageCache::Package{command + ".img", QString()};
                      }).path;
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    QCOMPARE(builds.load(), 2);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(paths[i], QString(i % 2 ? "odd.img" : "even.img"));
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
