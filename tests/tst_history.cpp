// The burn history against SQLite and a throwaway PostgreSQL cluster: the rows
// as stored, a killed process, threads finishing together, a database that is
// not there, schema migration, filters with hostile values, CSV export.
#include "history/historycsv.h"
#include "history/historydatabase.h"
#include "history/historymodel.h"
#include "history/historysql.h"
#include "history/historystats.h"
#include "history/historystore.h"
#include "historytestcase.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

// Exercises the burn history from settings file to CSV export, with most cases run once per
// database backend. A typical case opens a throwaway backend, hands BurnRecord values to a
// HistoryStore through begin() and finish(), waits with flush(), and then compares the table, the
// journal file and what HistoryModel shows. begin() returns a key that finish() needs, and the
// store writes on its own time, so a read that skips flush() or the available signal may come too
// early. When the database cannot be written, records go to the journal instead and are replayed
// into the table later.
Q_DECLARE_METATYPE(BurnRecord)

namespace {

// The text has to end in Z: Qt::ISODateWithMs then yields a UTC time, while the same text without
// a zone would be read as local time and shift the expected rows on any machine outside UTC. The
// milliseconds survive, which the row comparisons rely on.
QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

// Gives the bytes 0, 1, 2 and so on, so a lost, swapped or truncated byte shows up in the hex
// text. With count 33 the last byte is 0x20, which is the 66-digit string that the row tests
// expect for the unit versions. The leading zero byte also catches code that treats the value as a
// C string.
QByteArray counting_bytes(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(i));
    return bytes;
}

// sha256("abc"), from FIPS 180-2.
const QString abc_sha256 =
    QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

// The same as the CSV writes it: ISO 8601 with the offset, 2026-12-16T18:31:02+08:00.
QString offset_text(const QString &iso)
{
    // The expectation is worked out in the zone of the machine that runs the test, so the CSV test
    // passes wherever it runs.
    const QDateTime local = utc(iso).toLocalTime();
    // The sign is written apart from the digits because QTime cannot hold a negative time and
    // wraps at midnight. An offset of 28800 seconds gives +08:00 and one of -12600 gives -03:30;
    // without qAbs() the latter would come out as 20:30.
    const int offset = local.offsetFromUtc();
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QTime(0, 0).addSecs(qAbs(offset)).toString(QStringLiteral("HH:mm"));
}

// The serial numbers the model holds, in its order (all of them fetched).
QStringList serials(HistoryModel &model)
{
    // The model loads its rows in pages, so rowCount() alone covers just what has been fetched so
    // far. Draining it first makes the returned list comparable with a full expected list.
    while (model.canFetchMore(QModelIndex()))
        model.fetchMore(QModelIndex());
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.data(model.index(row, HistoryModel::serial)).toString();
    return list;
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot once for each row its
// _data twin adds. Tests with a backend_name column open their own backend through OPEN_BACKEND,
// so a case prepares whatever rows it needs itself and does not build on the one before it.
class TestHistory : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void settings_from_file_data();
    void settings_from_file();
    void rows_field_by_field_data();
    void rows_field_by_field();
    void killed_process_leaves_an_interrupted_row_data();
    void killed_process_leaves_an_interrupted_row();
    void four_threads_finish_together_data();
    void four_threads_finish_together();
    void unavailable_database_keeps_rows_in_the_journal_data();
    void unavailable_database_keeps_rows_in_the_journal();
    void database_lost_during_a_burn_data();
    void database_lost_during_a_burn();
    void cut_off_journal_line_is_dropped_data();
    void cut_off_journal_line_is_dropped();
    void journal_entries_that_are_not_burns_data();
    void journal_entries_that_are_not_burns();
    void journal_writes_each_burn_once_data();
    void journal_writes_each_burn_once();
    void writer_statements_name_the_record_columns();
    void serial_in_any_script_and_case_data();
    void serial_in_any_script_and_case();
    void older_schema_is_migrated_with_its_rows_data();
    void older_schema_is_migrated_with_its_rows();
    void version_3_gets_the_versions_after_column_data();
    void version_3_gets_the_versions_after_column();
    void filters_match_literally_data();
    void filters_match_literally();
    void pages_follow_each_other_data();
    void pages_follow_each_other();
    void csv_quoting_data();
    void csv_quoting();

};

// The rows pin the defaults as well as the values read. Without a driver the result is QSQLITE
// with burn_history.db; with QPSQL and no database the name becomes burn_history, without the file
// suffix. A driver written in lower case comes back in upper case, an unset port is 0 and an unset
// station is the machine's host name.
void TestHistory::settings_from_file_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("station");

    const QString host_name = QSysInfo::machineHostName();
    // A null QByteArray, as opposed to an empty one, is the signal to the test that no file is to
    // be written at all.
    QTest::newRow("no file") << QByteArray() << "QSQLITE" << "burn_history.db" << "" << 0 << ""
                             << host_name;
    QTest::newRow("other groups only")
        << QByteArray("[app]\nlast_path=/x\n") << "QSQLITE" << "burn_history.db" << "" << 0 << ""
        << host_name;
    QTest::newRow("sqlite file and station")
        << QByteArray("[history]\ndatabase=data/burns.db\nstation=产线2-工位B\n") << "QSQLITE"
        << "data/burns.db" << "" << 0 << "" << "产线2-工位B";
    QTest::newRow("postgresql")
        << QByteArray("[history]\ndriver=QPSQL\nhost=db.line2\nport=5433\nuser=burner\n"
                      "password=never-read\n")
        << "QPSQL" << "burn_history" << "db.line2" << 5433 << "burner" << host_name;
    QTest::newRow("postgresql, lower case driver, database named")
        << QByteArray("[history]\ndriver=qpsql\ndatabase=line2\n") << "QPSQL" << "line2" << ""
        << 0 << "" << host_name;
}

void TestHistory::settings_from_file()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, driver);
    QFETCH(QString, database);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, station);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ini/7K30A_upgrader.ini"));
    // isNull() and not isEmpty() decides this, so a row could still ask for a file that exists and
    // is empty. For the null row nothing is created and from_file() meets a path that does not
    // exist.
    if (!ini.isNull())
        QVERIFY(test_files::write(path, ini));
    const HistorySettings settings = HistorySettings::from_file(path);
    QCOMPARE(settings.driver, driver);
    QCOMPARE(settings.database, database);
    QCOMPARE(settings.host, host);
    QCOMPARE(settings.port, port);
    QCOMPARE(settings.user, user);
    QCOMPARE(settings.station, station);
    // Reading never writes: the file is as it was, or still absent.
    QCOMPARE(test_files::read(path), ini);
}

