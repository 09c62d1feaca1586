// The burn history's writer when its resources misbehave: a server that
// accepts and never answers and then comes back, a long journal, an entry the
// server refuses, a journal on a full disk, processes sharing one folder
// while the database is locked, and a close while the server is slow.
#include "boxsim.h"
#include "clirun.h"
#include "history/historydatabase.h"
#include "history/historystore.h"
#include "historytestcase.h"
#include "mainwindowwidget.h"
#include "history/historytimeouts.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"
#include "utilities/configs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

#include <algorithm>
#include <csignal>

namespace {

constexpr int long_wait_msec = 120000;

// The journal line of one begin or finish, as the store writes it.
QByteArray journal_line(const QString &op, const BurnRecord &record)
{
    const QJsonObject entry{{QStringLiteral("op"), op},
                            {QStringLiteral("row"), burn_record_to_json(record)}};
    return QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
}

// count burns, each begun and finished in the journal, one second apart.
QByteArray long_journal(int burns)
{
    QByteArray text;
    const QDateTime base = QDateTime::fromString(QStringLiteral("2026-01-01T00:00:00.000Z"),
                                                 Qt::ISODateWithMs);
    for (int i = 0; i < burns; ++i) {
        BurnRecord record;
        record.started_at = base.addSecs(i);
        record.station = QStringLiteral("产线1-工位A");
        record.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 4);
        record.model = QStringLiteral("7K30A");
        record.serial = QStringLiteral("SN-J%1").arg(i, 6, 10, QLatin1Char('0'));
        text += journal_line(QStringLiteral("begin"), record);
        record.finished = true;
        record.finished_at = record.started_at.addSecs(30);
        record.message = QStringLiteral("烧录成功");
        text += journal_line(QStringLiteral("finish"), record);
    }
    return text;
}

bool wait_until_running(QProcess &process)
{
    return process.waitForStarted(30000);
}

} // namespace

class TestHistoryFaults : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void rows_keep_the_order_of_the_calls();
    void hung_server_holds_up_nobody_and_gets_the_rows_when_back();
    void window_shows_while_the_server_hangs();
    void refused_entry_is_set_aside();
    void long_journal_replays_in_the_background();
    void command_line_interrupted_during_a_replay();
    void journal_on_a_full_disk_reports_the_loss();
    void next_command_line_writes_the_journal_back();
    void processes_sharing_a_folder_keep_every_row_once();
    void replay_waits_for_a_busy_database_with_the_journal_free();
    void schema_update_outlasts_a_statement_bound();
    void close_with_a_slow_server_completes_the_row();

private:
    // A send of one small file to port from the command line, run in folder.
    QStringList send_args(const QString &folder, const QString &settings, const QString &port);
};

QStringList TestHistoryFaults::send_args(const QString &folder, const QString &settings,
                                         const QString &port)
{
    const QString file = QDir(folder).filePath(QStringLiteral("fw/7K30A_fault.bin"));
    if (!QFile::exists(file))
        test_files::write(file, test_bundle::filler(3000, 7));
    return {"send", file, "--json", "--settings", settings,
            "--log", QDir(folder).filePath(QStringLiteral("cli.log")), "--port", port};
}

void TestHistoryFaults::rows_keep_the_order_of_the_calls()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    // Begun together, one start for all (the ports tell them apart), keys local.
    QList<qint64> keys;
    for (int i = 0; i < 20; ++i) {
        BurnRecord record = history_burn(QStringLiteral("SN-%1").arg(i, 2, 10, QLatin1Char('0')),
                                         QStringLiteral("7K30A"),
                                         QStringLiteral("2026-12-16T10:00:00.000Z"));
        record.port = QStringLiteral("COM%1").arg(i);
        keys << store.begin(record);
    }
    for (int i = keys.size() - 1; i >= 0; --i) {
        BurnRecord record;
        record.serial = QStringLiteral("SN-%1").arg(i, 2, 10, QLatin1Char('0'));
        record.finished = true;
        record.result = -i;
        store.finish(keys.at(i), record);
    }
    QVERIFY(store.flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), keys.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).value("port").toString(), QStringLiteral("COM%1").arg(i));
        QCOMPARE(rows.at(i).value("result").toInt(), -i); // finished on its own row
    }
}

