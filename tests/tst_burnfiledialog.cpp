// The direct-burn dialog: form, file choice, the refusals, and transfers
// against a silent device and against box-sim.
#include "boxsim.h"
#include "burnfiledialog.h"
#include "fitted.h"
#include "utilities/configs.h"
#include "logcapture.h"
#include "modalwatch.h"
#include "portcheck.h"
#include "ptypair.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Also the tests' sign that the dialog is idle: they take a different text in the result label for
// a result, and the return of this one for the end of the pause.
const QString idle_text = QStringLiteral("烧录需要时间，请耐心等候");
const QString start_text = QStringLiteral("开始烧入");

// Finds a child by object name and type and gives null if either does not match. Callers use the
// pointer unchecked; form() is the test that verifies names and classes.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

// Clicks go to the real buttons. Where a click opens a modal window, ModalWatch has to be armed
// first, because the click does not return until that window is closed. Transfers run beside the
// event loop, so their tests poll the result label instead.
class TestBurnFileDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void form_data();
    void form();
    void window_setup();
    void texts_fit_their_places();
    void file_choice_data();
    void file_choice();
    void empty_path_message();
    void no_device_message();
    void silent_device_fails_and_second_clicks_are_ignored();
    void closing_during_a_transfer_waits_for_its_end();
    void complete_transfer_against_box_sim();

private:
    // Made in initTestCase: QtTest installs its own handler when the run starts.
    std::unique_ptr<LogCapture> log;
    QTemporaryDir files;
};

void TestBurnFileDialog::initTestCase()
{
    log = std::make_unique<LogCapture>();
    QVERIFY(files.isValid());
    // The model code must come from the chosen names, not from the folder.
    QVERIFY(!files.path().contains(QStringLiteral("7K30")));
}

void TestBurnFileDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("panel") << "label_3" << "QLabel" << QRect(0, 50, 971, 501) << "";
    QTest::newRow("progress") << "progressBar" << "QProgressBar" << QRect(100, 430, 761, 23) << "";
    QTest::newRow("close") << "btn_close_dialog" << "QPushButton" << QRect(890, 80, 50, 50) << "×";
    QTest::newRow("result") << "lb_show_burn_result" << "QLabel" << QRect(300, 490, 331, 16)
                            << idle_text;
    QTest::newRow("select") << "btn_select_firm" << "QPushButton" << QRect(750, 170, 111, 41)
                            << "选择升级文件";
    QTest::newRow("path") << "lineEdit" << "QLineEdit" << QRect(120, 170, 611, 41) << "";
    QTest::newRow("start") << "btn_burn_start" << "QPushButton" << QRect(160, 290, 611, 61)
                           << start_text;
}

void TestBurnFileDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QString, class_name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    // Built with an empty port text: the form has to come up without a device.
    BurnFileDialog dialog(0, 0, QString(), QString(), Configs::get_instance(), nullptr);
    QWidget *w = dialog.findChild<QWidget *>(name);
    QVERIFY(w != nullptr);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), class_name);
    // Geometry is relative to the parent, so the expected rectangles make sense only for direct
    // children of the dialog.
    QCOMPARE(w->parentWidget(), &dialog);
    QCOMPARE(w->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(edit->text(), text);
        QVERIFY(edit->isReadOnly());
    }
    if (auto *bar = qobject_cast<QProgressBar *>(w)) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 1000);
        QCOMPARE(bar->value(), 0);
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->font().pointSize(), 18);
    }
}

void TestBurnFileDialog::window_setup()
{
    BurnFileDialog dialog(100, 50, QString(), QString(), Configs::get_instance(), nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("BurnFileDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(973, 552));
    // Smallest and largest size are equal, so the window cannot be resized; the fixed rectangles
    // in form_data() depend on that.
    QCOMPARE(dialog.minimumSize(), QSize(973, 552));
    QCOMPARE(dialog.maximumSize(), QSize(973, 552));
    // The corner passed in, 100 and 50, plus an offset of 45 and 10.
    QCOMPARE(dialog.pos(), QPoint(145, 60));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));

    // Children are listed in creation order, which is also their stacking order. label_3 is the
    // large panel beneath the controls; created later, it would cover those made before it.
    QStringList order;
    for (QObject *c : dialog.children())
        if (c->isWidgetType())
            order << c->objectName();
    QCOMPARE(order, QStringList({"label_3", "progressBar", "btn_close_dialog", "lb_show_burn_result",
                                 "btn_select_firm", "lineEdit", "btn_burn_start"}));

    // methodOffset() skips what is inherited. The names fit the on_object_signal pattern that
    // QMetaObject::connectSlotsByName() looks for; with such wiring a renamed button or slot loses
    // its connection without a compile error. A signal or slot added to the class must be added to
    // the list too.
    const QMetaObject &meta = BurnFileDialog::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    QCOMPARE(methods, QStringList({"on_btn_close_dialog_clicked()", "on_btn_select_firm_clicked()",
                                   "on_btn_burn_start_clicked()"}));
}

