// The main window against two simulated charging cases: refresh, device
// details, a full burn from a real bundle, a failing burn, and the direct
// burn through the hidden entry.
#include "boxsim.h"
#include "fitted.h"
#include "fittedtext.h"
#include "logcapture.h"
#include "mainwindowwidget.h"
#include "modalwatch.h"
#include "portcheck.h"
#include "tempworkdir.h"
#include "utilities/configs.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QFont>
#include <QRegularExpression>
#include <QSerialPort>
#include <QtTest>

#include <memory>

namespace {

const QString waiting = QStringLiteral("待刷新");

QByteArray filler(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

} // namespace

class TestMainWindowFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refresh_finds_both_devices();
    void device_details_data();
    void device_details();
    void hidden_entry_refused_during_refresh();
    void full_burn_from_the_window();
    void failing_burn_keeps_its_message();
    void direct_burn_through_the_hidden_entry();
    void long_port_keeps_the_model_in_sight();

private:
    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    // The whole status line: a long one shows elided, whole on hover.
    QString status() { return whole_text(child<QLabel>("lb_show_runing_stauts")); }
    // The end of a refresh or burn: its worker done, its message closed.
    bool settle() { return ModalWatch::settle_main_window(window.get()); }
    // A refresh whose success message is closed by "×" to save its two seconds.
    void quick_refresh();
    void choose_bundle();
    void press_background(int times);

    std::unique_ptr<TempWorkDir> work;
    BoxSim sim;
    QStringList paths;
    QString bundle_ini;
    // Made in initTestCase: QtTest installs its own handler when the run starts.
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<MainWindowWidget> window;
};

void TestMainWindowFlow::initTestCase()
{
    log = std::make_unique<LogCapture>();
    // Device 1 takes no chip type, so a burn on it fails after the handshake time-out.
    QVERIFY2(sim.start({"--device", "--model", "7K30A", "--serial", "7K30A20201210001",
                        "--device", "--model", "7K30B", "--serial", "7K30B20201210009",
                        "--flash-version", "V2.0.1.0", "--tx1-ver", "2.1.0.31", "--rx-ver",
                        "1.0.10.3", "--rtx", "1", "--tx1-rtx", "1.0.0.5", "--no-reply", "a1"}),
             qPrintable(sim.output()));
    paths = sim.device_paths();
    QCOMPARE(paths.size(), 2);

    // The settings are read once, at their first use: write them first.
    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->is_valid());
    QVERIFY(work->write_settings("[app]\nextra_ports=" + paths.join(QLatin1Char('%')).toUtf8() + "\n"));
    QCOMPARE(Configs::get_instance()->get_extra_port_list(), paths);

    QVERIFY(work->write_file(QStringLiteral("bundle/7K30A_upg.ini"),
                             "[upgrade]\n"
                             "OLD=\"%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %PKG_PATH% v1.0.0.3\"\n"
                             "NEW=\"%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %PKG_PATH% v1.0.0.3\"\n"
                             "NEW_RTX=\"%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %PKG_PATH% v1.0.0.3\"\n"
                             "LOGO_PATH=/logo.bin\n"
                             "TXAPP_PATH=/txapp.bin\n"
                             "TX_VER=v1.0.0.2\n"
                             "PKG_PATH=/7K30A\n"));
    QVERIFY(work->write_file(QStringLiteral("bundle/logo.bin"), filler(3000, 1)));
    QVERIFY(work->write_file(QStringLiteral("bundle/txapp.bin"), filler(5000, 2)));
    QVERIFY(work->write_file(QStringLiteral("fw/7K30_direct.bin"), filler(2500, 3)));
    bundle_ini = work->file_path(QStringLiteral("bundle/7K30A_upg.ini"));
}

void TestMainWindowFlow::init()
{
    window = std::make_unique<MainWindowWidget>();
    window->move(40, 30);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    log->clear();
}

void TestMainWindowFlow::cleanup()
{
    window.reset();
}

void TestMainWindowFlow::quick_refresh()
{
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(settle());
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(child<QComboBox>("cb_show_valid_com")->count(), 2);
}