void TestHistoryFaults::hung_server_holds_up_nobody_and_gets_the_rows_when_back()
{
    OPEN_POSTGRES(backend);
    QVERIFY2(backend.block_open(), qPrintable(backend.error()));
    // The server's own address: it takes the connection and never answers.
    const QString socket = QDir(cluster->host()).filePath(QStringLiteral(".s.PGSQL.%1").arg(cluster->port()));
    QLocalServer::removeServer(socket);
    auto hung = std::make_unique<QLocalServer>();
    QVERIFY2(hung->listen(socket), qPrintable(hung->errorString()));

    QElapsedTimer clock;
    clock.start();
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy unavailable(&store, &HistoryStore::unavailable);
    QSignalSpy available(&store, &HistoryStore::available);
    BurnRecord first = history_burn(QStringLiteral("SN-HUNG-1"), QStringLiteral("7K30A"),
                                    QStringLiteral("2026-12-16T10:00:00.000Z"), 0);
    first.finished = false;
    const qint64 first_key = store.begin(first);
    BurnRecord second = first;
    second.serial = QStringLiteral("SN-HUNG-2");
    second.port = QStringLiteral("/dev/ttyUSB1");
    const qint64 second_key = store.begin(second);
    first.finished = true;
    store.finish(first_key, first); // a burn that succeeded while the server hung
    // Far below the connect timeout the store's thread is waiting out meanwhile.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(first_key > 0 && second_key > first_key);

    // The connect times out: the rows go to the journal.
    QVERIFY(unavailable.wait(long_wait_msec));
    QVERIFY(store.flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());
    QCOMPARE(backend.journal_lines().size(), 3);

    // The real server comes up on the same address: no restart of the store.
    hung.reset();
    QVERIFY2(backend.unblock_open(), qPrintable(backend.error()));
    QVERIFY(available.wait(long_wait_msec));
    QVERIFY(store.unavailable_reason().isEmpty());
    second.finished = true;
    second.result = -3;
    store.finish(second_key, second);
    QVERIFY(store.flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());

    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-HUNG-1"));
    QCOMPARE(rows.at(0).value("result").toString(), QStringLiteral("0")); // not "中断"
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-HUNG-2"));
    QCOMPARE(rows.at(1).value("result").toString(), QStringLiteral("-3"));
    QVERIFY(backend.journal_lines().isEmpty());
}

void TestHistoryFaults::window_shows_while_the_server_hangs()
{
    // Any address that accepts and never answers will do; no server needed.
    QTemporaryDir server_dir;
    const QString socket = server_dir.filePath(QStringLiteral(".s.PGSQL.5432"));
    QLocalServer hung;
    QVERIFY2(hung.listen(socket), qPrintable(hung.errorString()));
    TempWorkDir work;
    QVERIFY(work.write_settings("[app]\n"));
    HistorySettings settings;
    settings.driver = QStringLiteral("QPSQL");
    settings.database = QStringLiteral("burn_history");
    settings.host = server_dir.path();
    settings.port = 5432;
    settings.user = QStringLiteral("postgres");
    settings.station = QStringLiteral("工位H");

    QElapsedTimer clock;
    clock.start();
    auto store = std::make_unique<HistoryStore>(settings, work.path(), nullptr);
    QSignalSpy unavailable(store.get(), &HistoryStore::unavailable);
    auto window = std::make_unique<MainWindowWidget>(Configs::get_instance(), store.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Up before the store's connect could even have timed out.
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(unavailable.count(), 0);
    // A burn's row is taken at once too.
    BurnRecord record;
    record.serial = QStringLiteral("SN-WINDOW");
    record.port = QStringLiteral("/dev/ttyUSB0");
    clock.restart();
    store->finish(store->begin(record), record);
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY(unavailable.wait(long_wait_msec));
    QVERIFY(window->keep_history_at_exit());
    QCOMPARE(test_files::read(QDir(work.path()).filePath(HistoryJournal::file_name)).count('\n'), 2);
    window.reset();
    store.reset();
}

void TestHistoryFaults::refused_entry_is_set_aside()
{
    OPEN_POSTGRES(backend);
    BurnRecord bad = history_burn(QStringLiteral("SN-BAD"), QStringLiteral("7K30A"),
                                  QStringLiteral("2026-12-16T09:00:00.000Z"), -3);
    bad.station = QStringLiteral("工位B");
    bad.detail = QStringLiteral("reply byte ") + QChar(0) + QStringLiteral(" unexpected");
    BurnRecord good = bad;
    good.serial = QStringLiteral("SN-GOOD");
    good.started_at = good.started_at.addSecs(60);
    good.detail.clear();
    BurnRecord later = good;
    later.serial = QStringLiteral("SN-LATER");
    later.started_at = later.started_at.addSecs(60);
    const QByteArray bad_line = journal_line(QStringLiteral("finish"), bad);
    QVERIFY(test_files::write(backend.journal_path(),
                              bad_line + journal_line(QStringLiteral("finish"), good)
                                  + journal_line(QStringLiteral("finish"), later)));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(long_wait_msec));
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-GOOD"));
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-LATER"));
    QVERIFY(backend.journal_lines().isEmpty());
    const QString rejected = QDir(backend.journal_folder()).filePath(HistoryJournal::rejected_file_name);
    QCOMPARE(test_files::read(rejected), bad_line);
    QVERIFY(log->contains(QStringLiteral("refused by the database")));
    QVERIFY(store.unavailable_reason().isEmpty());

    // Rows written later go in as usual.
    BurnRecord next = later;
    next.serial = QStringLiteral("SN-NEXT");
    next.started_at = next.started_at.addSecs(60);
    store.finish(store.begin(next), next);
    QVERIFY(store.flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());
    QCOMPARE(backend.rows().size(), 3);
    QCOMPARE(backend.rows().at(2).value("serial").toString(), QStringLiteral("SN-NEXT"));
}