// Every variant starts as a copy of the successful record and of its expected row, then changes
// both sides together. A field changed on one side alone makes the row fail, and one left alone on
// both must still be stored with the successful burn's value. Expected values are text because the
// test compares the columns through toString(), so the size is "1234567" and the stored NULL or
// empty text is "".
void TestHistory::rows_field_by_field_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<BurnRecord>("record");
    QTest::addColumn<QVariantMap>("expected");

    // The times are 47.893 seconds apart, the same figure as the seconds field. The later variants
    // break that match on purpose or by copying, which shows that seconds is stored as given and
    // not worked out from the two times.
    BurnRecord success;
    success.started_at = utc(QStringLiteral("2026-12-16T10:31:02.114Z"));
    success.finished_at = utc(QStringLiteral("2026-12-16T10:31:50.007Z"));
    success.port = QStringLiteral("/dev/ttyUSB0");
    success.model = QStringLiteral("7K30A");
    success.serial = QStringLiteral("SN20261216001");
    success.flash_version = QStringLiteral("v1.0.0.3");
    success.unit_versions = counting_bytes(33);
    success.mode = QStringLiteral("NEW_RTX");
    success.package = QStringLiteral("7K30A_v1.0.0.4.img");
    success.package_size = 1234567;
    // The record holds the digest as 32 raw bytes, while the column is expected to hold the same
    // digest as 64 lower-case hex digits.
    success.package_sha256 = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    success.result = 0;
    success.message = QStringLiteral("烧录成功");
    success.seconds = 47.893;
    success.reason = QStringLiteral("ok");
    const QVariantMap success_row{
        {"started_at", "2026-12-16T10:31:02.114Z"},
        {"finished_at", "2026-12-16T10:31:50.007Z"},
        {"station", "产线1-工位A"},
        {"port", "/dev/ttyUSB0"},
        {"model", "7K30A"},
        {"serial", "SN20261216001"},
        {"flash_version", "v1.0.0.3"},
        {"unit_versions", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"},
        {"mode", "NEW_RTX"},
        {"package", "7K30A_v1.0.0.4.img"},
        {"package_size", "1234567"},
        {"package_sha256", abc_sha256},
        {"result", "0"},
        {"message", "烧录成功"},
        {"detail", ""},
        {"seconds", "47.893"},
        {"unit_versions_after", ""},
        {"reason", "ok"},
    };

    // Copies the finish time too, so this row ends 47.893 seconds after its start although its
    // seconds field says 9.5. Both must come back unchanged.
    BurnRecord failure = success;
    failure.unit_versions.clear(); // not queried
    failure.mode = QStringLiteral("OLD");
    failure.result = -3;
    failure.message = QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开");
    failure.detail = QStringLiteral("no acknowledgement of packet 12 within 3000 ms");
    failure.seconds = 9.5;
    QVariantMap failure_row = success_row;
    failure_row["unit_versions"] = "";
    failure_row["mode"] = "OLD";
    failure_row["result"] = "-3";
    failure_row["message"] = failure.message;
    failure_row["detail"] = failure.detail;
    failure_row["seconds"] = "9.5";
    // The key the code alone does not tell: the cable was pulled.
    failure.reason = QStringLiteral("hung_up");
    failure_row["reason"] = "hung_up";

    // Refused before anything was sent: no mode, no package.
    BurnRecord refusal = success;
    // Only 6 ms after the start, with seconds set to 0: the stored text must be "0" and not empty,
    // just as the package size of 0 must not turn into an empty column.
    refusal.finished_at = utc(QStringLiteral("2026-12-16T10:31:02.120Z"));
    refusal.unit_versions.clear();
    refusal.mode.clear();
    refusal.package.clear();
    refusal.package_size = 0;
    refusal.package_sha256.clear();
    refusal.result = -1;
    refusal.message = QStringLiteral("烧录失败，升级配置打开失败");
    refusal.detail = QStringLiteral("7K30A_upg.ini: no such file");
    refusal.seconds = 0;
    QVariantMap refusal_row = success_row;
    refusal_row["finished_at"] = "2026-12-16T10:31:02.120Z";
    refusal_row["unit_versions"] = "";
    refusal_row["mode"] = "";
    refusal_row["package"] = "";
    refusal_row["package_size"] = "0";
    refusal_row["package_sha256"] = "";
    refusal_row["result"] = "-1";
    refusal_row["message"] = refusal.message;
    refusal_row["detail"] = refusal.detail;
    refusal_row["seconds"] = "0";
    refusal.reason = QStringLiteral("config_unreadable");
    refusal_row["reason"] = "config_unreadable";

    BurnRecord direct = success;
    direct.unit_versions.clear();
    direct.mode = QStringLiteral("DIRECT");
    direct.package = QStringLiteral("7K30_custom.bin");
    direct.package_size = 4096;
    QVariantMap direct_row = success_row;
    direct_row["unit_versions"] = "";
    direct_row["mode"] = "DIRECT";
    direct_row["package"] = "7K30_custom.bin";
    direct_row["package_size"] = "4096";

    // Verified: the versions read back after the burn, the wait in the time.
    BurnRecord verified = success;
    // The same bytes as before the burn, so the expected text can be taken from the unit_versions
    // entry of the successful row.
    verified.unit_versions_after = counting_bytes(33);
    verified.message = QStringLiteral("烧录成功，已验证");
    verified.seconds = 61.25;
    QVariantMap verified_row = success_row;
    verified_row["unit_versions_after"] = success_row.value("unit_versions");
    verified_row["message"] = verified.message;
    verified_row["seconds"] = "61.25";
    verified.reason = QStringLiteral("verified");
    verified_row["reason"] = "verified";

    // Each backend gets the same five records under its own row names, so a failure names both the
    // backend and the kind of burn.
    for (const QString &name : HistoryBackend::names()) {
        QTest::addRow("%s success", qPrintable(name)) << name << success << success_row;
        QTest::addRow("%s verified", qPrintable(name)) << name << verified << verified_row;
        QTest::addRow("%s failure", qPrintable(name)) << name << failure << failure_row;
        QTest::addRow("%s refusal", qPrintable(name)) << name << refusal << refusal_row;
        QTest::addRow("%s direct", qPrintable(name)) << name << direct << direct_row;
    }
}

// Stores one record in its two stages and reads the table after each. The full record, result
// included, is already passed to begin(), yet the row must show neither a result nor an end until
// finish() has been written. The second stage then checks that the same row was completed and that
// every expected column holds its text.
void TestHistory::rows_field_by_field()
{
    QFETCH(BurnRecord, record);
    QFETCH(QVariantMap, expected);
    OPEN_BACKEND(backend);

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy unavailable(&store, &HistoryStore::unavailable);
    const qint64 key = store.begin(record);
    QVERIFY(key > 0);
    // begin() hands out its key without waiting for the database, so the row is certain to be
    // readable only once flush() has come back with nothing left over.
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());

    // While running: no result, no end.
    QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 1);
    // The id is taken from the table and not from the key. The store hands out keys even while the
    // database cannot be opened, so a key must not be taken for a row id.
    const qint64 id = rows.at(0).value("id").toLongLong();
    // NULL and not 0 is what marks a burn without a result; 0 is the stored code of a successful
    // one, so a default of 0 would make a running burn look finished.
    QVERIFY(rows.at(0).value("result").isNull());
    QCOMPARE(rows.at(0).value("finished_at").toString(), QString());
    QCOMPARE(rows.at(0).value("started_at").toString(), expected.value("started_at").toString());
    QVERIFY(!rows.at(0).value("alive_at").isNull()); // its writer said it is there

    store.finish(key, record);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    rows = backend.rows();
    QCOMPARE(rows.size(), 1);
    // The map names 18 columns and the table adds id and alive_at, which makes 20. A column added
    // to the table fails here until the expected rows name it, so it cannot go unchecked by the
    // loop below.
    QCOMPARE(rows.at(0).size(), expected.size() + 2); // and id, alive_at
    QCOMPARE(rows.at(0).value("id").toLongLong(), id);
    // Compares by name and reports the column with both values; a plain comparison of the two maps
    // would fail on id and alive_at, which have no fixed value.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QVERIFY2(rows.at(0).value(it.key()).toString() == it.value().toString(),
                 qPrintable(QStringLiteral("%1: %2, expected %3")
                                .arg(it.key(), rows.at(0).value(it.key()).toString(),
                                     it.value().toString())));
    QCOMPARE(unavailable.count(), 0);
    QVERIFY(backend.journal_lines().isEmpty());
}

void TestHistory::killed_process_leaves_an_interrupted_row_data()
{
    add_backend_rows();
}