void TestMainWindowFlow::choose_bundle()
{
    ModalWatch watch;
    watch.answer_next(ModalWatch::choose_file(bundle_ini));
    QTest::mouseClick(child<QPushButton>("btn_get_upg_dir"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>("le_show_dir_select")->text(), bundle_ini);
}

void TestMainWindowFlow::press_background(int times)
{
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(child<QWidget>("lb_background"), Qt::LeftButton, Qt::NoModifier,
                          QPoint(500, 60));
}

void TestMainWindowFlow::refresh_finds_both_devices()
{
    ModalWatch watch;
    watch.leave_next();   // the success message closes on its own
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(settle());

    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("刷新成功，共刷到2个设备"));
    QVERIFY(!watch.seen.at(0).forced);

    auto *devices = child<QComboBox>("cb_show_valid_com");
    QCOMPARE(devices->count(), 2);
    QCOMPARE(devices->itemText(0), paths.at(0) + QStringLiteral(" : 7K30A"));
    QCOMPARE(devices->itemText(1), paths.at(1) + QStringLiteral(" : 7K30B"));
    QCOMPARE(devices->currentIndex(), 0);
    QCOMPARE(child<QLabel>("lb_show_model_text")->text(), QStringLiteral("7K30A"));
    QCOMPARE(status(), QStringLiteral("刷新完成"));
    QVERIFY(child<QPushButton>("btn_refresh_device")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_direct_burn")->isEnabled());
    QCOMPARE(child<QProgressBar>("pgb_show_upg_status")->value(), 0);
    QVERIFY(log->contains(QStringLiteral("refresh finish get 2 devices")));
    // Discovery leaves no port open behind.
    for (const QString &path : paths)
        QVERIFY2(port_is_free(path), qPrintable(path));
}

void TestMainWindowFlow::device_details_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("texts");   // in the order of value_labels below

    QTest::newRow("first device")
        << 0 << QStringList({"收纳盒", "7K30A", "7K30A20201210001", "V1.0.0.3", "v1.0.0.2", "v1.0.0.2",
                             "v1.0.0.2", "v1.0.0.2", "v0.0.0.0", "v0.0.0.0", "v0.0.0.0"});
    // Raw version bytes 02 01 00 1F read v2.1.0.1f; 01 00 0A 03 read v1.0.a.3.
    QTest::newRow("second device")
        << 1 << QStringList({"收纳盒", "7K30B", "7K30B20201210009", "V2.0.1.0", "v2.1.0.1f", "v1.0.0.2",
                             "v1.0.a.3", "v1.0.0.2", "v1.0.0.5", "v0.0.0.0", "v0.0.0.0"});
}

void TestMainWindowFlow::device_details()
{
    QFETCH(int, index);
    QFETCH(QStringList, texts);
    const QStringList value_labels = {
        "lb_show_type_text", "lb_show_model_text", "lb_show_serial_text", "lb_show_version_text",
        "lb_show_version_tx1", "lb_show_version_tx2", "lb_show_version_rx", "lb_show_version_box",
        "lb_show_tx1_rtx", "lb_show_tx2_rtx", "lb_show_rx_rtx"};

    quick_refresh();
    auto *devices = child<QComboBox>("cb_show_valid_com");
    devices->setCurrentIndex(index);
    // And away and back: nothing of the other device sticks.
    devices->setCurrentIndex(1 - index);
    devices->setCurrentIndex(index);
    for (int i = 0; i < value_labels.size(); ++i)
        QCOMPARE(whole_text(window->findChild<QLabel *>(value_labels.at(i))), texts.at(i));
    // A 16-character serial number, too long for its label, keeps its start
    // and its end, where cases differ (a smaller font first, then cut in its
    // middle), whole in the tooltip.
    auto *serial = child<QLabel>("lb_show_serial_text");
    const QString shown = serial->text();
    QVERIFY2(shown.startsWith(texts.at(2).left(5)) && shown.endsWith(texts.at(2).right(4)), qPrintable(shown));
    QVERIFY(serial->fontMetrics().horizontalAdvance(shown) <= serial->contentsRect().width());
}