void TestBurnFileDialog::texts_fit_their_places()
{
    BurnFileDialog dialog(0, 0, QString(), QString(), Configs::get_instance(), nullptr);
    // Shown first, because fonts and sizes are settled only when the widgets are polished for
    // display.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(badly_fitted(&dialog), QStringList());
}

void TestBurnFileDialog::file_choice_data()
{
    QTest::addColumn<QString>("chosen");   // below the temporary folder; empty: cancel
    QTest::addColumn<bool>("taken");

    QTest::newRow("code in the file name") << "fw/7K30_box.bin" << true;
    QTest::newRow("no code") << "fw/box.bin" << false;
    // The whole path is searched, not just the file name, which is why initTestCase() insists on a
    // temporary folder without the code. The lower-case row shows that the case of the letter
    // matters.
    QTest::newRow("code in a folder name") << "7K30/box.bin" << true;
    QTest::newRow("image file") << "fw/7K30A_full.img" << true;
    QTest::newRow("lower-case code") << "fw/7k30_box.bin" << false;
    QTest::newRow("cancelled") << "" << false;
}

void TestBurnFileDialog::file_choice()
{
    QFETCH(QString, chosen);
    QFETCH(bool, taken);

    const QString full = chosen.isEmpty() ? QString() : files.filePath(chosen);
    if (!full.isEmpty())
        QVERIFY(test_files::write(full, QByteArray(10, 'x')));

    BurnFileDialog dialog(0, 0, QString(), QString(), Configs::get_instance(), nullptr);
    auto *path_field = child<QLineEdit>(&dialog, "lineEdit");
    // Differs from each path the rows choose, so the last check can tell a refused or cancelled
    // choice, which keeps this text, from one that replaced or cleared it.
    const QString previous = QStringLiteral("earlier/7K30_old.bin");
    path_field->setText(previous);

    ModalWatch watch;
    QString caption;
    QStringList filters;
    QString start_folder;
    // Armed before the click, which blocks until the file dialog is closed. Caption, filters and
    // folder are copied out here, while the dialog is still open.
    watch.answer_next([&](QWidget *w) {
        auto *file_dialog = qobject_cast<QFileDialog *>(w);
        if (file_dialog != nullptr) {
            caption = file_dialog->windowTitle();
            filters = file_dialog->nameFilters();
            start_folder = file_dialog->directory().absolutePath();
        }
        if (full.isEmpty())
            ModalWatch::cancel(w);
        else
            ModalWatch::choose_file(full)(w);
    });
    QTest::mouseClick(child<QPushButton>(&dialog, "btn_select_firm"), Qt::LeftButton);

    // One window in total: a file without the code is turned down with no message after the file
    // dialog.
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).class_name, QStringLiteral("QFileDialog"));
    QCOMPARE(caption, QStringLiteral("选择升级文件"));
    QCOMPARE(filters, QStringList({QStringLiteral("升级文件 (*.img *.bin)")}));
    if (QDir(QStringLiteral("/home")).exists())
        QCOMPARE(start_folder, QStringLiteral("/home"));
    QCOMPARE(path_field->text(), taken ? full : previous);
}

void TestBurnFileDialog::empty_path_message()
{
    PtyPair device;
    QVERIFY(device.is_valid());
    // The port is a working one, which leaves the empty path as the reason for the refusal.
    BurnFileDialog dialog(100, 50, device.slave_path() + QStringLiteral(" : 7K30A"), QString(),
                          Configs::get_instance(), nullptr);
    ModalWatch watch;
    watch.leave_next();
    QTest::mouseClick(child<QPushButton>(&dialog, "btn_burn_start"), Qt::LeftButton);

    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).class_name, QStringLiteral("Toast"));
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("文件路径异常！"));
    QVERIFY(!watch.seen.at(0).forced);     // closed by its own display time
    // Nothing went to the device.
    QVERIFY(device.read_master(100).isEmpty());
}