void TestHistoryFaults::long_journal_replays_in_the_background()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    constexpr int burns = 50000; // 100,000 entries
    QVERIFY(test_files::write(backend.journal_path(), long_journal(burns)));

    QElapsedTimer clock;
    clock.start();
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    BurnRecord now = history_burn(QStringLiteral("SN-NOW"), QStringLiteral("7K30A"),
                                  QStringLiteral("2026-12-16T10:00:00.000Z"), 0);
    const qint64 key = store.begin(now);
    store.finish(key, now);
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    // The running burn's row goes in between the journal's batches.
    QVERIFY(store.flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());
    QCOMPARE(backend.select(QStringLiteral("SELECT result FROM burns WHERE serial = 'SN-NOW'"))
                 .value(0)
                 .value("result")
                 .toString(),
             QStringLiteral("0"));

    // flush() waited for the journal too, when it could.
    QVERIFY(available.count() > 0 || available.wait(600000));
    const QList<QVariantMap> counts = backend.select(
        QStringLiteral("SELECT COUNT(*) AS n, COUNT(DISTINCT started_at || port) AS burns,"
                       " SUM(CASE WHEN result IS NULL THEN 1 ELSE 0 END) AS open FROM burns"));
    QCOMPARE(counts.value(0).value("n").toInt(), burns + 1);
    QCOMPARE(counts.value(0).value("burns").toInt(), burns + 1);
    QCOMPARE(counts.value(0).value("open").toInt(), 0);
    QVERIFY(backend.journal_lines().isEmpty());
}

void TestHistoryFaults::command_line_interrupted_during_a_replay()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    constexpr int burns = 50000;
    QVERIFY(test_files::write(backend.journal_path(), long_journal(burns)));
    BoxSim sim;
    // Wire speed: the burn lasts seconds, far longer than the signal's way.
    QVERIFY2(sim.start({"--wire-time", "--device", "--serial", "SN-CLI-INT"}), qPrintable(sim.output()));
    const QString folder = backend.journal_folder();
    CliRun cli(folder);
    QStringList args = send_args(folder, backend.settings_file(), sim.device_paths().value(0));
    test_files::write(QDir(folder).filePath(QStringLiteral("fw/7K30A_fault.bin")),
                      test_bundle::filler(200 * 1024, 7));
    cli.start(args);
    QVERIFY(cli.wait_for_line([](const QJsonObject &line) {
        return line.value("event").toString() == QLatin1String("progress");
    }));
    // Still replaying: the journal is long.
    QVERIFY(backend.select(QStringLiteral("SELECT COUNT(*) AS n FROM burns")).value(0).value("n").toInt()
            < burns);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cli.send_signal(SIGINT));
    QVERIFY(cli.wait(30000));
    QVERIFY2(cli.exit_code() == 130, qPrintable(cli.standard_error().right(3000)));
    // Far less than what the rest of the replay takes, which a sanitized
    // build makes several times longer, as it does the exit.