void TestMainWindowFlow::hidden_entry_refused_during_refresh()
{
    choose_bundle();
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    // Discovery runs on its workers; the presses land before its end can
    // reach the window, which needs the event loop.
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    press_background(6);
    QVERIFY(settle());

    QCOMPARE(log->count_containing(QStringLiteral("has not get into the direct burn, is working")), 1);
    QVERIFY(!log->contains(QStringLiteral("click btn direct burn")));
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).class_name, QStringLiteral("Toast"));
}

void TestMainWindowFlow::full_burn_from_the_window()
{
    quick_refresh();
    choose_bundle();
    const int opens_before = sim.count_events(QStringLiteral("0 port-open"));

    // What the window shows at every progress step.
    QList<int> values;
    QSet<QString> progress_texts;
    QStringList status_texts;
    bool buttons_off = true;
    auto *bar = child<QProgressBar>("pgb_show_upg_status");
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        values << value;
        progress_texts << child<QLabel>("lb_show_pro_status")->text();
        status_texts << status();
        buttons_off = buttons_off && !child<QPushButton>("btn_start_burn")->isEnabled()
                      && !child<QPushButton>("btn_refresh_device")->isEnabled();
    });

    ModalWatch watch;
    bool port_free_meanwhile = false;
    watch.answer_next([&](QWidget *) {
        // The worker has closed the port by the time its result shows.
        port_free_meanwhile = port_is_free(paths.at(0));
    });
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(settle());
    disconnect(bar, nullptr, this, nullptr);

    const QRegularExpression success(QStringLiteral("^烧录成功，耗时 \\d+ 秒, 等待收纳盒升级$"));
    QCOMPARE(watch.seen.size(), 1);
    QVERIFY2(success.match(watch.seen.at(0).text).hasMatch(), qPrintable(watch.seen.at(0).text));
    QVERIFY(!watch.seen.at(0).forced);   // gone after its display time
    QVERIFY(port_free_meanwhile);
    // The message keeps the code's text; the status line says when to look again.
    const QRegularExpression expected_back(QStringLiteral(
        "^烧录成功，耗时 \\d+ 秒；收纳盒升级中，预计 \\d\\d:\\d\\d 后可刷新查看新版本$"));
    QVERIFY2(expected_back.match(status()).hasMatch(), qPrintable(status()));
    // Too long for its place in a large font it may be: then it is cut in
    // its middle, so that what happened and when to look again both stay,
    // and whole on hover; never beyond the help button.
    auto *status_line = child<QLabel>("lb_show_runing_stauts");
    const QString shown = status_line->text();
    QVERIFY2(shown.startsWith(QStringLiteral("烧录成功")) && shown.endsWith(QStringLiteral("刷新查看新版本")),
             qPrintable(shown));
    QVERIFY(status_line->fontMetrics().horizontalAdvance(shown) <= status_line->contentsRect().width());
    const QFont was = status_line->font();
    QFont larger = was;
    larger.setPointSizeF(was.pointSizeF() * 1.6);
    status_line->setFont(larger);
    const QString cut = status_line->text();
    QVERIFY2(cut.contains(QChar(0x2026)) && cut.startsWith(QStringLiteral("烧录成功"))
                 && cut.endsWith(QStringLiteral("新版本")),
             qPrintable(cut));
    QVERIFY(status_line->fontMetrics().horizontalAdvance(cut) <= status_line->contentsRect().width());
    QVERIFY2(expected_back.match(status()).hasMatch(), qPrintable(status()));
    status_line->setFont(was);

    QVERIFY(values.size() >= 8);           // about 8 KB of package: one step per packet
    QCOMPARE(values.last(), 1000);
    QCOMPARE(bar->value(), 1000);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY(values.at(i) >= values.at(i - 1));
    QCOMPARE(progress_texts, QSet<QString>({QStringLiteral("烧录进度")}));
    // The status line follows the bar within the same step, so it reads
    // "烧录中" from the second step on.
    QCOMPARE(QSet<QString>(status_texts.begin() + 1, status_texts.end()),
             QSet<QString>({QStringLiteral("烧录中")}));
    QVERIFY(buttons_off);

    // The device got exactly the package the job wrote into the bundle.
    const QString package = work->file_path(QStringLiteral("bundle/7K30A_v1.0.0.3.img"));
    QFile written(package);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(sim.received_file(QStringLiteral("7K30A_v1.0.0.3.img"), 0), written.readAll());
    QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict ok")));
    QCOMPARE(sim.violations(), 0);

    // The job is gone and with it the port.
    QVERIFY(port_is_free(paths.at(0)));
    QVERIFY(sim.count_events(QStringLiteral("0 port-open")) > opens_before);
    QVERIFY(child<QPushButton>("btn_start_burn")->isEnabled());
    const int ret = log->index_of(QStringLiteral("ret = "));
    const int finish_upg = log->index_of(QStringLiteral("finish upg"), ret);
    QVERIFY(ret >= 0 && finish_upg > ret);
    QVERIFY(log->index_of(QStringLiteral("finish burn ret is:  0"), finish_upg) > finish_upg);

    // The result stays: the idle text does not come back after a burn, however
    // often the status timer (shortened from its 5 s) ticks.
    QSignalSpy ticks(child<QTimer>("status_timer"), &QTimer::timeout);
    window->set_timer_intervals(1000, 20);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 10000);
    QVERIFY2(expected_back.match(status()).hasMatch(), qPrintable(status()));

    // A refresh that finds the case again says what it carries now.
    quick_refresh();
    QCOMPARE(status(), QStringLiteral("收纳盒 7K30A20201210001 已回来，现在的版本：TX1 v1.0.0.2，"
                                      "TX2 v1.0.0.2，RX v1.0.0.2，收纳盒 v1.0.0.2"));
    // Said once: the next refresh is an ordinary one.
    quick_refresh();
    QCOMPARE(status(), QStringLiteral("刷新完成"));
}

