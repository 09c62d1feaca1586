// One burn session against box-sim: jobs of one run share their package,
// starts and ends come by signal in launch order, a case or the whole run can
// be cancelled, and a burn that completed before the shutdown is told (and
// recorded) as completed.
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "process/burnsession.h"
#include "process/devicejob.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "historybackend.h"
#include "logcapture.h"
#include "portcheck.h"
#include "tempworkdir.h"
#include "testbundle.h"

#include <QThread>

#include <algorithm>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A thread stuck where no cancel reaches, as in a serial driver that does
// not return: it ends only when the test lets it.
class StuckWorker : public DeviceWorker
{
public:
    using DeviceWorker::DeviceWorker;
    ~StuckWorker() override { release(); }
    void release()
    {
        std::lock_guard<std::mutex> locker(mutex);
        released = true;
        changed.notify_all();
    }

protected:
    void run() override
    {
        std::unique_lock<std::mutex> locker(mutex);
        changed.wait(locker, [this]() { return released; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

const QString package_name = QStringLiteral("7K30A_v1.0.0.3.img");

QList<FoundDevice> targets_of(const BoxSim &sim)
{
    QList<FoundDevice> targets;
    for (const QString &path : sim.device_paths())
        targets << FoundDevice::at_port(path, QStringLiteral("7K30A"));
    return targets;
}

int result_code(const QList<QVariant> &finished_args)
{
    return finished_args.at(2).value<JobResult>().code;
}
} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void two_cases_share_one_package();
    void cancel_one_case();
    void cancel_all();
    void completed_burn_is_told_at_shutdown();
    void recorder_rows_in_launch_order();
    void worker_past_its_deadline_is_let_go();

private:
    std::unique_ptr<TempWorkDir> work;
    QString bundle_ini;
};

void TestSession::initTestCase()
{
    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->is_valid());
    QVERIFY(work->write_settings("[app]\n"));
    // About 8 KB: eight packets.
    bundle_ini = test_bundle::write(work->file_path(QStringLiteral("bundle")), 8 * 1024);
    QVERIFY(!bundle_ini.isEmpty());
}

void TestSession::two_cases_share_one_package()
{
    BoxSim sim;
    QVERIFY2(sim.start(BoxSim::cases(2)), qPrintable(sim.output()));
    const QList<FoundDevice> targets = targets_of(sim);
    LogCapture log;

    BurnSession session(Configs::get_instance());
    QSignalSpy started(&session, &BurnSession::job_started);
    QSignalSpy progress(&session, &BurnSession::job_progress);
    QSignalSpy finished(&session, &BurnSession::job_finished);
    QSignalSpy all(&session, &BurnSession::all_finished);
    const QList<int> ids = session.start(targets, BurnPlan::bundle(bundle_ini));

    // Told before the jobs could end, in the order of the targets.
    QCOMPARE(ids.size(), 2);
    QCOMPARE(started.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(started.at(i).at(0).toInt(), ids.at(i));
        QCOMPARE(started.at(i).at(1).value<FoundDevice>().port, targets.at(i).port);
    }
    QVERIFY(session.is_running());

    QVERIFY(all.wait(60000));
    QCOMPARE(all.size(), 1);
    QCOMPARE(finished.size(), 2);
    QVERIFY(!session.is_running());
    QSet<int> ended;
    for (const QList<QVariant> &args : qAsConst(finished)) {
        QCOMPARE(result_code(args), int(burn_ok));
        ended.insert(args.at(0).toInt());
    }
    QCOMPARE(ended, QSet<int>(ids.begin(), ids.end()));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(2).toInt(), 1000);

    // One package for the run: built once, the same bytes to both cases.
    QCOMPARE(log.count_containing(QStringLiteral("logo front crc =")), 1);
    const QByteArray package = work->read_file(QStringLiteral("bundle/") + package_name);
    QVERIFY(!package.isEmpty());
    QVERIFY(sim.wait_for_event(QStringLiteral("verdict ok"), 2));
    for (int device = 0; device < 2; ++device)
        QCOMPARE(sim.received_file(package_name, device), package);
    QCOMPARE(sim.violations(), 0);
}

void TestSession::cancel_one_case()
{
    BoxSim sim;
    // Slow acknowledgements: the burns last long enough to be cut.
    QVERIFY2(sim.start(QStringList{"--ack-delay-ms", "300"} + BoxSim::cases(2)),
             qPrintable(sim.output()));
    BurnSession session(Configs::get_instance());
    QSignalSpy finished(&session, &BurnSession::job_finished);
    QSignalSpy all(&session, &BurnSession::all_finished);
    const QList<int> ids = session.start(targets_of(sim), BurnPlan::bundle(bundle_ini));
    QVERIFY(sim.wait_for_event(QStringLiteral("rx cmd=a3"), 2));

    session.cancel(ids.at(0));
    QVERIFY(all.wait(60000));
    QCOMPARE(finished.size(), 2);
    QHash<int, int> codes;
    for (const QList<QVariant> &args : qAsConst(finished))
        codes.insert(args.at(0).toInt(), result_code(args));
    QCOMPARE(codes.value(ids.at(0)), int(burn_cancelled));
    QCOMPARE(codes.value(ids.at(1)), int(burn_ok));
    // The cancelled one ended first: the other still had packets to go.
    QCOMPARE(finished.first().at(0).toInt(), ids.at(0));
    QVERIFY(sim.wait_for_event(QStringLiteral("verdict ok")));
    QCOMPARE(sim.count_events(QStringLiteral("verdict ok")), 1);
}