// A separate process begins a burn and is then killed, which is the one way to get a row whose
// writer had no chance to clean up. The test looks at that row twice, once while the process lives
// and once after its liveness has gone stale, and wants the list, the filters and the outcome key
// to agree each time.
void TestHistory::killed_process_leaves_an_interrupted_row()
{
    OPEN_BACKEND(backend);

    QProcess probe;
    probe.start(QStringLiteral(HISTORY_PROBE_PATH),
                {backend.settings_file(), backend.journal_folder(), QStringLiteral("SN-KILLED")});
    QByteArray output;
    // The condition is evaluated again on every try and the probe's text may arrive in pieces, so
    // each try appends to what was read before. Without the += a line split over two reads would
    // lose its first part and the check for "begun " would fail.
    QTRY_VERIFY_WITH_TIMEOUT((output += probe.readAllStandardOutput()).contains('\n'), 120000);
    // The line is the sign that the row has been begun; the model queries and the kill must not
    // come before it.
    QVERIFY2(output.startsWith("begun "), output.constData());

    // While its process is there, the row is running: in the list, the
    // filters, the scripts' outcome and the CSV alike.
    const auto shown = [](HistoryModel &model, HistoryFilter::Result result) {
        HistoryFilter filter;
        filter.result = result;
        const HistoryStatus status = model.select(filter);
        // A failed query gives -1, so it cannot pass for an empty result in the comparisons with
        // 0.
        return status.ok ? model.rowCount() : -1;
    };
    {
        HistoryModel live(backend.settings(), nullptr);
        QCOMPARE(shown(live, HistoryFilter::Interrupted), 0);
        QCOMPARE(shown(live, HistoryFilter::Running), 1);
        // All is selected last because each select() replaces the rows: the checks that follow
        // read row 0, which would not exist after a filter that matches nothing.
        QCOMPARE(shown(live, HistoryFilter::All), 1);
        QCOMPARE(live.data(live.index(0, HistoryModel::result)).toString(), QStringLiteral("烧录中"));
        QVERIFY(live.running(0));
        // The stored result is NULL both for a running burn and for an interrupted one, so the key
        // is made from that value and the running flag together. The same call gives "interrupted"
        // at the end of the test with the flag turned off.
        QCOMPARE(history_outcome_key(live.data(live.index(0, HistoryModel::result),
                                               HistoryModel::stored_role),
                                     live.running(0)),
                 QStringLiteral("running"));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString csv = folder.filePath(QStringLiteral("running.csv"));
        const HistoryStatus written = write_history_csv(csv, live);
        QVERIFY2(written.ok, qPrintable(written.detail));
        // The commas on both sides make sure the text is a whole field and not a part of another
        // one.
        QVERIFY(QString::fromUtf8(test_files::read(csv)).contains(QStringLiteral(",烧录中,")));
    }
    // kill() ends the process without letting it run any code of its own, so the row keeps exactly
    // what begin() wrote.
    probe.kill();
    QVERIFY(probe.waitForFinished(10000));

    // Nothing in the table says that the burn was interrupted: the result is still NULL and the
    // end still empty. That state is derived when the rows are read, from the age of alive_at.
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-KILLED"));
    QVERIFY(rows.at(0).value("result").isNull());
    QCOMPARE(rows.at(0).value("finished_at").toString(), QString());

    // Its liveness is no longer refreshed: once the bound has passed (made
    // short here), the row is interrupted everywhere.
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    // Only this copy of the settings has the short bound, and only the model below uses it. A row
    // then counts as running while its last sign of life is at most about 200 ms old, so the test
    // need not wait for the normal bound to pass.
    HistorySettings short_bound = store.settings();
    short_bound.running_msec = 200;
    HistoryModel model(short_bound, nullptr);
    // Each try runs a new select(), which is needed because the row does not change any more; it
    // is the growing age of its last sign of life that moves it from Running to Interrupted. The
    // store opened above must not refresh the dead process's row, or this would time out.
    QTRY_COMPARE_WITH_TIMEOUT(shown(model, HistoryFilter::Interrupted), 1, 30000);
    QCOMPARE(shown(model, HistoryFilter::Running), 0);
    // Selecting All again puts the row back into the model, which the Running filter has just left
    // empty.
    QCOMPARE(shown(model, HistoryFilter::All), 1);
    QCOMPARE(model.data(model.index(0, HistoryModel::result)).toString(), QStringLiteral("中断"));
    QVERIFY(!model.running(0));
    QCOMPARE(history_outcome_key(model.data(model.index(0, HistoryModel::result),
                                            HistoryModel::stored_role),
                                 model.running(0)),
             QStringLiteral("interrupted"));
}

// The store count decides what competes: with 1 the four threads share one store object, with 2
// each store serves two threads and the stores compete for the database.
void TestHistory::four_threads_finish_together_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<int>("store_count");
    for (const QString &name : HistoryBackend::names()) {
        QTest::addRow("%s one store", qPrintable(name)) << name << 1;
        // Two writing connections on one database, as two processes have.
        QTest::addRow("%s two stores", qPrintable(name)) << name << 2;
    }
}

// Four threads each begin a burn, wait until all have begun and then finish at the same moment.
// The result must be four complete rows, with no unavailable signal, nothing in the journal and no
// locking message in the log.
void TestHistory::four_threads_finish_together()
{
    QFETCH(int, store_count);
    OPEN_BACKEND(backend);

    std::vector<std::unique_ptr<HistoryStore>> stores;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int i = 0; i < store_count; ++i) {
        stores.push_back(
            std::make_unique<HistoryStore>(backend.settings(), backend.journal_folder(), nullptr));
        spies.push_back(std::make_unique<QSignalSpy>(stores.back().get(), &HistoryStore::unavailable));
    }

    constexpr int thread_count = 4;
    QSemaphore begun;
    QSemaphore go;
    // Each thread writes only the element with its own index, so the array needs no lock.
    qint64 keys[thread_count] = {};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < thread_count; ++i) {
        // With two stores, threads 0 and 2 get the first and threads 1 and 3 the second; with one
        // store, i % 1 is 0 for all of them.
        HistoryStore *store = stores.at(i % store_count).get();
        // store and i are captured by value because the loop moves on while the thread runs. The
        // semaphores and the key array are captured by reference and so have to outlive the
        // threads, which the wait() calls below see to.
        threads.emplace_back(QThread::create([store, i, &begun, &go, &keys]() {
            BurnRecord record = history_burn(QStringLiteral("SN-%1").arg(i), QStringLiteral("7K30A"),
                                             QStringLiteral("2026-12-16T10:00:00.000Z"), 0);
            // The four burns share one start time, so the port and the serial number are what
            // tells them apart, and the count of distinct ports below depends on this.
            record.port = QStringLiteral("/dev/ttyUSB%1").arg(i);
            record.finished = false;
            keys[i] = store->begin(record);
            // Reports this thread's begin and then blocks. Without this pair an early thread could
            // finish before a late one had begun, and the finishes would no longer collide.
            begun.release();
            go.acquire();
            record.message = QStringLiteral("烧录成功");
            store->finish(keys[i], record);
        }));
        threads.back()->start();
    }
    // Returns once all four threads have released a permit, that is, once every begin() has
    // returned. Only then are four permits given out in one go.
    begun.acquire(thread_count);
    go.release(thread_count); // all finish at once
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    // The threads ending means that finish() was called, not that the rows are written, so each
    // store is flushed before the table is read.
    for (const auto &store : stores)
        QVERIFY(store->flush(QDeadlineTimer(60000), 60000).empty());

    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), thread_count);
    QSet<QString> ports;
    for (const QVariantMap &row : rows) {
        ports << row.value("port").toString();
        QCOMPARE(row.value("result").toString(), QStringLiteral("0"));
        QCOMPARE(row.value("message").toString(), QStringLiteral("烧录成功"));
    }
    // Four rows with four different ports show that each thread completed its own row; a finish
    // that went to the wrong row would leave another one without its result.
    QCOMPARE(ports.size(), thread_count);
    for (const auto &spy : spies)
        QCOMPARE(spy->count(), 0);
    // A writer that had to wait for the other is fine, but the wait must not surface as a lock
    // error, even one that a later retry would have made good.
    QVERIFY(!log->contains(QStringLiteral("database is locked")));
    QVERIFY(backend.journal_lines().isEmpty());
}

void TestHistory::unavailable_database_keeps_rows_in_the_journal_data()
{
    add_backend_rows();
}