void TestBurnFileDialog::no_device_message()
{
    const QString image = files.filePath(QStringLiteral("fw/7K30_nodev.bin"));
    QVERIFY(test_files::write(image, QByteArray(10, 'x')));

    // The reverse case: the file exists and its name carries the code, but there is no port.
    BurnFileDialog dialog(0, 0, QString(), QString(), Configs::get_instance(), nullptr);
    child<QLineEdit>(&dialog, "lineEdit")->setText(image);
    ModalWatch watch;
    QPoint toast_pos;
    watch.answer_next([&toast_pos](QWidget *w) {
        toast_pos = w->pos();
        ModalWatch::press_close_button(w);
    });
    QTest::mouseClick(child<QPushButton>(&dialog, "btn_burn_start"), Qt::LeftButton);

    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("初始化异常，请关掉刷新出串口后重新打开"));
    // Placed against the main window's corner, not the dialog's.
    QCOMPARE(toast_pos, QPoint(200, 100));
    QCOMPARE(child<QLabel>(&dialog, "lb_show_burn_result")->text(), idle_text);
}

void TestBurnFileDialog::silent_device_fails_and_second_clicks_are_ignored()
{
    // Nobody answers on the other end, so the transfer has to give up by itself.
    PtyPair device;
    QVERIFY(device.is_valid());
    const QString image = files.filePath(QStringLiteral("fw/7K30_silent.bin"));
    QVERIFY(test_files::write(image, QByteArray(3000, char(0x5A))));

    BurnFileDialog dialog(0, 0, device.slave_path() + QStringLiteral(" : 7K30A"), QString(), Configs::get_instance(), nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *start = child<QPushButton>(&dialog, "btn_burn_start");
    auto *result = child<QLabel>(&dialog, "lb_show_burn_result");
    auto *bar = child<QProgressBar>(&dialog, "progressBar");
    child<QLineEdit>(&dialog, "lineEdit")->setText(image);
    // A leftover value, so that the 0 compared below proves a reset; a bar that started at 0 would
    // prove nothing.
    bar->setValue(500);

    log->clear();
    QString result_during_pause;
    // Below the bar's minimum, so a value that was never recorded cannot pass for a real one.
    int bar_during_pause = -1;
    // One more click while the device is being waited for, and one during the
    // pause that shows the result.
    QTimer::singleShot(500, &dialog, [start]() { QTest::mouseClick(start, Qt::LeftButton); });
    // Declared after the variables its handler writes to, so if a failed check returns early, the
    // timer is destroyed before them.
    QTimer during_pause;
    during_pause.setInterval(100);
    connect(&during_pause, &QTimer::timeout, &dialog, [&]() {
        if (result_during_pause.isEmpty() && result->text() != idle_text) {
            result_during_pause = result->text();
            bar_during_pause = bar->value();
            QTest::mouseClick(start, Qt::LeftButton);
        }
    });
    during_pause.start();

    // The transfer runs on its worker; the dialog stays responsive meanwhile.
    QTest::mouseClick(start, Qt::LeftButton);
    // Checked straight after the click, which shows that the click returned with the transfer
    // still running.
    QVERIFY(!start->isEnabled());
    // Both waits are needed, in this order: the label shows idle_text before the result as well as
    // after it, so the second wait alone could pass at once.
    QTRY_VERIFY_WITH_TIMEOUT(!result_during_pause.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(result->text(), idle_text, 10000);
    during_pause.stop();

    QCOMPARE(result_during_pause, QStringLiteral("烧录失败，发送芯片类型返回错误 -5"));
    QCOMPARE(bar_during_pause, 0);
    // Back to idle after the pause.
    QCOMPARE(result->text(), idle_text);
    QCOMPARE(start->text(), start_text);
    QVERIFY(start->isEnabled());
    // Exactly one transfer ran.
    QCOMPARE(log->count_containing(QStringLiteral("get send chip error!")), 1);

    // What has collected on the device's side; its start shows that the transfer did send before
    // it failed.
    const QByteArray sent = device.read_master(100);
    QVERIFY(sent.startsWith(QByteArray::fromHex("AADDA10135")));
}

void TestBurnFileDialog::closing_during_a_transfer_waits_for_its_end()
{
    PtyPair device;
    QVERIFY(device.is_valid());
    const QString image = files.filePath(QStringLiteral("fw/7K30_close.bin"));
    QVERIFY(test_files::write(image, QByteArray(2048, char(0x11))));

    // On the heap, so that it can be deleted before the last check of the port.
    auto *dialog = new BurnFileDialog(0, 0, device.slave_path() + QStringLiteral(" : 7K30A"),
                                      QString(), Configs::get_instance(), nullptr);
    child<QLineEdit>(dialog, "lineEdit")->setText(image);
    // The port is opened by the transfer's worker, not by the idle dialog.
    QVERIFY(port_is_free(device.slave_path()));
    // The flags start as false and are set by the delayed click, so the checks after exec() also
    // fail if that click never happens.
    bool busy_mid_transfer = false;

    bool visible_after_close = false;
    bool closed_mid_transfer = false;
    ModalWatch watch;
    // The modal window here is the dialog itself. exec() blocks the test function, so the clicks
    // have to come from this callback.
    watch.answer_next([&](QWidget *w) {
        auto *start = child<QPushButton>(w, "btn_burn_start");
        auto *close = child<QPushButton>(w, "btn_close_dialog");
        // Queued before the start click, to fire 300 ms into the wait for the silent device. w and
        // close are captured by value because this callback has returned by then; the test's own
        // variables outlive exec(), so references to them stay valid.
        QTimer::singleShot(300, w, [&, w, close]() {
            QTest::mouseClick(close, Qt::LeftButton);
            closed_mid_transfer = true;
            // The job is still talking to the device: the dialog stays modal.
            visible_after_close = w->isVisible();
            busy_mid_transfer = !port_is_free(device.slave_path());
        });
        QTest::mouseClick(start, Qt::LeftButton);
    });
    log->clear();
    // Returns when the dialog really closes. The close asked for during the transfer must
    // therefore be carried out at its end, with no second click; otherwise the test would hang
    // here.
    dialog->exec();

    QVERIFY(closed_mid_transfer);
    QVERIFY(visible_after_close);
    QVERIFY(busy_mid_transfer);
    QVERIFY(!dialog->isVisible());
    // The transfer ended through its own failure and was not cut short by the close.
    QCOMPARE(log->count_containing(QStringLiteral("get send chip error!")), 1);
    delete dialog;
    QVERIFY(port_is_free(device.slave_path()));
}

void TestBurnFileDialog::complete_transfer_against_box_sim()
{
    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    const QString port = sim.device_paths().value(0);
    const QString image = files.filePath(QStringLiteral("fw/7K30_full.bin"));
    // 7 is odd, so 256 bytes in a row take on each byte value once, starting with 3, 10, 17. A
    // value that the transfer handled wrongly would therefore show up in the comparison of the
    // received file.
    QByteArray contents(5000, '\0');
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char((i * 7 + 3) & 0xFF);
    QVERIFY(test_files::write(image, contents));

    BurnFileDialog dialog(0, 0, port + QStringLiteral(" : 7K30A"), QString(), Configs::get_instance(), nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *start = child<QPushButton>(&dialog, "btn_burn_start");
    auto *result = child<QLabel>(&dialog, "lb_show_burn_result");
    auto *bar = child<QProgressBar>(&dialog, "progressBar");
    child<QLineEdit>(&dialog, "lineEdit")->setText(image);

    QStringList button_texts;
    QList<int> values;
    // valueChanged is emitted from within setValue(), so the button is read in the middle of the
    // step. The first entry may still be the text from before the transfer, which is why the
    // comparison below leaves it out.
    connect(bar, &QProgressBar::valueChanged, &dialog, [&](int value) {
        values << value;
        button_texts << start->text();
        // A second click in the middle of the transfer.
        if (values.size() == 2)
            QTest::mouseClick(start, Qt::LeftButton);
    });
    QString result_during_pause;
    int bar_during_pause = -1;
    QTimer during_pause;
    connect(&during_pause, &QTimer::timeout, &dialog, [&]() {
        if (result_during_pause.isEmpty() && result->text() != idle_text) {
            result_during_pause = result->text();
            bar_during_pause = bar->value();
            QTest::mouseClick(start, Qt::LeftButton);
        }
    });
    during_pause.start(100);

    // The first of three clicks. The one at the second change of the bar and the one during the
    // pause must start nothing.
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!result_during_pause.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(result->text(), idle_text, 10000);
    during_pause.stop();

    QVERIFY(values.size() >= 5);
    QCOMPARE(values.last(), 1000);
    // The button follows the bar within the same step.
    QCOMPARE(QSet<QString>(button_texts.begin() + 1, button_texts.end()),
             QSet<QString>({QStringLiteral("烧录中")}));
    QCOMPARE(result_during_pause, QStringLiteral("烧录成功 0"));
    QCOMPARE(bar_during_pause, 1000);
    // After a success the bar stays full when the texts return to idle, whereas after the failure
    // above it was at 0 during the pause already.
    QCOMPARE(bar->value(), 1000);
    QCOMPARE(result->text(), idle_text);
    QCOMPARE(start->text(), start_text);

    // One transfer, the file unchanged.
    QCOMPARE(sim.count_events(QStringLiteral("announce")), 1);
    QCOMPARE(sim.received_file(QStringLiteral("7K30_full.bin")), contents);
    QVERIFY(sim.wait_for_event(QStringLiteral("verdict raw")));
    QCOMPARE(sim.violations(), 0);
}

// The dialog is made of widgets, which need a full application rather than a core one.
QTEST_MAIN(TestBurnFileDialog)
#include "tst_burnfiledialog.moc"