void TestSession::cancel_all()
{
    BoxSim sim;
    QVERIFY2(sim.start(QStringList{"--ack-delay-ms", "300"} + BoxSim::cases(2)),
             qPrintable(sim.output()));
    BurnSession session(Configs::get_instance());
    QSignalSpy finished(&session, &BurnSession::job_finished);
    QSignalSpy all(&session, &BurnSession::all_finished);
    const QList<FoundDevice> targets = targets_of(sim);
    session.start(targets, BurnPlan::bundle(bundle_ini));
    QVERIFY(sim.wait_for_event(QStringLiteral("rx cmd=a3"), 2));

    session.cancel_all();
    QVERIFY(all.wait(30000));
    QCOMPARE(all.size(), 1);
    QCOMPARE(finished.size(), 2);
    for (const QList<QVariant> &args : qAsConst(finished))
        QCOMPARE(result_code(args), int(burn_cancelled));
    QCOMPARE(sim.count_events(QStringLiteral("verdict ok")), 0);
    // Their ports are closed by the time the ends are told.
    for (const FoundDevice &target : targets)
        QVERIFY2(port_is_free(target.port), qPrintable(target.port));
}

void TestSession::completed_burn_is_told_at_shutdown()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    auto store = std::make_unique<HistoryStore>(backend.settings(), backend.journal_folder(),
                                                nullptr);
    store->open();

    BoxSim sim;
    QVERIFY2(sim.start(BoxSim::cases(1)), qPrintable(sim.output()));
    const QList<FoundDevice> targets = targets_of(sim);
    auto session = std::make_unique<BurnSession>(Configs::get_instance());
    auto recorder = std::make_unique<HistoryRecorder>(store.get(), session.get(), nullptr);
    QSignalSpy finished(session.get(), &BurnSession::job_finished);
    session->start(targets, BurnPlan::bundle(bundle_ini));
    QCOMPARE(recorder->open_rows(), 1);

    // The burn ends while this thread takes no events, as when the window's
    // close comes before the end's queued signal: the job's port is closed
    // once the job is through with the case.
    QDeadlineTimer limit(60000);
    while (!limit.hasExpired()
           && (sim.count_events(QStringLiteral("verdict ok")) == 0 || !port_is_free(targets[0].port)))
        QThread::msleep(20);
    QVERIFY(!limit.hasExpired());
    QVERIFY(finished.isEmpty());

    // The shutdown tells the end before it returns: completed, not cancelled.
    QVERIFY(session->cancel_and_wait(QDeadlineTimer(30000)));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(result_code(finished.first()), int(burn_ok));
    QCOMPARE(recorder->open_rows(), 0);
    session.reset();
    recorder.reset();
    store.reset(); // whatever it still had to write is written

    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(QStringLiteral("result")).toInt(), 0);
    QVERIFY(!rows.first().value(QStringLiteral("result")).isNull());
    QCOMPARE(rows.first().value(QStringLiteral("port")).toString(), targets[0].port);
}

void TestSession::recorder_rows_in_launch_order()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    auto store = std::make_unique<HistoryStore>(backend.settings(), backend.journal_folder(),
                                                nullptr);
    store->open();
    BoxSim sim;
    QVERIFY2(sim.start(BoxSim::cases(3)), qPrintable(sim.output()));
    // Launched in the reverse of the port order.
    QList<FoundDevice> targets = targets_of(sim);
    std::reverse(targets.begin(), targets.end());
    {
        BurnSession session(Configs::get_instance());
        HistoryRecorder recorder(store.get(), &session, nullptr);
        QSignalSpy all(&session, &BurnSession::all_finished);
        session.start(targets, BurnPlan::bundle(bundle_ini));
        QVERIFY(all.wait(60000));
        QCOMPARE(recorder.open_rows(), 0);
    }
    store.reset();

    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows.at(i).value(QStringLiteral("port")).toString(), targets.at(i).port);
        QCOMPARE(rows.at(i).value(QStringLiteral("result")).toInt(), 0);
    }
}

// An owner going away gives its workers a bound, not forever: one still
// stuck then loses its parent, is counted for the end of the process, and
// deletes itself once it ends. A worker that ends in time is simply ended.
void TestSession::worker_past_its_deadline_is_let_go()
{
    const int before = DeviceWorker::running_threads();
    QObject owner;
    auto *stuck = new StuckWorker(&owner);
    QSignalSpy gone(stuck, &QObject::destroyed);
    stuck->start();
    QTRY_COMPARE_WITH_TIMEOUT(DeviceWorker::running_threads(), before + 1, 60000);

    QVERIFY(!stuck->end_within(QDeadlineTimer(50)));
    QCOMPARE(stuck->parent(), nullptr);
    QVERIFY(stuck->is_cancelled());
    QCOMPARE(DeviceWorker::running_threads(), before + 1);

    stuck->release();
    QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 60000);
    QCOMPARE(DeviceWorker::running_threads(), before);

    auto *free = new StuckWorker(&owner);
    free->start();
    free->release();
    QVERIFY(free->end_within(QDeadlineTimer(60000)));
    QCOMPARE(free->parent(), &owner);
    QCOMPARE(DeviceWorker::running_threads(), before);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