#ifdef UPGRADER_SANITIZED
    constexpr qint64 prompt_exit_msec = 15000;
#else
    constexpr qint64 prompt_exit_msec = 5000;
#endif
    QVERIFY2(clock.elapsed() < prompt_exit_msec, qPrintable(QString::number(clock.elapsed())));
    std::fprintf(stderr, "exited %lld ms after the interrupt\n", clock.elapsed());
    // It said what stays for the next process, and left every burn once:
    // in the database, or still in the journal.
    QVERIFY2(cli.standard_error().contains(QStringLiteral("暂存文件中还有")),
             qPrintable(cli.standard_error().right(3000)));
    const QList<QVariantMap> left = backend.select(
        QStringLiteral("SELECT COUNT(*) AS n, COUNT(DISTINCT started_at || port) AS burns FROM burns"));
    QCOMPARE(left.value(0).value("n").toInt(), left.value(0).value("burns").toInt());
    QVERIFY(!backend.journal_lines().isEmpty());

    // The cancelled burn's row is complete, and the journal finishes later, once each.
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(600000));
    QCOMPARE(backend.select(QStringLiteral("SELECT result FROM burns WHERE serial = 'SN-CLI-INT'"))
                 .value(0)
                 .value("result")
                 .toString(),
             QStringLiteral("-11"));
    const QList<QVariantMap> counts = backend.select(
        QStringLiteral("SELECT COUNT(*) AS n, COUNT(DISTINCT started_at || port) AS burns FROM burns"));
    QCOMPARE(counts.value(0).value("n").toInt(), burns + 1);
    QCOMPARE(counts.value(0).value("burns").toInt(), burns + 1);
}

void TestHistoryFaults::journal_on_a_full_disk_reports_the_loss()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    QVERIFY2(backend.block_open(), qPrintable(backend.error()));
    QVERIFY(QDir().mkpath(backend.journal_folder()));
    // Every write to the journal fails as on a full disk.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), backend.journal_path()));
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--serial", "SN-FULL-1"}), qPrintable(sim.output()));

    CliRun cli(backend.journal_folder());
    QCOMPARE(cli.run(send_args(backend.journal_folder(), backend.settings_file(),
                               sim.device_paths().value(0))),
             1);
    const QString error = cli.standard_error();
    QVERIFY2(error.contains(QStringLiteral("SN-FULL-1")), qPrintable(error));
    // One burn, its start and its end: counted once.
    QVERIFY2(error.contains(QStringLiteral("1 条烧录记录未能保存")), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("rows are kept")), qPrintable(error));
    // The burn itself went well.
    const QList<QJsonObject> results = cli.events(QStringLiteral("result"), sim.device_paths());
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).value("code").toInt(), 0);
}

// PostgreSQL is stopped during one command line and started again before
// the next, which ends at once (its case is current): it still writes the
// first one's rows back, besides its own.
void TestHistoryFaults::next_command_line_writes_the_journal_back()
{
    OPEN_POSTGRES(backend);
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), {}, error), qPrintable(error));
    BoxSim sim;
    // The second case carries the bundle's versions already.
    QVERIFY2(sim.start({"--device", "--serial", "SN-OUTAGE", "--device", "--serial", "SN-CURRENT",
                        "--rx-ver", "1.0.0.4"}),
             qPrintable(sim.output()));
    const QString folder = backend.journal_folder();
    const QStringList ports = sim.device_paths();

    QVERIFY2(cluster->stop(), qPrintable(cluster->error()));
    CliRun first(folder);
    const int first_status = first.run(send_args(folder, backend.settings_file(), ports.value(0)));
    QVERIFY2(cluster->start(), qPrintable(cluster->error()));
    QCOMPARE(first_status, 0);
    QCOMPARE(backend.journal_lines().size(), 2); // its burn's start and end

    const QString config = test_bundle::write(QDir(folder).filePath(QStringLiteral("bundle")), 4096);
    QVERIFY(!config.isEmpty());
    CliRun second(folder);
    QCOMPARE(second.run({"burn", "--skip-current", "--config", config, "--json", "--settings",
                         backend.settings_file(), "--log",
                         QDir(folder).filePath(QStringLiteral("cli.log")), "--port", ports.value(1)}),
             0);
    QVERIFY2(backend.journal_lines().isEmpty(), qPrintable(second.standard_error()));
    QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 2);
    std::sort(rows.begin(), rows.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value("serial").toString() < b.value("serial").toString();
    });
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-CURRENT"));
    QCOMPARE(rows.at(0).value("result").toString(), QStringLiteral("1"));
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-OUTAGE"));
    QCOMPARE(rows.at(1).value("result").toString(), QStringLiteral("0"));
}