// The database is out of reach before the store first opens it, so both burns go to the journal
// from the start. The test follows them from there into the table once opening works again, and
// then opens a second store to show that they are not written twice.
void TestHistory::unavailable_database_keeps_rows_in_the_journal()
{
    OPEN_BACKEND(backend);
    // Has to come before the store is made, otherwise the store might already have opened the
    // database.
    QVERIFY2(backend.block_open(), qPrintable(backend.error()));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy unavailable(&store, &HistoryStore::unavailable);
    QVERIFY(unavailable.wait(60000));
    // The signal's argument is the text a user gets to see, so it has to name both the database
    // that failed and the journal file that now holds the rows. The same text stays available from
    // unavailable_reason() for callers that missed the signal.
    const QString reason = unavailable.at(0).at(0).toString();
    QVERIFY2(reason.contains(store.settings().describe()), qPrintable(reason));
    QVERIFY2(reason.contains(backend.journal_path()), qPrintable(reason));
    QCOMPARE(store.unavailable_reason(), reason);

    const BurnRecord first = history_burn(QStringLiteral("SN-1"), QStringLiteral("7K30A"),
                                          QStringLiteral("2026-12-16T10:00:00.001Z"), 0);
    BurnRecord second = history_burn(QStringLiteral("SN-2"), QStringLiteral("7K30B"),
                                     QStringLiteral("2026-12-16T10:05:00.002Z"), -3);
    second.port = QStringLiteral("/dev/ttyUSB1");
    second.package_sha256 = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    const qint64 first_key = store.begin(first);
    const qint64 second_key = store.begin(second);
    // The burns finish in the opposite order to their begins, so the journal must read SN-1, SN-2,
    // SN-2, SN-1. That tells a journal kept in call order from one grouped by burn.
    store.finish(second_key, second);
    store.finish(first_key, first);
    // Handed out at once, each its own, never "no row" (-1).
    QVERIFY(first_key > 0);
    QVERIFY(second_key > first_key);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    // One signal for the outage, not one for each record: four entries have been written to the
    // journal since and the count is still 1.
    QCOMPARE(unavailable.count(), 1);

    const QStringList lines = backend.journal_lines();
    QCOMPARE(lines.size(), 4);
    const QStringList ops{"begin", "begin", "finish", "finish"};
    const QStringList line_serials{"SN-1", "SN-2", "SN-2", "SN-1"};
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject entry = QJsonDocument::fromJson(lines.at(i).toUtf8()).object();
        QCOMPARE(entry.value("op").toString(), ops.at(i));
        const QJsonObject row = entry.value("row").toObject();
        QCOMPARE(row.value("serial").toString(), line_serials.at(i));
        // The first two lines are the begins. QJsonValue::isNull() is false for a key that is
        // absent, so they must carry an explicit null result, and the finishes a real value.
        QCOMPARE(row.value("result").isNull(), i < 2);
    }

    // The next open writes them, once.
    QVERIFY2(backend.unblock_open(), qPrintable(backend.error()));
    QSignalSpy available(&store, &HistoryStore::available);
    store.open();
    QVERIFY(available.wait(60000));
    QVERIFY(backend.journal_lines().isEmpty());
    QVERIFY(store.unavailable_reason().isEmpty());
    // Uses the same journal folder, so entries that were written to the table but left in the file
    // would be replayed here and push the row count above 3.
    HistoryStore later(backend.settings(), backend.journal_folder(), nullptr);
    later.begin(history_burn(QStringLiteral("SN-3"), QStringLiteral("7K30A"),
                             QStringLiteral("2026-12-16T10:10:00.000Z"), 0));
    QVERIFY(later.flush(QDeadlineTimer(60000), 60000).empty());

    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-1"));
    QCOMPARE(rows.at(0).value("result").toString(), QStringLiteral("0"));
    QCOMPARE(rows.at(0).value("started_at").toString(), QStringLiteral("2026-12-16T10:00:00.001Z"));
    // One minute after the start: the end that came with the record, not the time at which the
    // journal was written into the table.
    QCOMPARE(rows.at(0).value("finished_at").toString(), QStringLiteral("2026-12-16T10:01:00.001Z"));
    QCOMPARE(rows.at(0).value("station").toString(), QStringLiteral("产线1-工位A"));
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-2"));
    QCOMPARE(rows.at(1).value("result").toString(), QStringLiteral("-3"));
    QCOMPARE(rows.at(1).value("port").toString(), QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(rows.at(1).value("package_sha256").toString(), abc_sha256);
    QCOMPARE(rows.at(2).value("serial").toString(), QStringLiteral("SN-3"));
    // This burn was only begun, so it has no result, even though the record passed to begin()
    // carried 0.
    QVERIFY(rows.at(2).value("result").isNull());
}

void TestHistory::database_lost_during_a_burn_data()
{
    add_backend_rows();
}

// Here the outage falls between begin() and finish(): the first burn's row is already in the table
// when writing stops. Its finish and the whole second burn go to the journal, and the store must
// recover without being told to open again.
void TestHistory::database_lost_during_a_burn()
{
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy unavailable(&store, &HistoryStore::unavailable);
    QSignalSpy available(&store, &HistoryStore::available);
    const BurnRecord first = history_burn(QStringLiteral("SN-1"), QStringLiteral("7K30A"),
                                          QStringLiteral("2026-12-16T10:00:00.001Z"), -4);
    const qint64 first_key = store.begin(first);
    // Puts the first row into the table before writes are blocked. Without this flush its begin
    // could also end up in the journal and the line count below would be 4.
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    QCOMPARE(backend.rows().size(), 1);
    const qint64 first_id = backend.rows().at(0).value("id").toLongLong();

    QVERIFY2(backend.block_writes(), qPrintable(backend.error()));
    store.finish(first_key, first);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 60000);
    const BurnRecord second = history_burn(QStringLiteral("SN-2"), QStringLiteral("7K30A"),
                                           QStringLiteral("2026-12-16T10:05:00.000Z"), 0);
    const qint64 second_key = store.begin(second);
    store.finish(second_key, second);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    QCOMPARE(unavailable.count(), 1);
    // The finish of SN-1, then the begin and the finish of SN-2. The begin of SN-1 is not among
    // them because its row is already stored.
    QCOMPARE(backend.journal_lines().size(), 3);

    // Back: the store finds it by itself, writes the journal and says so.
    available.clear();
    QVERIFY2(backend.unblock_writes(), qPrintable(backend.error()));
    // No open() is called here, unlike in the test above; the long limit leaves room for the store
    // to notice on its own that writing works again.
    QVERIFY(available.wait(90000));
    QVERIFY(backend.journal_lines().isEmpty());
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 2);
    // The same id as before the outage shows that the journaled finish updated the existing row. A
    // second row for SN-1 would also have broken the count of 2.
    QCOMPARE(rows.at(0).value("id").toLongLong(), first_id); // completed in place
    QCOMPARE(rows.at(0).value("result").toString(), QStringLiteral("-4"));
    QCOMPARE(rows.at(0).value("finished_at").toString(), QStringLiteral("2026-12-16T10:01:00.001Z"));
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-2"));
    QCOMPARE(rows.at(1).value("result").toString(), QStringLiteral("0"));
}

void TestHistory::cut_off_journal_line_is_dropped_data()
{
    add_backend_rows();
}

