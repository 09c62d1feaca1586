// The main window while a burn runs on its worker: leaving asks first, a
// "no" lets the burn finish, a "yes" stops it at once; keyboard focus never
// rests on a control that Space would turn into an exit.
#include "boxsim.h"
#include "exitrecord.h"
#include "logcapture.h"
#include "mainwindowwidget.h"
#include "modalwatch.h"
#include "portcheck.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "utilities/configs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Drives the real main window against one simulated device whose slow acknowledgements leave time
// to act in the middle of a burn. The simulator, settings, bundle and log capture are made once
// and shared, while each test gets a fresh window and an empty exit_codes. A burning test calls
// prepare, then start_burn, then acts, and settle waits for the worker and its message to end.
// Dialogs block the click that opens them, so their answers are queued in a ModalWatch beforehand
// and used up in order.
class TestMainWindowExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void no_lets_the_burn_finish();
    void yes_stops_the_burn_and_exits();
    void closing_while_idle_asks_nothing();
    void focus_after_each_button_data();
    void focus_after_each_button();
    void space_during_a_burn_changes_nothing();

private:
    // findChild gives null for an unknown name or another type, so the names passed in must match
    // the window's object names.
    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) { return child<QPushButton>(name); }
    // Refreshes and chooses the bundle, answering both messages.
    void prepare();
    // Starts a burn and returns once its first packet is on the way.
    void start_burn();
    bool settle() { return ModalWatch::settle_main_window(window.get()); }

    // Members are destroyed in reverse order: the window and the log capture go before the
    // simulator, and the simulator before the folder with the settings and the bundle.
    std::unique_ptr<TempWorkDir> work;
    BoxSim sim;
    QString bundle_ini;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<MainWindowWidget> window;
};

void TestMainWindowExit::initTestCase()
{
    log = std::make_unique<LogCapture>();
    // Slow acknowledgements: a burn of about 40 packets lasts seconds.
    QVERIFY2(sim.start({"--device", "--model", "7K30A", "--serial", "SN-EXIT", "--ack-delay-ms",
                        "100"}),
             qPrintable(sim.output()));

    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->write_settings("[app]\nextra_ports=" + sim.device_paths().value(0).toUtf8()
                                 + "\n[msg]\nmain_use_help=help\n"));
    // The first use of Configs reads the settings for the whole process, so it has to come after
    // write_settings.
    QCOMPARE(Configs::get_instance()->get_extra_port_list(), sim.device_paths());
    // 40 * 1024 bytes go out in about 40 packets; at 100 ms an acknowledgement that is a burn of
    // roughly 4 seconds.
    bundle_ini = test_bundle::write(work->file_path(QStringLiteral("bundle")), 40 * 1024);
    QVERIFY(!bundle_ini.isEmpty());
    // Puts a recorder in place of the real exit, so a confirmed exit leaves the test process
    // running and its code readable.
    MainWindowWidget::process_exit = record_exit;
}

void TestMainWindowExit::init()
{
    exit_codes.clear();
    window = std::make_unique<MainWindowWidget>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // Cleared last, so that nothing logged while the window was built can satisfy a later check.
    log->clear();
}

void TestMainWindowExit::cleanup()
{
    window.reset();
}

