// Every burn path of the window records its row: a full burn that succeeds,
// one that fails, one refused before sending, and the hidden direct burn,
// each checked field by field against what box-sim received.
#include "boxsim.h"
#include "fitted.h"
#include "history/historystore.h"
#include "historybackend.h"
#include "logcapture.h"
#include "mainwindowwidget.h"
#include "modalwatch.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "utilities/configs.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {


QString sha256_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// UTC with exactly three decimals and a closing Z. Times that match all have the same width, so
// comparing two of them as strings also orders them in time, which successful_burn relies on.
const QRegularExpression iso_time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

} // namespace

// box-sim, the settings and the bundle are set up once and shared by the tests; backend, store and
// window are made anew for each one, and only_row counts on that to find no row of another test.
// The window gets a plain pointer to the store, so the store has to outlive it: the members are
// declared in that order and destroyed in reverse.
class TestHistoryPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void successful_burn();
    void failing_burn();
    void refused_burn();
    void direct_burn();
    void database_away_keeps_rows_for_the_next_start();

private:
    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    bool settle() { return ModalWatch::settle_main_window(window.get()); }
    void refresh_and_choose(int device);
    // The one row the test's burn left.
    QVariantMap only_row();

    std::unique_ptr<TempWorkDir> work;
    BoxSim sim;
    QStringList paths;
    QString bundle_ini;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<HistoryBackend> backend;
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<MainWindowWidget> window;
};

void TestHistoryPaths::initTestCase()
{
    log = std::make_unique<LogCapture>();
    // Device 1 takes no chip type: its burns fail with -5.
    QVERIFY2(sim.start({"--device", "--model", "7K30A", "--serial", "7K30A20201210001",
                        "--flash-version", "V1.0.0.9", "--rx-ver", "1.0.10.3",
                        "--device", "--model", "7K30B", "--serial", "7K30B20201210009",
                        "--no-reply", "a1"}),
             qPrintable(sim.output()));
    paths = sim.device_paths();
    work = std::make_unique<TempWorkDir>();
    // The two paths go into one setting with '%' between them, as "first%second". The comparison
    // after it shows that Configs splits them into the same list in the same order, on which
    // paths[0] and paths[1] depend.
    QVERIFY(work->write_settings("[app]\nextra_ports=" + paths.join('%').toUtf8() + "\n"));
    QCOMPARE(Configs::get_instance()->get_extra_port_list(), paths);
    bundle_ini = test_bundle::write(work->file_path(QStringLiteral("bundle")), 6000);
    QVERIFY(!bundle_ini.isEmpty());
    QVERIFY(work->write_file(QStringLiteral("fw/7K30_direct.bin"), test_bundle::filler(2500, 2)));
}