// Starts from a journal written by hand, as an earlier run would have left it, and needs only a
// store being opened to replay it. The two complete lines must become one row, and the torn third
// line must neither block them nor vanish.
void TestHistory::cut_off_journal_line_is_dropped()
{
    OPEN_BACKEND(backend);
    // A begin and its finish from an earlier run, then a line cut short by a crash.
    const QByteArray journal =
        R"({"op":"begin","row":{"started_at":"2026-12-16T09:00:00.000Z","station":"工位B","port":"COM3","serial":"SN-J","result":null}})"
        "\n"
        R"({"op":"finish","row":{"started_at":"2026-12-16T09:00:00.000Z","finished_at":"2026-12-16T09:00:30.500Z","station":"工位B","port":"COM3","serial":"SN-J","model":"7K30A","result":-11,"message":"烧录已取消","seconds":30.5}})"
        "\n"
        R"({"op":"begin","row":{"started_at":"2026-12-)";
    // Written before the store exists, so that its first opening already finds the three lines.
    QVERIFY(test_files::write(backend.journal_path(), journal));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(60000));
    QVERIFY(backend.journal_lines().isEmpty());
    QVERIFY(log->contains(QStringLiteral("line 3 is not a JSON object")));
    // Set aside whole, not lost.
    QCOMPARE(test_files::read(HistoryJournal(backend.journal_folder()).rejected_path()),
             QByteArray(R"({"op":"begin","row":{"started_at":"2026-12-)" "\n"));
    const QList<QVariantMap> rows = backend.rows();
    // The begin and the finish carry the same start, station, port and serial number, so they
    // describe one burn and must give one row.
    QCOMPARE(rows.size(), 1);
    // The station comes from the journal line and must not be replaced by the station of the store
    // that replays it, which is a different one.
    QCOMPARE(rows.at(0).value("station").toString(), QStringLiteral("工位B"));
    QCOMPARE(rows.at(0).value("port").toString(), QStringLiteral("COM3"));
    QCOMPARE(rows.at(0).value("model").toString(), QStringLiteral("7K30A"));
    QCOMPARE(rows.at(0).value("result").toString(), QStringLiteral("-11"));
    QCOMPARE(rows.at(0).value("finished_at").toString(), QStringLiteral("2026-12-16T09:00:30.500Z"));
    QCOMPARE(rows.at(0).value("seconds").toString(), QStringLiteral("30.5"));

    HistoryModel model(store.settings(), nullptr);
    QVERIFY(model.select(HistoryFilter()).ok);
    // The model shows the stored result -11 as a cancel, with its own text and not as a failure
    // with a number.
    QCOMPARE(model.data(model.index(0, HistoryModel::result)).toString(), QStringLiteral("取消"));
}

void TestHistory::journal_entries_that_are_not_burns_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QByteArray>("entry");
    // Unlike the torn line in the test above, these are all well-formed JSON objects, so parsing
    // alone does not stop them. Taken together they ask for a known op, a start that is a time, a
    // whole number as the result of a finish, text for the serial number and a number for the
    // package size.
    const QList<QPair<const char *, QByteArray>> entries{
        {"row is text", R"({"op":"finish","row":"x"})"},
        {"result is text", R"({"op":"finish","row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":"SN-X","result":"0"}})"},
        {"no op", R"({"row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":"SN-X","result":0}})"},
        {"unknown op", R"({"op":"delete","row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":"SN-X"}})"},
        {"no start", R"({"op":"begin","row":{"port":"COM1","serial":"SN-X","result":null}})"},
        {"start is no time", R"({"op":"begin","row":{"started_at":"yesterday","port":"COM1","serial":"SN-X"}})"},
        {"finish without result", R"({"op":"finish","row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":"SN-X"}})"},
        {"fractional result", R"({"op":"finish","row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":"SN-X","result":0.5}})"},
        {"serial is a number", R"({"op":"begin","row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":42}})"},
        {"size is text", R"({"op":"finish","row":{"started_at":"2026-12-16T09:00:00.000Z","port":"COM1","serial":"SN-X","result":0,"package_size":"=1+1"}})"},
        {"empty object", "{}"},
    };
    for (const QString &name : HistoryBackend::names())
        for (const auto &entry : entries)
            QTest::addRow("%s %s", qPrintable(name), entry.first) << name << entry.second;
}

// Between two good burns: the bad entry goes whole to the rejected file and
// becomes no row; the good ones go in.
void TestHistory::journal_entries_that_are_not_burns()
{
    QFETCH(QByteArray, entry);
    OPEN_BACKEND(backend);
    const QByteArray good_1 =
        R"({"op":"finish","row":{"started_at":"2026-12-16T08:00:00.000Z","station":"S","port":"COM3","serial":"SN-1","result":0}})";
    const QByteArray good_2 =
        R"({"op":"finish","row":{"started_at":"2026-12-16T10:00:00.000Z","station":"S","port":"COM3","serial":"SN-2","result":-3}})";
    // The bad entry stands in the middle so that the test can tell skipping one line from giving
    // up: SN-2 gets in only if the replay goes on after the rejection.
    QVERIFY(test_files::write(backend.journal_path(), good_1 + '\n' + entry + '\n' + good_2 + '\n'));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(60000));
    QVERIFY(backend.journal_lines().isEmpty());
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-1"));
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-2"));
    const QByteArray rejected =
        test_files::read(HistoryJournal(backend.journal_folder()).rejected_path());
    // The rejected text must be the original line byte for byte, so that it can still be examined
    // or repaired, and it must be the only one: neither good burn may be set aside with it.
    QCOMPARE(rejected, entry + '\n');
}

void TestHistory::journal_writes_each_burn_once_data()
{
    add_backend_rows();
}

// A journal's burns that start and end in one batch are written once each,
// ended, in the order of their starts; a start without its end stays
// running; an end whose start is in the database already ends that row.
// The counts kept meanwhile give the figures the rows give.
void TestHistory::journal_writes_each_burn_once()
{
    OPEN_BACKEND(backend);
    BurnRecord there = history_burn(QStringLiteral("SN-C"), QStringLiteral("7K30A"),
                                    QStringLiteral("2026-12-16T07:00:00.000Z"), 0);
    // Makes this an open row without a result, inserted directly and not through a store. Its
    // start, station S, port COM3 and serial number equal those of the SN-C finish in the journal,
    // which is how that line finds the row it has to end.
    there.finished = false;
    there.port = QStringLiteral("COM3");
    there.station = QStringLiteral("S");
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), {there}, error), qPrintable(error));
    // Traced line by line: SN-A and SN-B begin, SN-A ends with 0, SN-C ends with -5 although its
    // begin is not in this file, SN-D begins and never ends, and SN-B ends with -3. The pairs are
    // interleaved, so each finish has to be matched to its own begin and not to the line before
    // it.
    const QByteArray journal =
        R"({"op":"begin","row":{"started_at":"2026-12-16T08:00:00.000Z","station":"S","port":"COM1","serial":"SN-A","result":null}})" "\n"
        R"({"op":"begin","row":{"started_at":"2026-12-16T09:00:00.000Z","station":"S","port":"COM2","serial":"SN-B","result":null}})" "\n"
        R"({"op":"finish","row":{"started_at":"2026-12-16T08:00:00.000Z","station":"S","port":"COM1","serial":"SN-A","result":0,"seconds":41.5}})" "\n"
        R"({"op":"finish","row":{"started_at":"2026-12-16T07:00:00.000Z","station":"S","port":"COM3","serial":"SN-C","result":-5,"message":"校验失败"}})" "\n"
        R"({"op":"begin","row":{"started_at":"2026-12-16T11:00:00.000Z","station":"S","port":"COM4","serial":"SN-D","result":null}})" "\n"
        R"({"op":"finish","row":{"started_at":"2026-12-16T09:00:00.000Z","station":"S","port":"COM2","serial":"SN-B","result":-3,"message":"超时"}})" "\n";
    QVERIFY(test_files::write(backend.journal_path(), journal));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(60000));
    QVERIFY(backend.journal_lines().isEmpty());
    const QList<QVariantMap> rows = backend.rows();
    QStringList seen;
    // A missing result is spelled "none" to keep it apart from the code 0, which toString() would
    // render as a plain digit.
    for (const QVariantMap &row : rows)
        seen << row.value("serial").toString() + QLatin1Char(' ')
                    + (row.value("result").isNull() ? QStringLiteral("none") : row.value("result").toString());
    // SN-C comes first because its row was there before the replay. The others follow by start
    // time, 08:00, 09:00 and 11:00, although in the journal SN-D begins before SN-B ends.
    QCOMPARE(seen, (QStringList{"SN-C -5", "SN-A 0", "SN-B -3", "SN-D none"}));
    QCOMPARE(rows.at(1).value("seconds").toString(), QStringLiteral("41.5"));

    // The same summary is made twice, once by the default source and once by reading the rows.
    // Comparing the JSON covers every figure it contains, so counts that drifted during the replay
    // show up here.
    HistorySummary counted, read;
    QVERIFY(summarize_history(backend.settings(), HistoryFilter(), counted).ok);
    QVERIFY(summarize_history(backend.settings(), HistoryFilter(), read, HistorySummarySource::Rows).ok);
    QCOMPARE(QJsonDocument(counted.to_json()).toJson(), QJsonDocument(read.to_json()).toJson());
    // All four burns count, including the open one, and four different serial numbers make four
    // cases. Only SN-A ended with 0 at its first try, so one case passed first time.
    QCOMPARE(counted.burns, 4);
    QCOMPARE(counted.cases, 4);
    QCOMPARE(counted.first_pass_good, 1);
}