void TestMainWindowFlow::failing_burn_keeps_its_message()
{
    quick_refresh();
    choose_bundle();
    child<QComboBox>("cb_show_valid_com")->setCurrentIndex(1);

    ModalWatch watch;
    bool stays_open = false;
    watch.answer_next([&stays_open](QWidget *w) {
        // Longer than any display time the tool uses: it must still be there.
        QTimer::singleShot(3500, w, [w, &stays_open]() {
            stays_open = w->isVisible();
            ModalWatch::press_close_button(w);
        });
    });
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(settle());

    // The code's message with the reason that was seen.
    const QRegularExpression failure(QStringLiteral(
        "^烧录失败，发送芯片类型返回错误（收纳盒未应答芯片类型），过程耗时 \\d+ 秒, 请重新升级$"));
    QCOMPARE(watch.seen.size(), 1);
    QVERIFY2(failure.match(watch.seen.at(0).text).hasMatch(), qPrintable(watch.seen.at(0).text));
    QVERIFY(stays_open);
    // The status line gives the reason, and the detail on hover.
    const QRegularExpression reason(
        QStringLiteral("^烧录失败：收纳盒未应答芯片类型，过程耗时 \\d+ 秒，请重新升级$"));
    QVERIFY2(reason.match(status()).hasMatch(), qPrintable(status()));
    auto *status_line = child<QLabel>("lb_show_runing_stauts");
    QVERIFY2(status_line->toolTip().contains(QStringLiteral("芯片类型（0xA1）无应答")),
             qPrintable(status_line->toolTip()));
    // Ends before the help button that sits over the label's end, elided if need be.
    const int text_end = status_line->x() + status_line->contentsRect().x()
        + status_line->fontMetrics().horizontalAdvance(status_line->text());
    QVERIFY2(text_end <= child<QPushButton>("btn_show_help")->x(), qPrintable(QString::number(text_end)));
    QVERIFY(log->contains(QStringLiteral("finish burn ret is:  -5")));
    QVERIFY(port_is_free(paths.at(1)));
    // Nothing but the handshake reached the device.
    QCOMPARE(sim.count_events(QStringLiteral("1 rx cmd=a2")), 0);

    // Choosing another case: the failure was not about it.
    auto *list = child<QComboBox>("cb_show_valid_com");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(status(), QStringLiteral("等待操作中"));
    QCOMPARE(child<QProgressBar>("pgb_show_upg_status")->value(), 0);
}