void TestHistoryFaults::processes_sharing_a_folder_keep_every_row_once()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    const QString folder = backend.journal_folder();
    QVERIFY(QDir().mkpath(folder));
    HistoryStore store(backend.settings(), folder, nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(long_wait_msec));
    available.clear();
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--serial", "SN-SHARE-1", "--device", "--serial", "SN-SHARE-2"}),
             qPrintable(sim.output()));
    const QStringList ports = sim.device_paths();

    // Nobody can write the database meanwhile.
    QVERIFY2(backend.block_writes(), qPrintable(backend.error()));
    CliRun one(folder);
    CliRun two(folder);
    one.start(send_args(folder, backend.settings_file(), ports.value(0)));
    two.start(send_args(folder, backend.settings_file(), ports.value(1)));
    BurnRecord own = history_burn(QStringLiteral("SN-SHARE-W"), QStringLiteral("7K30A"),
                                  QStringLiteral("2026-12-16T10:00:00.000Z"), 0);
    store.finish(store.begin(own), own);
    QVERIFY(one.wait());
    QVERIFY(two.wait());
    QVERIFY2(one.exit_code() == 0, qPrintable(one.standard_error()));
    QVERIFY2(two.exit_code() == 0, qPrintable(two.standard_error()));
    QVERIFY(store.flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());
    // Each burn's begin and finish at least; a row journaled twice (a process
    // ending while its thread still tried the database) is found again as one.
    QVERIFY(backend.journal_lines().size() >= 6);
    QVERIFY2(one.standard_error().contains(backend.journal_path()), qPrintable(one.standard_error()));

    // Free again: the store that stayed writes everyone's rows, by itself.
    QVERIFY2(backend.unblock_writes(), qPrintable(backend.error()));
    QVERIFY(available.wait(long_wait_msec));
    const QList<QVariantMap> rows = backend.rows();
    QStringList serials;
    for (const QVariantMap &row : rows) {
        serials << row.value("serial").toString();
        QCOMPARE(row.value("result").toString(), QStringLiteral("0"));
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{"SN-SHARE-1", "SN-SHARE-2", "SN-SHARE-W"}));
    QVERIFY(backend.journal_lines().isEmpty());
}

void TestHistoryFaults::replay_waits_for_a_busy_database_with_the_journal_free()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    QVERIFY(QDir().mkpath(backend.journal_folder()));
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy unavailable(&store, &HistoryStore::unavailable);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(long_wait_msec));
    available.clear();
    // Another process journaled rows while the database was busy; this one
    // connects again and finds them, and the database still busy.
    QVERIFY2(backend.block_writes(), qPrintable(backend.error()));
    test_files::write(backend.journal_path(), long_journal(3));
    store.open();
    // While the store waits out the database's busy time, a process ending
    // meanwhile must find the journal's lock free to put its rows in.
    int held = 0;
    qint64 first_held_msec = -1;
    QElapsedTimer clock;
    clock.start();
    while (unavailable.isEmpty() && clock.elapsed() < long_wait_msec) {
        QLockFile lock(backend.journal_path() + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        if (lock.tryLock(0))
            lock.unlock();
        else if (held++ == 0)
            first_held_msec = clock.elapsed();
        unavailable.wait(20);
    }
    QCOMPARE(unavailable.count(), 1);
    QVERIFY2(held == 0, qPrintable(QStringLiteral("held %1 times, first at %2 ms")
                                       .arg(held)
                                       .arg(first_held_msec)));
    QCOMPARE(backend.journal_lines().size(), 6);

    QVERIFY2(backend.unblock_writes(), qPrintable(backend.error()));
    QVERIFY(available.wait(long_wait_msec));
    QVERIFY(backend.journal_lines().isEmpty());
    QCOMPARE(backend.rows().size(), 3);
}