// The writer binds burn_values() in burn_columns() order to the SQL files'
// statements: both must name the columns in that order.
void TestHistory::writer_statements_name_the_record_columns()
{
    const QString columns = QLatin1Char('(') + burn_columns().join(QStringLiteral(", ")) + QLatin1Char(')');
    for (const char *name : {"burn_insert", "postgres_burn_insert", "postgres_burn_insert_many"})
        QVERIFY2(history_sql(QLatin1String(name)).contains(columns), name);
    // Builds the list "column = ?" for each column, which must stand in the update statement
    // directly between SET and WHERE id = ?. The id is therefore the last value to bind, after all
    // the columns.
    QStringList assignments;
    for (const QString &column : burn_columns())
        assignments << column + QStringLiteral(" = ?");
    // The list's columns in the model's order, then the age of the row's liveness.
    QStringList model_columns;
    // Takes the names by column number, so inserting a column into HistoryModel without changing
    // both page statements, or the reverse, fails below. The age of alive_at comes after them and
    // is not one of the model's columns.
    for (int column = 0; column < HistoryModel::column_count; ++column)
        model_columns << HistoryModel::column_name(column);
    for (const char *name : {"rows_first_page", "rows_next_page"})
        QVERIFY2(history_sql(QLatin1String(name))
                     .startsWith(QStringLiteral("SELECT ") + model_columns.join(QStringLiteral(", "))
                                 + QStringLiteral(", {now_msec} - alive_at FROM")),
                 name);
    QVERIFY(history_sql(QStringLiteral("burn_update"))
                .contains(QStringLiteral("SET ") + assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?")));
}

void TestHistory::serial_in_any_script_and_case_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    // The test's PostgreSQL cluster is made without a locale: its own LOWER() folds ASCII only.
    for (const QString &name : HistoryBackend::names()) {
        // Opens a row with the backend name already streamed in, so the calls below supply just
        // the remaining two columns, the search text and the matches.
        const auto row = [&name](const char *tag) -> QTestData & {
            return QTest::addRow("%s %s", qPrintable(name), tag) << name;
        };
        row("latin, upper as stored") << QStringLiteral("ÄBC123") << QStringList{"ÄBC123"};
        row("latin, lower") << QStringLiteral("äbc1") << QStringList{"ÄBC123"};
        row("latin, two letters") << QStringLiteral("äb") << QStringList{"ÄBC123"};
        row("latin, part after") << QStringLiteral("bc123") << QStringList{"ÄBC123"};
        row("greek, lower") << QStringLiteral("σειρά") << QStringList{"ΣΕΙΡΆ-7"};
        // A single accented letter in lower case has to find its capital form in the stored text,
        // so case folding must cover more than ASCII.
        row("greek, one letter") << QStringLiteral("ά") << QStringList{"ΣΕΙΡΆ-7"};
        row("cyrillic, upper") << QStringLiteral("КОРПУС") << QStringList{"корпус-9"};
        row("cyrillic, mixed") << QStringLiteral("пУс-9") << QStringList{"корпус-9"};
        row("ascii, any case") << QStringLiteral("sn-a") << QStringList{"Sn-Abc"};
        row("wildcards are literal") << QStringLiteral("*") << QStringList{"星*1"};
        row("no letter case") << QStringLiteral("星*") << QStringList{"星*1"};
        // Shares its first two letters with ÄBC123 but not the third, so it shows that the whole
        // search text has to match.
        row("nothing") << QStringLiteral("äbd") << QStringList{};
    }
}

void TestHistory::serial_in_any_script_and_case()
{
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    OPEN_BACKEND(backend);
    QList<BurnRecord> records;
    int minute = 0;
    for (const char *serial : {"ÄBC123", "ΣΕΙΡΆ-7", "корпус-9", "Sn-Abc", "星*1"})
        records << history_burn(QString::fromUtf8(serial), QStringLiteral("7K30A"),
                                QStringLiteral("2026-12-16T10:%1:00.000Z").arg(++minute, 2, 10, QLatin1Char('0')));
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), records, error), qPrintable(error));

    HistoryModel model(backend.settings(), nullptr);
    HistoryFilter filter;
    filter.serial = search;
    const HistoryStatus status = model.select(filter);
    QVERIFY2(status.ok, qPrintable(status.detail));
    QStringList found;
    for (int row = 0; row < model.rowCount(); ++row)
        found << model.data(model.index(row, HistoryModel::serial)).toString();
    QCOMPARE(found, expected);
}

void TestHistory::older_schema_is_migrated_with_its_rows_data()
{
    add_backend_rows();
}

// Builds a version 1 database with a finished and an unfinished burn, then lets a store open it.
// The old values must survive, the columns that version 1 lacked must read as empty, and a new
// burn must go into the same table.
void TestHistory::older_schema_is_migrated_with_its_rows()
{
    OPEN_BACKEND(backend);
    // Version 1 as it was: one station per file, no unit versions, no detail.
    QStringList statements = old_history_schema(1, backend.is_postgres());
    statements << QStringLiteral("INSERT INTO burns (started_at, finished_at, port, model, serial,"
                                " flash_version, mode, package, package_size, package_sha256, result,"
                                " message, seconds) VALUES ('2025-03-01T08:00:00.001Z',"
                                " '2025-03-01T08:01:00.002Z', 'COM3', '7K30A', 'SN-OLD-1', 'v1.0.0.1',"
                                " 'OLD', '7K30A_v1.0.0.2.img', 1000, '%1', 0, '烧录成功', 60.001)")
                     .arg(abc_sha256)
               << QStringLiteral("INSERT INTO burns (started_at, port, serial, mode)"
                                " VALUES ('2025-03-02T08:00:00.000Z', 'COM4', 'SN-OLD-2', 'NEW')");
    // The old tables have to exist before the store is made, since it is the store's opening that
    // brings them up to the current version.
    QVERIFY2(backend.exec(statements), qPrintable(backend.error()));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(60000));
    const QList<QVariantMap> versions =
        backend.select(QStringLiteral("SELECT version FROM schema_version"));
    // One row only: the migration has to replace the version number, not add another below the old
    // one.
    QCOMPARE(versions.size(), 1);
    QCOMPARE(versions.at(0).value("version").toInt(), history_schema_version);

    const qint64 key = store.begin(history_burn(QStringLiteral("SN-NEW"), QStringLiteral("7K30A"),
                                                QStringLiteral("2026-12-16T10:00:00.000Z"), 0));
    QVERIFY(key > 0);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 3);
    const QVariantMap &old = rows.at(0);
    QCOMPARE(old.value("started_at").toString(), QStringLiteral("2025-03-01T08:00:00.001Z"));
    QCOMPARE(old.value("finished_at").toString(), QStringLiteral("2025-03-01T08:01:00.002Z"));
    QCOMPARE(old.value("port").toString(), QStringLiteral("COM3"));
    QCOMPARE(old.value("serial").toString(), QStringLiteral("SN-OLD-1"));
    QCOMPARE(old.value("package_size").toString(), QStringLiteral("1000"));
    QCOMPARE(old.value("package_sha256").toString(), abc_sha256);
    QCOMPARE(old.value("result").toString(), QStringLiteral("0"));
    QCOMPARE(old.value("message").toString(), QStringLiteral("烧录成功"));
    QCOMPARE(old.value("seconds").toString(), QStringLiteral("60.001"));
    // Old rows stay without a station and do not take on the one of the store that migrates them;
    // the new row further down does get it. Comparing with QString() accepts NULL as well as empty
    // text.
    QCOMPARE(old.value("station").toString(), QString());
    QCOMPARE(old.value("unit_versions").toString(), QString());
    QCOMPARE(old.value("detail").toString(), QString());
    QCOMPARE(rows.at(1).value("serial").toString(), QStringLiteral("SN-OLD-2"));
    QVERIFY(rows.at(1).value("result").isNull());
    // A higher id than the old rows have, so the numbering goes on after the migration and does
    // not start over.
    QVERIFY(rows.at(2).value("id").toLongLong() > rows.at(1).value("id").toLongLong());
    QCOMPARE(rows.at(2).value("station").toString(), QStringLiteral("产线1-工位A"));
    QCOMPARE(old.value("unit_versions_after").toString(), QString());

    // The old row without a result never said it was alive: interrupted;
    // the new one's store is still there: running.
    HistoryModel model(store.settings(), nullptr);
    HistoryFilter filter;
    filter.result = HistoryFilter::Interrupted;
    QVERIFY(model.select(filter).ok);
    QCOMPARE(serials(model), QStringList{"SN-OLD-2"});
    filter.result = HistoryFilter::Running;
    QVERIFY(model.select(filter).ok);
    QCOMPARE(serials(model), QStringList{"SN-NEW"});
}