void TestMainWindowFlow::long_port_keeps_the_model_in_sight()
{
    auto *list = child<QComboBox>("cb_show_valid_com");
    const QString entry = QStringLiteral("/tmp/station-7/links/usb-Vantorel_7K30A_case-if00-port0"
                                         "/cases/b : 7K30A");
    list->addItem(entry);
    list->setCurrentIndex(list->count() - 1);
    list->grab();   // painted once
    // Too long for the list: shown with the port cut in its middle, whole on hover.
    QCOMPARE(list->toolTip(), entry);
    const QString shown = elided_entry(list->fontMetrics(), entry, QStringLiteral(" : "), 300);
    QVERIFY2(shown.endsWith(QStringLiteral(" : 7K30A")), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("/t")) && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(list->fontMetrics().horizontalAdvance(shown) <= 300);
    // The item under the pointer in the open list stays readable.
    QVERIFY(list->styleSheet().contains(QStringLiteral("selection-color: white")));
}

void TestMainWindowFlow::direct_burn_through_the_hidden_entry()
{
    quick_refresh();
    choose_bundle();
    // A fresh one-second press window: an open one runs out at a shortened length.
    window->set_timer_intervals(1, 5000);
    QTest::qWait(20);
    window->set_timer_intervals(1000, 5000);
    const QString image = work->file_path(QStringLiteral("fw/7K30_direct.bin"));

    ModalWatch watch;
    QPoint dialog_pos;
    QString result_during_pause, button_while_burning;
    int progress_at_end = -1;
    bool port_free_while_idle = false;
    watch.answer_next([&](QWidget *dialog) {
        dialog_pos = dialog->pos();
        // The transfer's worker opens the port; the idle dialog does not hold it.
        port_free_while_idle = port_is_free(paths.at(0));
        auto *start = dialog->findChild<QPushButton *>(QStringLiteral("btn_burn_start"));
        auto *result = dialog->findChild<QLabel *>(QStringLiteral("lb_show_burn_result"));
        auto *bar = dialog->findChild<QProgressBar *>(QStringLiteral("progressBar"));
        connect(bar, &QProgressBar::valueChanged, dialog, [&, start](int) {
            button_while_burning = start->text();
        });
        // Choose the file through the nested file dialog, burn, then close
        // as soon as the result shows.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btn_select_firm")),
                          Qt::LeftButton);
        auto *poll = new QTimer(dialog);
        connect(poll, &QTimer::timeout, dialog, [&, dialog, result, bar, poll]() {
            if (result->text().startsWith(QStringLiteral("烧录"))
                && result->text() != QStringLiteral("烧录需要时间，请耐心等候")) {
                poll->stop();
                result_during_pause = result->text();
                progress_at_end = bar->value();
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("btn_close_dialog")),
                    Qt::LeftButton);
            }
        });
        poll->start(50);
        QTest::mouseClick(start, Qt::LeftButton);
    });
    watch.answer_next(ModalWatch::choose_file(image));

    press_background(6);

    QCOMPARE(watch.seen.size(), 2);
    QCOMPARE(watch.seen.at(0).class_name, QStringLiteral("BurnFileDialog"));
    QCOMPARE(watch.seen.at(1).class_name, QStringLiteral("QFileDialog"));
    QCOMPARE(dialog_pos, window->pos() + QPoint(45, 10));
    QVERIFY(port_free_while_idle);
    QCOMPARE(button_while_burning, QStringLiteral("烧录中"));
    QCOMPARE(result_during_pause, QStringLiteral("烧录成功 0"));
    QCOMPARE(progress_at_end, 1000);

    QCOMPARE(log->count_containing(QStringLiteral("has get into the direct burn")), 1);
    QVERIFY(log->index_of(QStringLiteral("finish drect burn")) > log->index_of(QStringLiteral("click btn direct burn")));
    // The file went out unchanged; the dialog and its job are gone.
    QFile sent(image);
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QCOMPARE(sim.received_file(QStringLiteral("7K30_direct.bin"), 0), sent.readAll());
    QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict raw")));
    QVERIFY(port_is_free(paths.at(0)));
    QCOMPARE(sim.violations(), 0);
}

QTEST_MAIN(TestMainWindowFlow)
#include "tst_mainwindow_flow.moc"