void TestHistoryFaults::schema_update_outlasts_a_statement_bound()
{
    // An index built over millions of rows takes minutes; here the test holds
    // the table so that the update's index build waits longer than the
    // server lets any other statement of the store's take.
    OPEN_POSTGRES(backend);
    QStringList statements = old_history_schema(2, true);
    statements << QStringLiteral("INSERT INTO burns (started_at, port, serial, mode, result, message)"
                                " VALUES ('2026-12-16T10:00:00.000Z', 'COM4', 'SN-V2', 'NEW', 0, '烧录成功')")
               << QStringLiteral("BEGIN")
               << QStringLiteral("LOCK TABLE burns IN ROW EXCLUSIVE MODE");
    QVERIFY2(backend.exec(statements), qPrintable(backend.error()));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QSignalSpy unavailable(&store, &HistoryStore::unavailable);
    const QString held_long = QStringLiteral(
        "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
        " AND query LIKE 'CREATE INDEX%' AND clock_timestamp() - query_start > interval '%1 ms'")
                                  .arg(history_timeouts::postgres_statement_msec + 2000);
    // The test's session is in a transaction: its view of the server's
    // activity is renewed by hand.
    const auto index_waits_long = [&]() {
        return backend.exec({QStringLiteral("SELECT pg_stat_clear_snapshot()")})
            && !backend.select(held_long).isEmpty();
    };
    QVERIFY2(QTest::qWaitFor(index_waits_long, long_wait_msec),
             qPrintable(unavailable.value(0).value(0).toString()));
    QVERIFY2(backend.exec({QStringLiteral("COMMIT")}), qPrintable(backend.error()));

    QVERIFY(available.wait(long_wait_msec));
    QCOMPARE(unavailable.count(), 0);
    QCOMPARE(backend.select(QStringLiteral("SELECT version FROM schema_version"))
                 .value(0)
                 .value("version")
                 .toInt(),
             history_schema_version);
    QCOMPARE(backend.rows().value(0).value("serial").toString(), QStringLiteral("SN-V2"));
}

void TestHistoryFaults::close_with_a_slow_server_completes_the_row()
{
    OPEN_POSTGRES(backend);
    auto store = std::make_unique<HistoryStore>(backend.settings(), backend.journal_folder(), nullptr);
    BurnRecord record = history_burn(QStringLiteral("SN-SLOW"), QStringLiteral("7K30A"),
                                     QStringLiteral("2026-12-16T10:00:00.000Z"), 0);
    record.finished = false;
    const qint64 key = store->begin(record);
    QVERIFY(store->flush(QDeadlineTimer(long_wait_msec), long_wait_msec).empty());

    // The server holds every write of the table a second: another session's lock.
    const HistorySettings where = backend.settings();
    QProcess locker;
    locker.start(QDir(PgCluster::bin_dir()).filePath(QStringLiteral("psql")),
                 {"-h", where.host, "-p", QString::number(where.port), "-U", where.user, "-d",
                  where.database, "-v", "ON_ERROR_STOP=1", "-c",
                  "BEGIN; LOCK TABLE burns IN EXCLUSIVE MODE; SELECT pg_sleep(1); COMMIT;"});
    QVERIFY(wait_until_running(locker));
    QTRY_VERIFY_WITH_TIMEOUT(
        !backend.select(QStringLiteral("SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
                                       " WHERE c.relname = 'burns' AND l.mode = 'ExclusiveLock'"
                                       " AND l.granted"))
             .isEmpty(),
        30000);

    // The burn's end, and the tool closes right after it.
    record.finished = true;
    store->finish(key, record);
    store.reset();
    QVERIFY(locker.waitForFinished(30000));
    QCOMPARE(locker.exitCode(), 0);

    // Completed, in the database or through the journal at the next start.
    HistoryStore next(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&next, &HistoryStore::available);
    QVERIFY(available.wait(long_wait_msec));
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).value("result").toString(), QStringLiteral("0"));
}

QTEST_MAIN(TestHistoryFaults)
#include "tst_history_faults.moc"