void TestHistory::version_3_gets_the_versions_after_column_data()
{
    add_backend_rows();
}

// Covers the step from version 3, where the table has no unit_versions_after. The old row must
// read as empty there, while a burn stored after the migration keeps its bytes.
void TestHistory::version_3_gets_the_versions_after_column()
{
    OPEN_BACKEND(backend);
    // Version 3's table as it was, with a row.
    QStringList statements = old_history_schema(3, backend.is_postgres());
    statements << QStringLiteral("INSERT INTO burns (started_at, port, serial, mode, result, message)"
                                " VALUES ('2026-12-16T10:00:00.000Z', 'COM4', 'SN-V3', 'NEW', 0, '烧录成功')");
    QVERIFY2(backend.exec(statements), qPrintable(backend.error()));

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    QSignalSpy available(&store, &HistoryStore::available);
    QVERIFY(available.wait(60000));
    BurnRecord verified = history_burn(QStringLiteral("SN-V4"), QStringLiteral("7K30A"),
                                       QStringLiteral("2026-12-16T11:00:00.000Z"), 0);
    verified.unit_versions_after = QByteArray::fromHex("0001000002");
    // Only begin() is called, so the value checked at the end shows that the first insert already
    // writes unit_versions_after and does not leave it to the finish.
    QVERIFY(store.begin(verified) > 0);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    // First a statement that reads the new schema: the test's own connection
    // opened before the store changed it.
    const QList<QVariantMap> versions =
        backend.select(QStringLiteral("SELECT version FROM schema_version"));
    QCOMPARE(versions.at(0).value("version").toInt(), history_schema_version);
    const QList<QVariantMap> rows = backend.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value("serial").toString(), QStringLiteral("SN-V3"));
    QCOMPARE(rows.at(0).value("unit_versions_after").toString(), QString());
    QCOMPARE(rows.at(1).value("unit_versions_after").toString(), QStringLiteral("0001000002"));
}

// An empty text, an invalid QDate and All each mean that the field does not restrict the result.
// The expected lists run from the newest start to the oldest, and the test compares them in order.
void TestHistory::filters_match_literally_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("result");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("expected");

    // Both texts are also stored, one as a serial number and one as a model, so a filter that
    // treats them as plain text finds exactly one row each. Finding none or all five would mean
    // that they had been read as SQL.
    const QString quote = QStringLiteral("x' OR '1'='1");
    const QString drop = QStringLiteral("; DROP TABLE burns; --");
    const QDate dec14(2026, 12, 14), dec15(2026, 12, 15), dec16(2026, 12, 16);
    for (const QString &name : HistoryBackend::names()) {
        const auto row = [&name](const char *tag) -> QTestData & {
            return QTest::addRow("%s %s", qPrintable(name), tag) << name;
        };
        row("all, newest first") << "" << "" << int(HistoryFilter::All) << QDate() << QDate()
                                 << QStringList{"SN-005", "50%_off", "SN-003", quote, "SN-001"};
        row("serial with quotes") << quote << "" << int(HistoryFilter::All) << QDate() << QDate()
                                  << QStringList{quote};
        row("model with a drop") << "" << drop << int(HistoryFilter::All) << QDate() << QDate()
                                 << QStringList{"SN-003"};
        row("percent is no wildcard") << "%" << "" << int(HistoryFilter::All) << QDate() << QDate()
                                      << QStringList{"50%_off"};
        row("underscore is no wildcard") << "_" << "" << int(HistoryFilter::All) << QDate()
                                         << QDate() << QStringList{"50%_off"};
        // No stored text contains an exclamation mark, so the result is empty; a mark taken as
        // part of the pattern syntax could match something else.
        row("bang is no escape") << "!" << "" << int(HistoryFilter::All) << QDate() << QDate()
                                 << QStringList();
        row("serial part, any case") << "sn-00" << "" << int(HistoryFilter::All) << QDate()
                                     << QDate() << QStringList{"SN-005", "SN-003", "SN-001"};
        row("model, any case") << "" << "7k30b" << int(HistoryFilter::All) << QDate() << QDate()
                               << QStringList{"SN-005", "50%_off"};
        // The row 50%_off is absent although its record carries the result 0: it is never
        // finished, so no result is stored for it.
        row("succeeded") << "" << "" << int(HistoryFilter::Succeeded) << QDate() << QDate()
                         << QStringList{"SN-005", "SN-001"};
        // A cancel is no failure, here as in the summary.
        row("failed, no cancel") << "" << "" << int(HistoryFilter::Failed) << QDate() << QDate()
                                 << QStringList{quote};
        row("cancelled") << "" << "" << int(HistoryFilter::Cancelled) << QDate() << QDate()
                         << QStringList{"SN-003"};
        // 9999-12-31 is the last date with a four-digit year. The day after it starts with 10000,
        // which as text sorts before 2026, so an upper bound written that way would exclude every
        // row.
        row("up to the last day there is") << "" << "" << int(HistoryFilter::All) << dec16
                                           << QDate(9999, 12, 31)
                                           << QStringList{"SN-005", "50%_off"};
        // The fourth's store is still there: running, not interrupted.
        row("interrupted") << "" << "" << int(HistoryFilter::Interrupted) << QDate() << QDate()
                           << QStringList();
        row("running") << "" << "" << int(HistoryFilter::Running) << QDate() << QDate()
                       << QStringList{"50%_off"};
        // With the same day at both ends, the burns at 12:00 and 13:00 of that day are both in:
        // the end date includes its whole day.
        row("one day") << "" << "" << int(HistoryFilter::All) << dec15 << dec15
                       << QStringList{"SN-003", quote};
        row("from a day on") << "" << "" << int(HistoryFilter::All) << dec16 << QDate()
                             << QStringList{"SN-005", "50%_off"};
        row("up to a day") << "" << "" << int(HistoryFilter::All) << QDate() << dec14
                           << QStringList{"SN-001"};
        row("model and failed") << "" << "7K30A" << int(HistoryFilter::Failed) << QDate()
                                << QDate() << QStringList{quote};
    }
}