void TestMainWindowExit::prepare()
{
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(button("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(child<QComboBox>("cb_show_valid_com")->count(), 1);
    // The file dialog runs inside the click, so the chosen path can be checked right after it,
    // without settle.
    watch.answer_next(ModalWatch::choose_file(bundle_ini));
    QTest::mouseClick(button("btn_get_upg_dir"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>("le_show_dir_select")->text(), bundle_ini);
}

void TestMainWindowExit::start_burn()
{
    QTest::mouseClick(button("btn_start_burn"), Qt::LeftButton);
    QVERIFY(window->has_running_job());
    // The wait runs the event loop, through which the worker's progress reaches the bar; a value
    // above 0 means the transfer is under way.
    QTRY_VERIFY_WITH_TIMEOUT(child<QProgressBar>("pgb_show_upg_status")->value() > 0, 10000);
}

void TestMainWindowExit::no_lets_the_burn_finish()
{
    prepare();
    // One simulator serves all tests and keeps its events, so the burn is proved by one verdict
    // more than this count.
    const int verdicts = sim.count_events(QStringLiteral("verdict ok"));
    start_burn();

    ModalWatch watch;
    QString question;
    // The text is taken before the button is pressed, while the box is certain to exist. Any other
    // kind of dialog leaves question empty and fails the comparison below.
    watch.answer_next([&question](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            question = box->text();
        ModalWatch::press_button(QStringLiteral("否"))(w);
    });
    watch.leave_next();   // the success message closes on its own
    // As Alt+F4 or the task bar would.
    QVERIFY(!window->close());
    QCOMPARE(question, QStringLiteral("正在烧录，确定退出？"));
    QVERIFY(window->isVisible());
    QVERIFY(exit_codes.isEmpty());

    QVERIFY(settle());
    QVERIFY2(child<QLabel>("lb_show_runing_stauts")->text().startsWith(QStringLiteral("烧录成功")),
             qPrintable(child<QLabel>("lb_show_runing_stauts")->text()));
    QVERIFY(sim.wait_for_event(QStringLiteral("verdict ok"), verdicts + 1));
    QVERIFY(exit_codes.isEmpty());
}

void TestMainWindowExit::yes_stops_the_burn_and_exits()
{
    prepare();
    start_burn();

    // Counts verdicts of every kind, so even a bad one for the stopped burn would show at the end.
    const int verdicts = sim.count_events(QStringLiteral("verdict"));
    ModalWatch watch;
    bool worker_done_at_exit = false;
    watch.answer_next(ModalWatch::press_button(QStringLiteral("是")));
    // Connected after the window's own slot, so it runs once that has returned.
    connect(button("btn_close_window"), &QPushButton::clicked, this, [&]() {
        worker_done_at_exit = !window->has_running_job();
    });
    QTest::mouseClick(button("btn_close_window"), Qt::LeftButton);

    QCOMPARE(exit_codes, QList<int>({0}));
    // The worker had ended, and with it the port, before the exit.
    QVERIFY(worker_done_at_exit);
    QVERIFY(port_is_free(sim.device_paths().value(0)));
    QVERIFY(log->contains(QStringLiteral("cancelled")));
    // The match is literal, both blanks included, so this text has to follow the spacing of the
    // log line.
    QVERIFY(!log->contains(QStringLiteral("ret =  -3")));

    // Nothing more reaches the device: no further packet, no complete file.
    const int packets = sim.received_packet_numbers().size();
    // Waits 600 ms for one packet beyond those already in; at 100 ms an acknowledgement, a
    // transfer still running would send several in that time.
    QVERIFY(!sim.wait_for_event(QStringLiteral("rx cmd=a3"), packets + 1, 600));
    QCOMPARE(sim.count_events(QStringLiteral("verdict")), verdicts);
    // No result message pops up for the stopped burn: only the question was seen.
    QCOMPARE(watch.seen.size(), 1);
}

void TestMainWindowExit::closing_while_idle_asks_nothing()
{
    // No answer is queued: the watch is here to record, and a question would show up in seen.
    ModalWatch watch;
    QTest::mouseClick(button("btn_close_window"), Qt::LeftButton);
    QCOMPARE(exit_codes, QList<int>({0}));
    QCOMPARE(watch.seen.size(), 0);
}

void TestMainWindowExit::focus_after_each_button_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("burn") << "btn_start_burn";
    QTest::newRow("configuration") << "btn_get_upg_dir";
    QTest::newRow("help") << "?";
}

void TestMainWindowExit::focus_after_each_button()
{
    QFETCH(QString, name);
    prepare();
    ModalWatch watch;
    QWidget *focused_meanwhile = nullptr;
    // Runs while the first dialog is up. The window still names its own focus widget then,
    // although the dialog is the active window.
    watch.answer_next([&focused_meanwhile, this](QWidget *w) {
        focused_meanwhile = window->focusWidget();
        if (qobject_cast<QFileDialog *>(w) != nullptr)
            ModalWatch::choose_file(bundle_ini)(w);
        else
            ModalWatch::press_close_button(w);
    });
    QPushButton *target = name == "?" ? button("btn_show_help") : button(qPrintable(name));
    // Focus starts on the pressed button itself. If the window disables that button, Qt moves the
    // focus on to another control, and where it lands is what the loop below checks.
    target->setFocus();
    QTest::mouseClick(target, Qt::LeftButton);
    QVERIFY(settle());

    // A null first entry means that no dialog opened at all.
    for (QWidget *focus : {focused_meanwhile, window->focusWidget()}) {
        QVERIFY(focus != nullptr);
        QVERIFY2(focus->isEnabled(), qPrintable(focus->objectName()));
        QVERIFY2(focus != button("btn_close_window") && focus != button("btn_minimize_window"),
                 qPrintable(focus->objectName()));
    }
}

void TestMainWindowExit::space_during_a_burn_changes_nothing()
{
    prepare();
    start_burn();
    ModalWatch watch;
    watch.leave_next();
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        // Asked afresh for each key, since the key before may have moved the focus.
        QWidget *focus = window->focusWidget();
        QVERIFY(focus != nullptr);
        QTest::keyClick(focus, Qt::Key(key));
    }
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QVERIFY(exit_codes.isEmpty());
    // Proves that the keys arrived during the burn and not after its end.
    QVERIFY(window->has_running_job());

    QVERIFY(settle());
    QVERIFY(child<QLabel>("lb_show_runing_stauts")->text().startsWith(QStringLiteral("烧录成功")));
    QVERIFY(exit_codes.isEmpty());
}

// QTEST_MAIN creates the QApplication that widgets need; the .moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestMainWindowExit)
#include "tst_mainwindow_exit.moc"