// Runs before each test. The store is built from the backend's settings and journal folder and the
// window from the store, which fixes the order. The window has to be exposed before the tests
// click in it.
void TestHistoryPaths::init()
{
    backend = std::make_unique<HistoryBackend>(QStringLiteral("sqlite"));
    QVERIFY2(backend->error().isEmpty(), qPrintable(backend->error()));
    store = std::make_unique<HistoryStore>(backend->settings(), backend->journal_folder(), nullptr);
    window = std::make_unique<MainWindowWidget>(Configs::get_instance(), store.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestHistoryPaths::cleanup()
{
    // The reverse of init: the window still holds the store's pointer, and the store was made from
    // the backend's settings, so each goes before what it uses.
    window.reset();
    store.reset();
    backend.reset();
}

// Lists the devices, selects one by its index and picks the bundle's configuration file. A check
// that fails in here returns from this helper alone; the calling test is marked failed but still
// runs its next lines.
void TestHistoryPaths::refresh_and_choose(int device)
{
    ModalWatch watch;
    // Queued before the click, since a modal dialog can keep the click from returning until it is
    // closed. The same order holds for the file dialog below and for the burns.
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(child<QComboBox>("cb_show_valid_com")->count(), 2);
    child<QComboBox>("cb_show_valid_com")->setCurrentIndex(device);
    watch.answer_next(ModalWatch::choose_file(bundle_ini));
    QTest::mouseClick(child<QPushButton>("btn_get_upg_dir"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>("le_show_dir_select")->text(), bundle_ini);
}

// Flushes the store first, so that the row is in the database when it is read. An empty map stands
// for three cases: the flush left something over, there is no row, or there is more than one.
// Values of an empty map read as 0 and "", so a test that expects result 0 needs another check,
// such as the serial, to tell a real row from none.
QVariantMap TestHistoryPaths::only_row()
{
    if (!store->flush(QDeadlineTimer(60000), 60000).empty())
        return QVariantMap();
    const QList<QVariantMap> rows = backend->rows();
    return rows.size() == 1 ? rows.first() : QVariantMap();
}

void TestHistoryPaths::successful_burn()
{
    refresh_and_choose(0);
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(settle());

    const QVariantMap row = only_row();
    QVERIFY(!row.isEmpty());
    const QByteArray received = sim.received_file(QStringLiteral("7K30A_v1.0.0.3.img"), 0);
    QVERIFY(!received.isEmpty());
    QCOMPARE(row.value("port").toString(), paths[0]);
    QCOMPARE(row.value("model").toString(), QStringLiteral("7K30A"));
    QCOMPARE(row.value("serial").toString(), QStringLiteral("7K30A20201210001"));
    QCOMPARE(row.value("flash_version").toString(), QStringLiteral("V1.0.0.9"));
    // The version block the job asked for, as lowercase hex.
    const QString units = row.value("unit_versions").toString();
    QCOMPARE(units.size(), 66);
    QCOMPARE(units, units.toLower());
    QCOMPARE(units.mid(22, 8), QStringLiteral("01000a03"));
    QVERIFY(QStringList({"OLD", "NEW", "NEW_RTX"}).contains(row.value("mode").toString()));
    QCOMPARE(row.value("package").toString(), QStringLiteral("7K30A_v1.0.0.3.img"));
    QCOMPARE(row.value("package_size").toLongLong(), qint64(received.size()));
    QCOMPARE(row.value("package_sha256").toString(), sha256_hex(received));
    QCOMPARE(row.value("result").toInt(), 0);
    // toInt gives 0 for a null value as well, so the line above would also pass for a row without
    // a result; this one tells them apart.
    QVERIFY(!row.value("result").isNull());
    QCOMPARE(row.value("message").toString(), QStringLiteral("烧录成功"));
    QCOMPARE(row.value("detail").toString(), QString());
    QVERIFY(iso_time.match(row.value("started_at").toString()).hasMatch());
    QVERIFY(iso_time.match(row.value("finished_at").toString()).hasMatch());
    QVERIFY(row.value("finished_at").toString() >= row.value("started_at").toString());
    QVERIFY(row.value("seconds").toDouble() > 0);
    QVERIFY(!row.value("station").toString().isEmpty());
}

// box-sim was started with --no-reply a1 for this device, and the detail has to name that same
// byte as 0xA1. Port and serial are still expected, so a failed burn keeps the device's identity.
void TestHistoryPaths::failing_burn()
{
    refresh_and_choose(1);
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(settle());

    const QVariantMap row = only_row();
    QCOMPARE(row.value("port").toString(), paths[1]);
    QCOMPARE(row.value("serial").toString(), QStringLiteral("7K30B20201210009"));
    QCOMPARE(row.value("result").toInt(), -5);
    QCOMPARE(row.value("message").toString(), QStringLiteral("烧录失败，发送芯片类型返回错误"));
    QVERIFY2(row.value("detail").toString().contains(QStringLiteral("0xA1")),
             qPrintable(row.value("detail").toString()));
    // The package was built but nothing of it was sent.
    QCOMPARE(row.value("package_sha256").toString(), QString());
    QCOMPARE(row.value("package_size").toLongLong(), 0);
}

// Starts from the bare window of init, without refresh_and_choose. only_row must still find one
// row, with a detail but no package name.
void TestHistoryPaths::refused_burn()
{
    // No device listed and no configuration chosen: refused before sending.
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(settle());

    const QVariantMap row = only_row();
    QCOMPARE(row.value("result").toInt(), -1);
    QCOMPARE(row.value("message").toString(), QStringLiteral("烧录失败，升级配置打开失败"));
    QVERIFY(!row.value("detail").toString().isEmpty());
    QCOMPARE(row.value("package").toString(), QString());
}

void TestHistoryPaths::direct_burn()
{
    refresh_and_choose(0);
    QTest::qWait(1100); // a fresh one-second window for the hidden entry
    const QString image = work->file_path(QStringLiteral("fw/7K30_direct.bin"));
    ModalWatch watch;
    // Runs while the dialog is open: it fills in the image, starts the poll and only then clicks
    // the button. The timer belongs to the dialog, so it ends with it.
    watch.answer_next([image](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(image);
        auto *result = dialog->findChild<QLabel *>(QStringLiteral("lb_show_burn_result"));
        auto *poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [dialog, result, poll]() {
            // The space has to stand right before the 0: a text ending in " 0" closes the dialog,
            // one ending in " -5" or " 10" leaves it open.
            if (result->text().endsWith(QStringLiteral(" 0"))) {
                poll->stop();
                dialog->close();
            }
        });
        poll->start(20);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btn_burn_start")),
                          Qt::LeftButton);
    });
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(child<QWidget>("lb_background"), Qt::LeftButton, Qt::NoModifier,
                          QPoint(500, 60));

    const QVariantMap row = only_row();
    const QByteArray received = sim.received_file(QStringLiteral("7K30_direct.bin"), 0);
    // The file arrives byte for byte, so the sum and the size in the row are those of the file
    // itself.
    QCOMPARE(received, test_bundle::filler(2500, 2));
    QCOMPARE(row.value("mode").toString(), QStringLiteral("DIRECT"));
    QCOMPARE(row.value("serial").toString(), QStringLiteral("7K30A20201210001"));
    QCOMPARE(row.value("package").toString(), QStringLiteral("7K30_direct.bin"));
    QCOMPARE(row.value("package_size").toLongLong(), 2500);
    QCOMPARE(row.value("package_sha256").toString(), sha256_hex(received));
    QCOMPARE(row.value("unit_versions").toString(), QString());
    QCOMPARE(row.value("result").toInt(), 0);
}

// Uses three stores in turn on one backend: the one from init, one made while the database is
// blocked and one made after it is unblocked. Window and store are dropped before each change, so
// no earlier store is still at work on the database or the journal.
void TestHistoryPaths::database_away_keeps_rows_for_the_next_start()
{
    // This window's store could not open its database: a station whose
    // database folder is gone. The burn goes on, the window says where the
    // row went, and the next start writes it.
    window.reset();
    store.reset();
    QVERIFY(backend->block_open());
    store = std::make_unique<HistoryStore>(backend->settings(), backend->journal_folder(), nullptr);
    window = std::make_unique<MainWindowWidget>(Configs::get_instance(), store.get());
    window->show();
    QTRY_VERIFY(whole_text(child<QLabel>("lb_show_runing_stauts")).contains("burn_history.pending.jsonl"));
    QVERIFY(!child<QLabel>("lb_show_runing_stauts")->toolTip().isEmpty());

    refresh_and_choose(0);
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(settle());
    QVERIFY(child<QLabel>("lb_show_runing_stauts")->text().startsWith(QStringLiteral("烧录成功")));
    // With the database blocked, an empty result means that the rows reached the journal, as the
    // two lines counted next show.
    QVERIFY(store->flush(QDeadlineTimer(60000), 60000).empty());
    QCOMPARE(backend->journal_lines().size(), 2); // its begin and its finish

    window.reset();
    store.reset();
    QVERIFY(backend->unblock_open());
    store = std::make_unique<HistoryStore>(backend->settings(), backend->journal_folder(), nullptr);
    QSignalSpy available(store.get(), &HistoryStore::available);
    QVERIFY(available.wait(60000));
    const QVariantMap row = only_row();
    QCOMPARE(row.value("result").toInt(), 0);
    QCOMPARE(row.value("serial").toString(), QStringLiteral("7K30A20201210001"));
    QVERIFY(backend->journal_lines().isEmpty());
    // Opened again: nothing written twice.
    store->open();
    QVERIFY(available.wait(60000));
    QCOMPARE(backend->rows().size(), 1);
}

QTEST_MAIN(TestHistoryPaths)
#include "tst_history_paths.moc"