void TestHistory::filters_match_literally()
{
    QFETCH(QString, serial);
    QFETCH(QString, model);
    QFETCH(int, result);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, expected);
    OPEN_BACKEND(backend);

    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    // Noon UTC is the same calendar day in every time zone of a working day.
    const QList<BurnRecord> records{
        history_burn("SN-001", "7K30A", "2026-12-14T12:00:00.000Z", 0),
                     history_burn("x' OR '1'='1", "7K30A", "2026-12-15T12:00:00.000Z", -3),
                                  history_burn("SN-003", "; DROP TABLE burns; --", "2026-12-15T13:00:00.000Z", burn_cancelled),
                                               history_burn("50%_off", "7K30B", "2026-12-16T12:00:00.000Z", 0),
                                                            history_burn("SN-005", "7K30B", "2026-12-16T13:00:00.000Z", 0),
                                                                         };
    // Written out of order: the window's order is the start, not the id.
    for (int i : {4, 0, 2, 3, 1}) {
        const qint64 key = store.begin(records.at(i));
        // Leaves 50%_off without a result, which makes it the one row for the Running filter. Its
        // store stays alive until the test ends, so it does not turn into an interrupted one.
        if (i != 3) // the fourth is still running
            store.finish(key, records.at(i));
    }
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());

    HistoryModel history(store.settings(), nullptr);
    HistoryFilter filter;
    filter.serial = serial;
    filter.model = model;
    filter.result = HistoryFilter::Result(result);
    filter.from = from;
    filter.to = to;
    const HistoryStatus status = history.select(filter);
    QVERIFY2(status.ok, qPrintable(status.detail));
    QCOMPARE(serials(history), expected);
    // matching_rows() is counted apart from the rows that were loaded, so both have to respect the
    // same filter.
    QCOMPARE(int(history.matching_rows()), expected.size());
    QCOMPARE(backend.rows().size(), records.size()); // nothing dropped, nothing changed
}

void TestHistory::pages_follow_each_other_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("expected");
    // Of the indexes 0 to 1233, those with i % 3 == 1 run from 1 to 1231 and make 411 burns of
    // model 7K30B. That leaves 1234 - 411 = 823 for 7K30A.
    for (const QString &name : HistoryBackend::names()) {
        QTest::addRow("%s all", qPrintable(name)) << name << "" << 1234;
        QTest::addRow("%s one model", qPrintable(name)) << name << "7K30A" << 823;
    }
}

void TestHistory::pages_follow_each_other()
{
    QFETCH(QString, model);
    QFETCH(int, expected);
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    // Three ports start together: equal start times across the page ends.
    const QDateTime base = utc(QStringLiteral("2026-12-16T08:00:00.000Z"));
    // i / 3 is an integer division, so burns 0, 1 and 2 start at 08:00:00, burns 3, 4 and 5 a
    // second later, and the last one, 1233, 411 seconds after the first. A page boundary inside
    // such a group of three would lose or repeat rows if pages were continued by start time alone.
    for (int i = 0; i < 1234; ++i) {
        BurnRecord record;
        record.started_at = base.addSecs(i / 3);
        record.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 3);
        record.model = i % 3 == 1 ? QStringLiteral("7K30B") : QStringLiteral("7K30A");
        record.serial = QStringLiteral("SN-%1").arg(i);
        QVERIFY(store.begin(record) > 0);
    }
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());

    HistoryModel history(store.settings(), nullptr);
    HistoryFilter filter;
    filter.model = model;
    QVERIFY(history.select(filter).ok);
    // The total is known right after select(), although only the first page has been loaded.
    QCOMPARE(history.matching_rows(), expected);
    QVERIFY(history.rowCount() < expected); // the rest waits for the view
    QVERIFY(history.canFetchMore(QModelIndex()));
    const HistoryStatus status = history.fetch_all();
    QVERIFY2(status.ok, qPrintable(status.detail));
    QVERIFY(!history.canFetchMore(QModelIndex()));
    QCOMPARE(history.rowCount(), expected);

    // The number of rows equals the expected one, so if no serial number repeats, none can be
    // missing either.
    QSet<QString> seen;
    QPair<QString, qint64> previous;
    for (int row = 0; row < history.rowCount(); ++row) {
        const QString serial = history.data(history.index(row, HistoryModel::serial)).toString();
        QVERIFY2(!seen.contains(serial), qPrintable(serial));
        seen << serial;
        // The pair compares the start text first and the id second, and each row must be strictly
        // smaller than the one before it. Within a group of equal starts the higher id therefore
        // comes first, which gives every row one fixed place across the pages.
        const QPair<QString, qint64> key{
            history.data(history.index(row, HistoryModel::started_at)).toString(),
            history.data(history.index(row, HistoryModel::id)).toLongLong()};
        if (row > 0)
            QVERIFY2(key < previous, qPrintable(QStringLiteral("row %1").arg(row)));
        previous = key;
    }
}

void TestHistory::csv_quoting_data()
{
    add_backend_rows();
}

// One record carries every character that needs care in a CSV: a comma in the serial number,
// quotes in the model, a bare line feed in the message and a CRLF in the detail. The whole file is
// compared byte by byte, so header text, column order and line ends are pinned too.
void TestHistory::csv_quoting()
{
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    BurnRecord record = history_burn(QStringLiteral("SN,001"), QStringLiteral("7K30A \"Pro\""),
                                     QStringLiteral("2026-12-16T10:31:02.114Z"), -3);
    record.port = QStringLiteral("COM3");
    record.flash_version = QStringLiteral("v1.0.0.3");
    record.package = QStringLiteral("7K30A_v1.0.0.4.img");
    record.package_size = 2048;
    record.package_sha256 = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    record.message = QStringLiteral("第一行\n第二行");
    record.detail = QStringLiteral("a\r\nb, \"c\"");
    record.seconds = 12.5;
    // begin() runs first, as its key is the argument of finish(); both work from the same record.
    store.finish(store.begin(record), record);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    // The id goes into the expected file as the number column. It is read from the table because
    // the database assigns it.
    const qint64 key = backend.rows().value(0).value("id").toLongLong();

    HistoryModel model(store.settings(), nullptr);
    QVERIFY(model.select(HistoryFilter()).ok);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    const HistoryStatus status = write_history_csv(path, model);
    QVERIFY2(status.ok, qPrintable(status.detail));

    // The file starts with the three bytes of the UTF-8 byte order mark, and records end in CRLF.
    // A field with a comma, quote or line break is quoted and its own quotes are doubled, so 7K30A
    // "Pro" ends in three quotes; line breaks inside a field stay as they are. The seconds get two
    // decimals, 12.50. The result appears three times: as shown text, as the code -3 and as the
    // key failed. The unset unit versions and reason are empty fields.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        + QStringLiteral("时间,工位,端口,型号,序列号,固件版本,模式,升级包,结果,信息,用时(秒),"
                         "详情,包大小(字节),SHA-256,单元版本,烧录后单元版本,结束时间,编号,原因,代码,"
                         "结果键\r\n"
                         "%1,产线1-工位A,COM3,\"7K30A \"\"Pro\"\"\",\"SN,001\",v1.0.0.3,NEW,"
                         "7K30A_v1.0.0.4.img,失败 (-3),\"第一行\n第二行\",12.50,"
                         "\"a\r\nb, \"\"c\"\"\",2048,%2,,,%3,%4,,-3,failed\r\n")
              .arg(offset_text(QStringLiteral("2026-12-16T10:31:02.114Z")), abc_sha256,
                   offset_text(QStringLiteral("2026-12-16T10:32:02.114Z")), QString::number(key))
              .toUtf8();
    QCOMPARE(test_files::read(path), expected);

    // A file that cannot be written says which.
    const QString blocked = dir.filePath(QStringLiteral("export.csv/inside.csv"));
    const HistoryStatus failed = write_history_csv(blocked, model);
    QVERIFY(!failed.ok);
    QVERIFY2(failed.detail.contains(blocked), qPrintable(failed.detail));
}

// A QCoreApplication is enough: the signal spies and the timed retries need an event loop, but
// nothing here needs a display.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
