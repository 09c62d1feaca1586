// The station page of the main window against simulated charging cases: one
// row per case, burn all in parallel, stop, automatic mode with cases that
// are plugged in and pulled out, and the first page working meanwhile.
#include "boxsim.h"
#include "exitrecord.h"
#include "fitted.h"
#include "history/historystore.h"
#include "historybackend.h"
#include "logcapture.h"
#include "mainwindowwidget.h"
#include "modalwatch.h"
#include "portcheck.h"
#include "station/portwatch.h"
#include "stationmodel.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "utilities/configs.h"

#include <QMap>
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// BoxSim::cases, short for the data tables.
QStringList cases(int n, const QMap<int, QStringList> &extra = {})
{
    return BoxSim::cases(n, extra);
}

// The events of one device, in order.
QStringList device_events(const BoxSim &sim, int device)
{
    // The space after the number belongs to the prefix: with "1 " the events of device 1 match,
    // while "10 verdict ok" does not.
    const QString prefix = QStringLiteral("%1 ").arg(device);
    QStringList lines;
    for (const QString &line : sim.events())
        if (line.startsWith(prefix))
            lines << line;
    return lines;
}

// Returns -1 when no line holds the text. Callers compare two results with >, so a text that has
// not come yet ranks below any real index: with no port-close line, -1 is not greater than the
// index of the last " rx ", and a polling check goes on waiting.
int last_index_containing(const QStringList &lines, const QString &text)
{
    // Searched from the end because events repeat: a case that is plugged in twice has two " plug
    // " lines, and the checks are about the later one.
    for (int i = lines.size() - 1; i >= 0; --i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

} // namespace

// Qt Test runs the private slots as tests: initTestCase once at the start, cleanup after each test
// and each data row, and a slot ending in _data to fill the table for its namesake. The work
// folder, the bundle and the log capture live for the whole run, while the window and its Configs
// are made by the test and dropped in cleanup. Most tests prepare the window through open_window
// or start_automatic_mode, act through real clicks, and compare the page with what box-sim says it
// received.
class TestStationView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void port_watch_data();
    void port_watch();
    void port_watch_replugs_data();
    void port_watch_replugs();
    void port_identity_follows_the_link();
    void version_text_data();
    void version_text();

    void page_switch_leaves_the_first_page_alone();
    void refresh_lists_one_row_per_case();
    void columns_resizable_and_remembered();
    void burn_all_data();
    void burn_all();
    void stop_cancels_every_burn();
    void needs_a_configuration_data();
    void needs_a_configuration();
    void configuration_chosen_from_the_station_page();
    void automatic_mode_burns_each_plug_in();
    void automatic_mode_pulled_out_mid_burn();
    void automatic_mode_probes_a_late_case_again();
    void automatic_mode_quick_replug_data();
    void automatic_mode_quick_replug();
    void automatic_mode_run_end_only_when_nothing_burns();
    void automatic_mode_leaves_a_current_case_alone();
    void automatic_mode_burns_a_restarting_case_once_data();
    void automatic_mode_burns_a_restarting_case_once();
    void automatic_mode_burns_a_case_back_after_the_window();
    void automatic_mode_burns_a_restarting_case_beside_its_twin_once();
    void duplicate_serial_rows_marked_and_each_burned();
    void burn_all_verifies_each_case();
    void automatic_mode_ends_without_a_configuration();
    void first_page_works_while_the_station_burns();
    void closing_during_station_burns_data();
    void closing_during_station_burns();
    void silent_port_has_a_row_never_burned();
    void burn_again_on_one_row_data();
    void burn_again_on_one_row();
    void closing_while_nothing_burns_asks_nothing_data();
    void closing_while_nothing_burns_asks_nothing();

private:
    // Finds a widget of the current window by object name and type, and gives null when either
    // does not match, so the names used here have to follow those in the window. A pointer from
    // here dies with the window: tests that reopen the window look their widgets up again.
    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    // The window on settings whose extra ports are these, recording its
    // burns in history when there is one.
    void open_window(const QStringList &extra_ports, HistoryStore *history = nullptr);
    void show_station();
    // Writes into the first page's field and so passes by the file dialog. The station page takes
    // its configuration from this same field: clearing it turns automatic mode off, as
    // automatic_mode_ends_without_a_configuration checks.
    void choose_bundle() { child<QLineEdit>("le_show_dir_select")->setText(bundle_ini); }
    QAbstractItemModel *rows() { return child<QTableView>("tv_station_cases")->model(); }
    // Reads the display text as a string, so numbers compare as text ("0", "1000"). An invalid
    // index carries no data and reads as an empty string.
    QString cell(int row, int column) { return rows()->index(row, column).data().toString(); }
    QStringList states();
    bool all_states_are(const QString &state, int count);
    void station_refresh(int expected_rows);
    // Records every time the status line tells the end of a run while a row
    // still burns; checked whenever the rows' counts change.
    void watch_run_end_claims(QStringList &wrong);
    // The window on these ports, its station page with the bundle chosen,
    // and automatic mode switched on; with wrong, the run-end claims are
    // watched from before the switch.
    void start_automatic_mode(const QStringList &ports, QStringList *wrong = nullptr);

    // Shared by the whole run: it holds the bundle, the settings and the links folder. Tests
    // therefore give their links names of their own, so that a link from one test is not met by
    // the next.
    std::unique_ptr<TempWorkDir> work;
    QString bundle_ini;
    // Made in initTestCase: QtTest installs its own handler when the run starts.
    std::unique_ptr<LogCapture> log;
    // Declared before window because the window is given a bare pointer to it. Members are
    // destroyed in reverse order, so the window goes first; cleanup and the tests that reopen the
    // window keep the same order.
    std::unique_ptr<Configs> configs;
    std::unique_ptr<MainWindowWidget> window;
    // Written as station/restart_window_s by open_window when 0 or more.
    int restart_window_s = -1;
};

void TestStationView::initTestCase()
{
    log = std::make_unique<LogCapture>();
    work = std::make_unique<TempWorkDir>();
    // A failed check in initTestCase makes Qt Test skip the tests altogether, so none of them has
    // to check the folder or the bundle again.
    QVERIFY(work->is_valid());
    // About 8 KB of package: eight packets.
    bundle_ini = test_bundle::write(work->file_path(QStringLiteral("bundle")), 8000);
    QVERIFY(!bundle_ini.isEmpty());
    // The folder of the links under which box-sim plugs cases in.
    QVERIFY(QDir().mkpath(work->file_path(QStringLiteral("links"))));
    // Closing the window would otherwise end the test process. With this hook the exit code lands
    // in exit_codes, and the closing tests can go on to check that the workers have ended and the
    // ports are free.
    MainWindowWidget::process_exit = record_exit;
}

void TestStationView::cleanup()
{
    // The tool's own account of a failed case, for a run nobody watched.
    if (QTest::currentTestFailed()) {
        // open_window clears the capture, so what is printed here is what was logged since it last
        // ran, and not the output of earlier tests.
        for (const QString &line : log->messages())
            std::fprintf(stderr, "  log: %s\n", qPrintable(line));
    }
    // The window goes before the Configs it points to. Resetting both here also means that no
    // window of one data row is still watching ports when the next row starts.
    window.reset();
    configs.reset();
    // Back to "not set", so that a test that asks for a window of 0 or 1 s does not pass it on to
    // the next one, which may rely on the default.
    restart_window_s = -1;
}

// The settings have to be on disk before Configs is made, and Configs before the window, since
// each reads from the one before. A failed check in here returns from this function only: the test
// is marked failed, but the caller goes on with its next line.
void TestStationView::open_window(const QStringList &extra_ports, HistoryStore *history)
{
    // The ports are joined with a percent sign: "/dev/a" and "/dev/b" give
    // extra_ports=/dev/a%/dev/b. An empty list gives an empty value, which has to come back as an
    // empty list below.
    QByteArray settings = "[app]\nextra_ports=" + extra_ports.join(QLatin1Char('%')).toUtf8() + "\n";
    // With -1 the key is left out and the station uses its default. 0 is a value of its own,
    // meaning no restart window at all, which is why the test is >= 0 and not > 0.
    if (restart_window_s >= 0)
        settings += "[station]\nrestart_window_s=" + QByteArray::number(restart_window_s) + "\n";
    QVERIFY(work->write_settings(settings));
    configs = std::make_unique<Configs>(Configs::default_path(), nullptr);
    // Checks the round trip through the settings file here, where a port lost in it is easy to
    // recognise. Later it would show up merely as a missing row.
    QCOMPARE(configs->get_extra_port_list(), extra_ports);
    window = std::make_unique<MainWindowWidget>(configs.get(), history);
    window->move(40, 30);
    window->show();
    // Mouse clicks, focus and the width checks need a window that is really on screen and laid
    // out.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Tests count log lines such as "station burn starts on", so the count has to begin at zero,
    // after whatever the window logged while it was being built.
    log->clear();
}

void TestStationView::show_station()
{
    // Goes through the real button, so the switch also moves the focus as it does for a user. Page
    // 1 of the stacked widget is the station, page 0 the first page.
    QTest::mouseClick(child<QPushButton>("btn_show_station"), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
}

// The states from top to bottom, in the model's row order. In automatic mode that order depends on
// which case answered first, so tests with several cases look rows up by port instead, or expect
// the same state everywhere.
QStringList TestStationView::states()
{
    QStringList list;
    for (int row = 0; row < rows()->rowCount(); ++row)
        list << cell(row, StationModel::state_column);
    return list;
}

bool TestStationView::all_states_are(const QString &state, int count)
{
    // Compares against a list of count copies, so the number of rows is checked too: for 3 rows of
    // "成功" the list has to be exactly {成功, 成功, 成功}, and an empty table or a fourth row does not
    // pass.
    return states() == QStringList(QVector<QString>(count, state).toList());
}

// The search for cases ends when the refresh button is enabled again, and the row count is
// compared after that. The expected number includes ports where nothing answers, since these get a
// row as well.
void TestStationView::station_refresh(int expected_rows)
{
    QTest::mouseClick(child<QPushButton>("btn_station_refresh"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("btn_station_refresh")->isEnabled(), 20000);
    QCOMPARE(rows()->rowCount(), expected_rows);
}

void TestStationView::watch_run_end_claims(QStringList &wrong)
{
    // The signal belongs to StationModel, so the cast has to succeed: a proxy model put between
    // the view and the model would end the check here.
    auto *model = qobject_cast<StationModel *>(rows());
    QVERIFY(model != nullptr);
    // The slot runs inside the signal, on the spot, so it sees states that last a moment and are
    // gone before a test could poll for them. Offending texts are collected rather than checked
    // here, and the test asks for an empty list at the end.
    connect(model, &StationModel::counts_changed, this, [this, &wrong]() {
        const QString status = child<QLabel>("lb_station_status")->text();
        if (states().contains(QStringLiteral("烧录中")) && status.startsWith(QStringLiteral("烧录结束")))
            wrong << status + QStringLiteral(" while ") + states().join(QLatin1Char(' '));
    });
}

// The bundle is chosen before the switch, because automatic mode refuses to start without a
// configuration. Tests that need another option set first, such as skipping current cases or
// verifying, go through the same steps by hand and click the switch last.
void TestStationView::start_automatic_mode(const QStringList &ports, QStringList *wrong)
{
    open_window(ports);
    choose_bundle();
    show_station();
    if (wrong != nullptr)
        watch_run_end_claims(*wrong);
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
}

// start is the list handed to reset, present and busy make up one look, and appeared and gone are
// what that look has to report.
void TestStationView::port_watch_data()
{
    QTest::addColumn<QStringList>("start");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("busy");
    QTest::addColumn<QStringList>("appeared");
    QTest::addColumn<QStringList>("gone");

    QTest::newRow("nothing changed") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList()
                                     << QStringList() << QStringList();
    // New ports are reported in the order of the present list, not sorted: from {a} to {c, a, b}
    // the report is {c, b}.
    QTest::newRow("one new, in list order") << QStringList{"a"} << QStringList{"c", "a", "b"} << QStringList()
                                            << QStringList{"c", "b"} << QStringList();
    QTest::newRow("one gone") << QStringList{"a", "b"} << QStringList{"b"} << QStringList() << QStringList()
                              << QStringList{"a"};
    // Both a and b are new, but a is in use, so b alone is reported. The second look in
    // port_watch, with nothing busy, then has to bring a.
    QTest::newRow("a busy new port waits") << QStringList() << QStringList{"a", "b"} << QStringList{"a"}
                                           << QStringList{"b"} << QStringList();
}

void TestStationView::port_watch()
{
    QFETCH(QStringList, start);
    QFETCH(QStringList, present);
    QFETCH(QStringList, busy);
    QFETCH(QStringList, appeared);
    QFETCH(QStringList, gone);

    PortWatch watch;
    watch.reset(start);
    const PortWatch::Changes changes = watch.update(present, QSet<QString>(busy.begin(), busy.end()));
    QCOMPARE(changes.appeared, appeared);
    QCOMPARE(changes.gone, gone);
    // The next look reports nothing new, except a port that was busy and is free now.
    const PortWatch::Changes next = watch.update(present, QSet<QString>());
    // busy doubles as the expected list: a port held back at the first look is reported once it is
    // free. For the last row that is {a}, for the others nothing. This holds as long as any port
    // named busy in a row is also new in it.
    QCOMPARE(next.appeared, busy);
    QCOMPARE(next.gone, QStringList());
}

void TestStationView::port_watch_replugs_data()
{
    // A look: "port=identity ..." and "busy:port"; what it reports: "+new -gone".
    QTest::addColumn<QString>("start");
    // The looks are made one after another on the same watch, and reports holds one entry for each
    // look, in the same order.
    QTest::addColumn<QStringList>("looks");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("same device, nothing new") << "a=1 b=1" << QStringList{"a=1 b=1", "a=1 b=1"}
                                              << QStringList{"", ""};
    // The name a is in the list at both looks, and its identity alone moves from 1 to 2. That
    // counts as gone and new in the same look, and the second look with identity 2 is quiet.
    QTest::newRow("plugged in again between two looks")
        << "a=1 b=1" << QStringList{"a=2 b=1", "a=2 b=1"} << QStringList{"+a -a", ""};
    // The two halves of a replug can come apart: the loss is told at once as "-a", while the
    // arrival waits as long as a is busy. The second look adds nothing, and the third, with a
    // free, brings "+a".
    QTest::newRow("plugged in again while a job holds it")
        << "a=1" << QStringList{"a=2 busy:a", "a=2 busy:a", "a=2"} << QStringList{"-a", "", "+a"};
    // A port first seen with identity 1 may still change once: at the second look 2 is taken over
    // without a report. From then on it is fixed, so the change to 3 at the fourth look is a
    // replug.
    QTest::newRow("a new node settles at the first look after it came")
        << "" << QStringList{"a=1", "a=2", "a=2", "a=3"} << QStringList{"+a", "", "", "+a -a"};
    // forget takes a out of the known ports, so the next look reports it as new although its
    // identity is still 1 and it was never missing.
    QTest::newRow("forgotten: new at the next look") << "a=1 forget:a" << QStringList{"a=1", "a=1"}
                                                     << QStringList{"+a", ""};
}

void TestStationView::port_watch_replugs()
{
    QFETCH(QString, start);
    QFETCH(QStringList, looks);
    QFETCH(QStringList, reports);

    // One look taken apart from its text form. forget has a meaning in the start text alone, where
    // it is applied right after reset.
    struct Look
    {
        QStringList present;
        PortWatch::Identities identities;
        QSet<QString> busy;
        QStringList forget;
    };
    // "a=2 busy:a" becomes present {a}, identities {a: 2} and busy {a}. The two prefixes are
    // tested first, and whatever is left is read as port=identity. An empty text gives an empty
    // look, as the row that starts without ports needs.
    auto parse = [](const QString &text) {
        Look look;
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (word.startsWith(QLatin1String("busy:"))) {
                look.busy.insert(word.mid(5));
            } else if (word.startsWith(QLatin1String("forget:"))) {
                look.forget << word.mid(7);
            } else {
                look.present << word.section(QLatin1Char('='), 0, 0);
                look.identities.insert(look.present.last(), word.section(QLatin1Char('='), 1));
            }
        }
        return look;
    };
    PortWatch watch;
    const Look first = parse(start);
    // The identities have to go in with the starting ports: they are what the first look is
    // compared with.
    watch.reset(first.present, first.identities);
    for (const QString &port : first.forget)
        watch.forget(port);
    for (int i = 0; i < looks.size(); ++i) {
        const Look look = parse(looks.at(i));
        const PortWatch::Changes changes = watch.update(look.present, look.busy, look.identities);
        // Arrivals are written before departures, whatever the order inside the watch, so a replug
        // reads "+a -a". A look without changes gives the empty string.
        QStringList report;
        for (const QString &port : changes.appeared)
            report << QLatin1Char('+') + port;
        for (const QString &port : changes.gone)
            report << QLatin1Char('-') + port;
        QCOMPARE(report.join(QLatin1Char(' ')), reports.at(i));
    }
}

// A case can be reached through a link whose name stays the same while the node behind it changes.
// The identity has to follow the node, or a quick replug under the same link name would go
// unnoticed.
void TestStationView::port_identity_follows_the_link()
{
    const QString one = work->file_path(QStringLiteral("nodes/one"));
    const QString two = work->file_path(QStringLiteral("nodes/two"));
    const QString link = work->file_path(QStringLiteral("nodes/link"));
    QVERIFY(QDir().mkpath(work->file_path(QStringLiteral("nodes"))));
    for (const QString &path : {one, two}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(one, link));
    // The result is looked up under the name that was asked for, the link, and not under the node
    // it leads to.
    const QString before = PortWatch::identities({link}).value(link);
    QVERIFY(!before.isEmpty());
    // Asked twice with nothing changed, the answer has to be the same: the watch takes a changed
    // identity for a replug, so an unsteady one would report the port again and again.
    QCOMPARE(PortWatch::identities({link}).value(link), before);
    // The same name leads to another node: another device.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(two, link));
    QVERIFY(PortWatch::identities({link}).value(link) != before);
}

void TestStationView::version_text_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray::fromHex("01000002") << "v1.0.0.2";
    QTest::newRow("hex, no leading zeros") << QByteArray::fromHex("0201001f") << "v2.1.0.1f";
    QTest::newRow("high bytes") << QByteArray::fromHex("ff0a0010") << "vff.a.0.10";
}

void TestStationView::version_text()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, text);
    QCOMPARE(unit_version_text(raw), text);
}

void TestStationView::page_switch_leaves_the_first_page_alone()
{
    open_window({});
    auto *button = child<QPushButton>("btn_show_station");
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), QStringLiteral("多机烧录"));
    // In the free space of the title bar, clear of the spot the hidden entry uses.
    QCOMPARE(button->parentWidget(), child<QWidget>("lb_background"));
    // childAt gives the topmost widget at a point, so this shows that nothing lies over the middle
    // of the button and a click there reaches it.
    QCOMPARE(window->childAt(button->geometry().center()), button);
    QCOMPARE(window->childAt(500, 60), child<QWidget>("lb_background"));
    QVERIFY(!button->geometry().intersects(child<QWidget>("btn_direct_burn")->geometry()));
    QVERIFY(!button->geometry().intersects(child<QWidget>("label_3")->geometry()));

    show_station();
    QVERIFY(child<QWidget>("StationView")->isVisible());
    // Laid out, the page's controls show their whole texts.
    const QList<QPair<const char *, QString>> texts = {
        {"btn_station_back", "返回"}, {"btn_station_refresh", "刷新"}, {"btn_station_burn_all", "全部烧录"},
        {"btn_station_stop", "停止"}, {"btn_station_choose_config", "选择配置"}, {"cb_station_auto", "自动烧录"}};
    // A control narrower than its size hint would cut its text. The widths mean something because
    // the station page has been shown by now and its layout has run.
    for (const auto &text : texts) {
        auto *control = child<QAbstractButton>(text.first);
        QCOMPARE(control->text(), text.second);
        QVERIFY2(control->width() >= control->sizeHint().width(), text.first);
    }
    QVERIFY(!child<QWidget>("btn_refresh_device")->isVisible());
    QVERIFY(!button->isVisible());
    // Entering the page puts the focus on Back, and leaving it puts the focus on the button that
    // opened it, so the keyboard alone is enough to go there and back.
    QCOMPARE(window->focusWidget(), child<QWidget>("btn_station_back"));
    // The page fits in the window.
    auto *view = child<QWidget>("StationView");
    // The view's own rectangle is relative to its parent. Mapped to the window it can be compared
    // with the window's edges, and on failure the message gives its position and size.
    const QRect in_window(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    QVERIFY2(window->rect().contains(in_window), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                 .arg(in_window.x()).arg(in_window.y())
                                                                 .arg(in_window.width()).arg(in_window.height())));

    QTest::mouseClick(child<QPushButton>("btn_station_back"), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    QVERIFY(button->isVisible());
    QCOMPARE(window->focusWidget(), button);
    QVERIFY(child<QWidget>("btn_refresh_device")->isVisible());
    QVERIFY(log->contains(QStringLiteral("show the station page")));
}

void TestStationView::refresh_lists_one_row_per_case()
{
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--serial", "7K30A20201210001", "--device", "--model", "7K30B", "--serial",
                        "7K30B20201210009", "--flash-version", "V2.0.1.0", "--tx1-ver", "2.1.0.31", "--rx-ver",
                        "1.0.10.3", "--box-ver", "1.0.0.7"}),
             qPrintable(sim.output()));
    const QStringList paths = sim.device_paths();
    open_window(paths);
    show_station();
    station_refresh(2);

    // One text for each model column, in column order, hidden ones included. A column added to
    // StationModel needs an entry at the same place here, and the size check below stops the test
    // until it has one.
    const QStringList expected[2] = {
        {paths.at(0), "7K30A", "7K30A20201210001", "V1.0.0.3", "v1.0.0.2", "v1.0.0.2", "v1.0.0.2", "v1.0.0.2",
         "等待", "0", "", "", "", "TX1 v1.0.0.2  TX2 v1.0.0.2\nRX v1.0.0.2  BOX v1.0.0.2"},
        {paths.at(1), "7K30B", "7K30B20201210009", "V2.0.1.0", "v2.1.0.1f", "v1.0.0.2", "v1.0.a.3", "v1.0.0.7",
         "等待", "0", "", "", "", "TX1 v2.1.0.1f  TX2 v1.0.0.2\nRX v1.0.a.3  BOX v1.0.0.7"},
    };
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(expected[row].size(), int(StationModel::column_count));
        for (int column = 0; column < StationModel::column_count; ++column)
            QCOMPARE(cell(row, column), expected[row].at(column));
    }
    QCOMPARE(rows()->headerData(StationModel::state_column, Qt::Horizontal).toString(), QStringLiteral("状态"));
    QCOMPARE(child<QLabel>("lb_station_status")->text(), QStringLiteral("刷新完成，共 2 个收纳盒"));
    // Discovery leaves no port open behind.
    for (const QString &path : paths)
        QVERIFY2(port_is_free(path), qPrintable(path));
}

void TestStationView::columns_resizable_and_remembered()
{
    // A case behind a long link: its port is cut in the middle, not the result.
    const QString link = work->file_path(QStringLiteral("links/") + QString(60, QLatin1Char('l'))
                                         + QStringLiteral("-usb-7K30A-case-a"));
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--link", link}), qPrintable(sim.output()));
    open_window(sim.device_paths());
    show_station();
    station_refresh(1);
    auto *table = child<QTableView>("tv_station_cases");
    QHeaderView *header = table->horizontalHeader();
    // The model keeps the whole link even though the column is narrower than the text. The
    // shortening is done in the view, and the tooltip gives the full name.
    QCOMPARE(cell(0, StationModel::port_column), link);
    QVERIFY(table->columnWidth(StationModel::port_column)
            < table->fontMetrics().horizontalAdvance(link));
    QCOMPARE(rows()->index(0, StationModel::port_column).data(Qt::ToolTipRole).toString(), link);
    // The result takes what the others leave, and comes right after the
    // state and the progress.
    QCOMPARE(header->sectionResizeMode(StationModel::message_column), QHeaderView::Interactive);
    // Visual indexes are places on the screen, which need not follow the column numbers of the
    // model, so this checks what the user sees and not the enum.
    QCOMPARE(header->visualIndex(StationModel::message_column),
             header->visualIndex(StationModel::progress_column) + 1);
    // Interactive sections are not stretched by Qt, so the page has to share out the width itself.
    // The visible columns together have to reach at least the width of the viewport, with no empty
    // strip at the right.
    int all = 0;
    for (int column = 0; column < StationModel::column_count; ++column) {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
        if (!table->isColumnHidden(column))
            all += table->columnWidth(column);
    }
    QVERIFY(all >= table->viewport()->width());

    // A width the user gives is kept in the settings and comes back.
    header->resizeSection(StationModel::serial_column, 231);
    // Polled, since the width need not be stored by the time resizeSection returns. The list that
    // is stored covers the model's columns one for one, hidden ones too.
    QTRY_COMPARE(configs->get_station_column_widths().value(StationModel::serial_column), 231);
    QCOMPARE(configs->get_station_column_widths().size(), int(StationModel::column_count));
    // Reopened by hand and not through open_window, which would write the settings itself. The new
    // Configs reads what the first window left on disk, and the old window has to be gone before
    // the Configs it points to is replaced.
    window.reset();
    configs = std::make_unique<Configs>(Configs::default_path(), nullptr);
    window = std::make_unique<MainWindowWidget>(configs.get(), nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    show_station();
    station_refresh(1);
    QCOMPARE(child<QTableView>("tv_station_cases")->columnWidth(StationModel::serial_column), 231);
}

void TestStationView::burn_all_data()
{
    // The box-sim command line. The map given to cases adds options to single devices by index:
    // {2, ...} touches the third case, which is why the third state of that row is the failed one
    // and 2 is missing from burned.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");   // the rows' states at the end
    QTest::addColumn<QList<int>>("burned");      // devices that get a valid package
    // The pty behind device 0's link is listed too: a second name of that case.
    QTest::addColumn<bool>("second_name");
    QTest::addColumn<QString>("reason");         // what a failed row says, whole, without hovering

    const QString ok = QStringLiteral("成功");
    const QString failed = QStringLiteral("失败");
    QTest::newRow("four cases") << cases(4) << QStringList{ok, ok, ok, ok} << QList<int>{0, 1, 2, 3} << false
                                << QString();
    // The case stays attached: it is not said to be gone.
    QTest::newRow("one never acknowledges packet 2")
        << cases(4, {{2, {"--drop-ack-always", "2"}}}) << QStringList{ok, ok, failed, ok} << QList<int>{0, 1, 3}
        << false << QStringLiteral("收纳盒未确认数据包");
    QTest::newRow("one pulled out mid-burn")
        << cases(4, {{1, {"--hangup-after", "3"}}}) << QStringList{ok, failed, ok, ok} << QList<int>{0, 2, 3}
        << false << QStringLiteral("串口已断开，设备可能已拔出");
    // Device 0 is reached by its link and by its pty: one row, one burn.
    QTest::newRow("two ports of one case")
        << cases(4, {{0, {"--link", work->file_path(QStringLiteral("links/two-names"))}}})
        << QStringList{ok, ok, ok, ok} << QList<int>{0, 1, 2, 3} << true << QString();
}

// Burns a whole station at once and compares four accounts of it: the rows and counters of the
// page, what box-sim received, the log, and the history database. The same code serves the failing
// rows, so each check is made from expected, burned and reason.
void TestStationView::burn_all()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, burned);
    QFETCH(bool, second_name);
    QFETCH(QString, reason);

    BoxSim sim;
    QVERIFY2(sim.start(args), qPrintable(sim.output()));
    // With the second name, paths holds five entries for four cases, while expected still has
    // four. The loops over paths below then ask about a device 4 that box-sim does not have: it
    // has no verdict, and burned does not name it.
    QStringList paths = sim.device_paths();
    if (second_name)
        paths << QFileInfo(paths.first()).canonicalFilePath();
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    HistoryStore history(backend.settings(), backend.journal_folder(), nullptr);
    open_window(paths, &history);
    choose_bundle();
    show_station();
    station_refresh(expected.size());

    // Every row starts burning at once, before the first one ends.
    int most_burning = 0;
    // Keeps the highest number of rows seen burning at one moment. Equal to the number of rows
    // later on, it proves that the burns ran side by side; one after another would give 1.
    connect(rows(), &QAbstractItemModel::dataChanged, this, [&]() {
        most_burning = qMax(most_burning, states().count(QStringLiteral("烧录中")));
    });
    ModalWatch watch;
    QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
    // Checked right after the click, without waiting: the run has to lock refresh and burn all
    // before the click returns, so that a second click cannot start another run.
    QVERIFY(!child<QPushButton>("btn_station_refresh")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_station_burn_all")->isEnabled());
    QVERIFY(child<QPushButton>("btn_station_stop")->isEnabled());
    // Not on Stop, where a stray Space would end every burn.
    QCOMPARE(window->focusWidget(), child<QWidget>("tv_station_cases"));
    // The refresh button is enabled again when the run as a whole is over, failed rows included,
    // so this one condition serves every data row.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("btn_station_refresh")->isEnabled(), 60000);
    // The slot writes to the local most_burning, but its receiver is the test object, which
    // outlives this function. The connection has to go before the local does.
    disconnect(rows(), nullptr, this, nullptr);

    QCOMPARE(states(), expected);
    QCOMPARE(most_burning, expected.size());
    QCOMPARE(watch.seen.size(), 0);   // a station never stops for a message
    // expected holds successes and failures and nothing else, so the rest are successes: of four
    // rows with one failure the labels have to say 3 and 1.
    const int failures = expected.count(QStringLiteral("失败"));
    QCOMPARE(child<QLabel>("lb_station_succeeded")->text(), QStringLiteral("成功：%1").arg(expected.size() - failures));
    QCOMPARE(child<QLabel>("lb_station_failed")->text(), QStringLiteral("失败：%1").arg(failures));
    QCOMPARE(child<QLabel>("lb_station_running")->text(), QStringLiteral("烧录中：0"));
    QCOMPARE(child<QLabel>("lb_station_status")->text(),
             QStringLiteral("烧录结束：成功 %1，失败 %2，已取消 0").arg(expected.size() - failures).arg(failures));

    for (int row = 0; row < expected.size(); ++row) {
        const QModelIndex message = rows()->index(row, StationModel::message_column);
        QVERIFY(!cell(row, StationModel::seconds_column).isEmpty());
        if (expected.at(row) == QStringLiteral("成功")) {
            QCOMPARE(message.data().toString(), QStringLiteral("烧录成功"));
            QCOMPARE(cell(row, StationModel::progress_column), QStringLiteral("1000"));
        } else {
            QCOMPARE(message.data().toString(), reason);
            // Readable at a glance: the result column shows it whole, on the
            // lines its row has room for.
            auto *table = child<QTableView>("tv_station_cases");
            // Whole lines that fit in the row's height: a row 40 pixels high with a line spacing
            // of 17 has room for 2. In a column 158 wide the reason may then be up to 2 * 150 - 8
            // = 292 pixels long.
            const int lines = table->rowHeight(row) / table->fontMetrics().lineSpacing();
            QVERIFY(lines >= 1);
            QVERIFY2(table->fontMetrics().horizontalAdvance(reason) + 8
                         <= lines * (table->columnWidth(StationModel::message_column) - 8),
                     qPrintable(QString::number(table->columnWidth(StationModel::message_column))));
            // On hover: the code's message too, and the detail, which names
            // the port (as the serial port calls it).
            const QString detail = message.data(Qt::ToolTipRole).toString();
            QVERIFY2(detail.contains(QStringLiteral("烧录失败，等待收纳盒接收超时")), qPrintable(detail));
            // Cuts the folders off the port's path, because the detail names the port without
            // them.
            const QString port = QFileInfo(cell(row, StationModel::port_column)).fileName();
            QVERIFY2(detail.contains(port), qPrintable(detail));
        }
    }

    // What box-sim received: one valid package per burned case, nothing for the others.
    for (int device = 0; device < paths.size(); ++device) {
        const int valid = sim.count_events(QStringLiteral("%1 verdict ok").arg(device));
        QCOMPARE(valid, burned.contains(device) ? 1 : 0);
    }
    // The image as it lies in the bundle, compared byte for byte with what each burned case put
    // together from its packets.
    const QByteArray package = work->read_file(QStringLiteral("bundle/7K30A_v1.0.0.3.img"));
    QVERIFY(!package.isEmpty());
    for (int device : burned)
        QCOMPARE(sim.received_file(QStringLiteral("7K30A_v1.0.0.3.img"), device), package);
    QCOMPARE(sim.violations(), 0);
    // As many starts as rows: no case was burned twice, not even the one listed under two names.
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), expected.size());
    // One package for the whole run: its logo item was packed once.
    QCOMPARE(log->count_containing(QStringLiteral("logo front crc =")), 1);
    // No job holds a port any more. A pulled-out case has none: its pty
    // number is free, and a test running beside this one may hold it now.
    for (int device = 0; device < paths.size(); ++device)
        if (sim.count_events(QStringLiteral("%1 hangup").arg(device)) == 0)
            QVERIFY2(port_is_free(paths.at(device)), qPrintable(paths.at(device)));

    // One history row per burn, finished with its result.
    QVERIFY(history.flush(QDeadlineTimer(60000), 60000).empty());
    const QList<QVariantMap> records = backend.rows();
    QCOMPARE(records.size(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        const QString serial = cell(row, StationModel::serial_column);
        // Records are matched by serial number, since their order need not be that of the rows.
        // This relies on the simulated cases having different serial numbers, as cases gives them.
        const auto record = std::find_if(records.begin(), records.end(), [&](const QVariantMap &r) {
            return r.value("serial").toString() == serial;
        });
        QVERIFY2(record != records.end(), qPrintable(serial));
        QCOMPARE(record->value("port").toString(), cell(row, StationModel::port_column));
        QVERIFY(!record->value("result").isNull());
        // A stored result of 0 means success and other values mean failure. It has to be present
        // in any case: a burn that had begun but was not finished in the history would leave it
        // null.
        QCOMPARE(record->value("result").toInt() == 0, expected.at(row) == QStringLiteral("成功"));
        // The history keeps the code's message; a failed row shows its reason instead.
        const QString shown = cell(row, StationModel::message_column);
        if (expected.at(row) == QStringLiteral("成功"))
            QCOMPARE(record->value("message").toString(), shown);
        else
            QCOMPARE(record->value("message").toString(),
                     rows()->index(row, StationModel::message_column)
                         .data(Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 1, 1));
    }
}

void TestStationView::stop_cancels_every_burn()
{
    // Slow acknowledgements: the burns are still going when Stop is pressed.
    BoxSim sim;
    // The delay stands before the first device and so applies to the four of them. With eight
    // packets at 300 ms a burn takes at least 2.4 s, which leaves time to press Stop in the
    // middle.
    QVERIFY2(sim.start(QStringList{"--ack-delay-ms", "300"} + cases(4)), qPrintable(sim.output()));
    const QStringList paths = sim.device_paths();
    open_window(paths);
    choose_bundle();
    show_station();
    station_refresh(4);

    QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
    // Every case has had a data packet.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            // The lambda is called on the spot inside the macro's condition, so it runs again at
            // every poll. It becomes true once the slowest case has had its first packet.
            for (int device = 0; device < 4; ++device)
                if (sim.count_events(QStringLiteral("%1 rx cmd=a3").arg(device)) == 0)
                    return false;
            return true;
        }(),
        20000);
    // Makes sure that Stop meets four running burns. If one had ended already, the count of
    // cancelled rows below would say nothing about stopping.
    QCOMPARE(states(), QStringList(QVector<QString>(4, QStringLiteral("烧录中")).toList()));

    QTest::mouseClick(child<QPushButton>("btn_station_stop"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(all_states_are(QStringLiteral("已取消"), 4), 10000);
    for (int row = 0; row < 4; ++row)
        QCOMPARE(cell(row, StationModel::message_column), QStringLiteral("烧录已取消"));
    QCOMPARE(child<QLabel>("lb_station_running")->text(), QStringLiteral("烧录中：0"));
    QVERIFY(child<QPushButton>("btn_station_burn_all")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_station_stop")->isEnabled());

    // box-sim saw each transfer stop: no package completed, and the port was
    // closed with nothing received after it.
    for (int device = 0; device < 4; ++device) {
        // Polled for each device, because box-sim's account of the close may arrive after the page
        // shows the row as cancelled. The last close with no users left has to come after the last
        // thing received.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                const QStringList lines = device_events(sim, device);
                return last_index_containing(lines, QStringLiteral(" port-close users=0"))
                       > last_index_containing(lines, QStringLiteral(" rx "));
            }(),
            5000);
        // The package takes eight packets, so fewer than eight data packets show that the transfer
        // was cut short and had not simply finished.
        QVERIFY(sim.count_events(QStringLiteral("%1 rx cmd=a3").arg(device)) < 8);
        QVERIFY2(port_is_free(paths.at(device)), qPrintable(paths.at(device)));
    }
    // Without a device number and without "ok", this counts any verdict of any case, good or bad.
    QCOMPARE(sim.count_events(QStringLiteral(" verdict")), 0);
    QCOMPARE(sim.violations(), 0);
}

void TestStationView::needs_a_configuration_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("message");
    QTest::newRow("burn all") << "btn_station_burn_all"
                              << "请先选择升级配置（解压的升级包中的7K30A_upg.ini），再全部烧录";
    QTest::newRow("automatic mode") << "cb_station_auto"
                                    << "自动烧录需要升级配置，请先选择解压的升级包中的7K30A_upg.ini";
}

// Both ways to start burning have to refuse without a configuration, each with its own message,
// and leave the page and the case as they were.
void TestStationView::needs_a_configuration()
{
    QFETCH(QString, control);
    QFETCH(QString, message);

    BoxSim sim;
    QVERIFY2(sim.start(cases(1)), qPrintable(sim.output()));
    open_window(sim.device_paths());
    show_station();
    station_refresh(1);

    ModalWatch watch;
    // The answer is arranged before the click, because the message is modal: the click returns
    // after it has been closed.
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(window->findChild<QWidget *>(control), Qt::LeftButton);
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).class_name, QStringLiteral("Toast"));
    QCOMPARE(watch.seen.at(0).text, message);
    QVERIFY(!child<QCheckBox>("cb_station_auto")->isChecked());
    QCOMPARE(states(), QStringList{QStringLiteral("等待")});
    // A request a1 belongs to a burn and not to the search for cases, so a count of zero shows
    // that nothing was begun behind the message.
    QCOMPARE(sim.count_events(QStringLiteral(" rx cmd=a1")), 0);
}

void TestStationView::configuration_chosen_from_the_station_page()
{
    open_window({});
    show_station();
    QCOMPARE(child<QLabel>("lb_station_config")->text(), QStringLiteral("未选择"));

    // The window's own choice, with its rules: the right name is taken.
    ModalWatch watch;
    watch.answer_next(ModalWatch::choose_file(bundle_ini));
    QTest::mouseClick(child<QPushButton>("btn_station_choose_config"), Qt::LeftButton);
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).class_name, QStringLiteral("QFileDialog"));
    // Both pages show the same choice: the station page has none of its own, and a file picked
    // here also lands in the field of the first page.
    QCOMPARE(child<QLabel>("lb_station_config")->text(), bundle_ini);
    QCOMPARE(child<QLineEdit>("le_show_dir_select")->text(), bundle_ini);
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
}

void TestStationView::automatic_mode_burns_each_plug_in()
{
    // The name is fixed before any case is there. That lets the settings list the port while it
    // does not exist yet, which is how a plug-in can be watched from the start.
    const QString link = work->file_path(QStringLiteral("links/case0"));
    // Without a restart window: plugged in again right after its burn, it is new.
    restart_window_s = 0;
    start_automatic_mode({link});
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());
    QVERIFY(!child<QPushButton>("btn_station_refresh")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_station_burn_all")->isEnabled());

    // Plugged in after the mode is on, left in well past its burn, pulled out
    // and plugged in again.
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--link", link, "--plug-after-ms", "300", "--unplug-after-ms", "6000",
                        "--plug-after-ms", "7500"}),
             qPrintable(sim.output()));
    QCOMPARE(sim.device_paths(), QStringList{link});

    // The case is in at 0.3 s, out at 6 s and back at 7.5 s. Waiting for the first verdict, the
    // unplug and the second verdict in turn keeps the test in step with box-sim without fixed
    // pauses.
    QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict ok"), 1, 15000));
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList{QStringLiteral("成功")}, 10000);
    QVERIFY(sim.wait_for_event(QStringLiteral("0 unplug"), 1, 15000));
    QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict ok"), 2, 20000));
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList{QStringLiteral("成功")}, 10000);

    // One burn per plug-in: nothing while it stayed in.
    const QStringList lines = device_events(sim, 0);
    // Splits the events at the pull. A burn shows as one " announce ", so one before and one after
    // means one burn for each time the case was plugged in.
    const int unplugged = last_index_containing(lines, QStringLiteral(" unplug "));
    QCOMPARE(lines.mid(0, unplugged).filter(QStringLiteral(" announce ")).size(), 1);
    QCOMPARE(lines.mid(unplugged).filter(QStringLiteral(" announce ")).size(), 1);
    // The case that came back took over its old row, which is found by its port.
    QCOMPARE(rows()->rowCount(), 1);
    QCOMPARE(cell(0, StationModel::port_column), link);
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 2);
    QCOMPARE(sim.violations(), 0);

    // Switched off: the watch stops, nothing runs.
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(!child<QCheckBox>("cb_station_auto")->isChecked());
    QVERIFY(!window->has_running_job());
    QVERIFY(child<QPushButton>("btn_station_refresh")->isEnabled());
}

void TestStationView::automatic_mode_leaves_a_current_case_alone()
{
    const QString current = work->file_path(QStringLiteral("links/current"));
    const QString behind = work->file_path(QStringLiteral("links/behind"));
    // Done by hand instead of through start_automatic_mode, because the option to skip current
    // cases has to be ticked before the mode is switched on.
    open_window({current, behind});
    choose_bundle();
    show_station();
    auto *skip = child<QCheckBox>("cb_station_skip_current");
    QVERIFY(skip);
    QVERIFY(!skip->isChecked()); // off unless the settings say otherwise
    QTest::mouseClick(skip, Qt::LeftButton);
    QVERIFY(skip->isChecked());
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());

    // The first carries the test bundle's versions, the second an older RX.
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--link", current, "--plug-after-ms", "300", "--rx-ver", "1.0.0.4",
                        "--device", "--link", behind, "--plug-after-ms", "300"}),
             qPrintable(sim.output()));
    QVERIFY(sim.wait_for_event(QStringLiteral("1 verdict ok"), 1, 20000));
    QTRY_COMPARE_WITH_TIMEOUT(rows()->rowCount(), 2, 10000);
    // The rows stand in the order in which the cases answered, so they are found by port. -1 means
    // that the port has no row.
    auto row_on = [this](const QString &port) {
        for (int row = 0; row < rows()->rowCount(); ++row)
            if (cell(row, StationModel::port_column) == port)
                return row;
        return -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(cell(row_on(behind), StationModel::state_column),
                              QStringLiteral("成功"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(row_on(current), StationModel::state_column),
                              QStringLiteral("已是最新"), 10000);
    QCOMPARE(cell(row_on(current), StationModel::message_column),
             QStringLiteral("已是最新版本，未烧录"));
    // A case that is up to date has a counter of its own and is counted neither as a success nor
    // as a failure: two cases here, one current and one burned.
    QCOMPARE(child<QLabel>("lb_station_current")->text(), QStringLiteral("已是最新：1"));
    QCOMPARE(child<QLabel>("lb_station_succeeded")->text(), QStringLiteral("成功：1"));
    QCOMPARE(child<QLabel>("lb_station_failed")->text(), QStringLiteral("失败：0"));
    // Asked for its versions, then left alone.
    const QStringList lines = device_events(sim, 0);
    // The request a5 reads the versions and has to be there, or the page could not know that the
    // case is current. None of a1, a2 and a3, which a burn sends, may follow.
    QVERIFY(!lines.filter(QStringLiteral(" rx cmd=a5")).isEmpty());
    for (const char *cmd : {" rx cmd=a1", " rx cmd=a2", " rx cmd=a3"})
        QCOMPARE(lines.filter(QLatin1String(cmd)).size(), 0);
    QCOMPARE(sim.violations(), 0);
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(!window->has_running_job());

    // Remembered in the settings, for the next start.
    window.reset();
    // A new Configs reads the file again, so this tests what was written and not what the old
    // object still had in memory.
    configs = std::make_unique<Configs>(Configs::default_path(), nullptr);
    QVERIFY(configs->get_station_skip_current());
    window = std::make_unique<MainWindowWidget>(configs.get(), nullptr);
    QVERIFY(child<QCheckBox>("cb_station_skip_current")->isChecked());
}

void TestStationView::automatic_mode_burns_a_restarting_case_once_data()
{
    // verify and skip_current are the options ticked before the mode is switched on. message and
    // verified are the texts the single row has to end with.
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("skip_current");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("verified");

    QTest::newRow("verification off") << false << false << "烧录成功" << "";
    QTest::newRow("verification on") << true << false << "烧录成功，已验证" << "已验证";
    // Back with the bundle's versions: still the burn's row, never "up to date".
    QTest::newRow("skip-current on") << false << true << "烧录成功" << "";
}

void TestStationView::automatic_mode_burns_a_restarting_case_once()
{
    QFETCH(bool, verify);
    QFETCH(bool, skip_current);
    QFETCH(QString, message);
    QFETCH(QString, verified);

    // The default restart window; the case applies its package and comes
    // back on its link, on a new pty, with the bundle's versions.
    const QString link = work->file_path(QStringLiteral("links/restarts-")
                                         + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    // Opened by hand so that the options can be set before the switch. With verification the case
    // has 20 s to come back, far more than the 1.5 s of its restart.
    open_window({link});
    choose_bundle();
    show_station();
    if (verify) {
        child<QSpinBox>("sb_station_verify_s")->setValue(20);
        QTest::mouseClick(child<QCheckBox>("cb_station_verify"), Qt::LeftButton);
        QVERIFY(child<QCheckBox>("cb_station_verify")->isChecked());
    }
    if (skip_current) {
        QTest::mouseClick(child<QCheckBox>("cb_station_skip_current"), Qt::LeftButton);
        QVERIFY(child<QCheckBox>("cb_station_skip_current")->isChecked());
    }
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());

    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--link", link, "--plug-after-ms", "300", "--apply-ms", "200",
                        "--reboot-ms", "1500", "--versions-after", "1.0.0.2,1.0.0.2,1.0.0.4,1.0.0.2"}),
             qPrintable(sim.output()));
    // The reboot event alone is too early for the counts below: the station may still have to look
    // at the returned case. Its log line, awaited next, says that the decision has been made.
    QVERIFY(sim.wait_for_event(QStringLiteral("0 reboot "), 1, 30000));
    // The station saw it back and took it for the same plug-in.
    QTRY_COMPARE_WITH_TIMEOUT(log->count_containing(QStringLiteral("from its restart after the burn")), 1,
                              30000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->has_running_job(), 30000);

    // The row keeps the result of its burn. If the return had been taken for a new plug-in, there
    // would be a second announce and a second start, or with skip-current a row that says up to
    // date.
    QCOMPARE(states(), QStringList{QStringLiteral("成功")});
    QCOMPARE(cell(0, StationModel::message_column), message);
    QCOMPARE(cell(0, StationModel::verified_column), verified);
    QCOMPARE(child<QLabel>("lb_station_succeeded")->text(), QStringLiteral("成功：1"));
    QCOMPARE(child<QLabel>("lb_station_current")->text(), QStringLiteral("已是最新：0"));
    QCOMPARE(child<QLabel>("lb_station_failed")->text(), QStringLiteral("失败：0"));
    // One burn: one package, one job.
    QCOMPARE(sim.count_events(QStringLiteral("0 announce ")), 1);
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 1);
    QCOMPARE(rows()->rowCount(), 1);
    QCOMPARE(sim.violations(), 0);
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(!window->has_running_job());
}

void TestStationView::automatic_mode_burns_a_case_back_after_the_window()
{
    // A window of 1 s, and a case that takes 6 s to come back: a new plug-in.
    restart_window_s = 1;
    const QString link = work->file_path(QStringLiteral("links/slow-restart"));
    start_automatic_mode({link});
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());
    BoxSim sim;
    QVERIFY2(sim.start({"--device", "--link", link, "--plug-after-ms", "300", "--apply-ms", "200",
                        "--reboot-ms", "6000"}),
             qPrintable(sim.output()));
    // A second good package is the proof here: with 6 s away against a window of 1 s the return
    // counts as a new plug-in, so the case is burned again, and the log must not speak of a
    // restart.
    QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict ok"), 2, 60000));
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList{QStringLiteral("成功")}, 15000);
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 2);
    QCOMPARE(log->count_containing(QStringLiteral("from its restart after the burn")), 0);
    QCOMPARE(rows()->rowCount(), 1);
    QCOMPARE(sim.violations(), 0);
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(!window->has_running_job());
}

void TestStationView::automatic_mode_burns_a_restarting_case_beside_its_twin_once()
{
    // Two cases with one serial number plugged in side by side: each is
    // burned. Case 0 applies its package and comes back on its own link
    // while case 1 stays attached; that is the same plug-in.
    const QString link = work->file_path(QStringLiteral("links/twin-restarts"));
    const QString twin = work->file_path(QStringLiteral("links/twin-stays"));
    // Both links are watched before either case exists, so both cases count as plugged in under
    // automatic mode.
    start_automatic_mode({link, twin});
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());
    BoxSim sim;
    // Options after a --device belong to that case: the first one applies its package and
    // restarts, while the second has none of these options and stays attached under the same
    // serial number.
    QVERIFY2(sim.start({"--device", "--serial", "7K30A20201210077", "--link", link, "--plug-after-ms", "300",
                        "--apply-ms", "200", "--reboot-ms", "1500", "--device", "--serial",
                        "7K30A20201210077", "--link", twin, "--plug-after-ms", "300"}),
             qPrintable(sim.output()));
    QVERIFY(sim.wait_for_event(QStringLiteral("0 reboot "), 1, 60000));
    // The station's decision on the case back: the same plug-in, not a new one.
    QTRY_COMPARE_WITH_TIMEOUT(log->count_containing(QStringLiteral("from its restart after the burn")), 1,
                              30000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->has_running_job(), 30000);
    // Two starts and one announce for each device: the second start belongs to the twin, not to
    // the case that came back. Told apart by serial number alone, the two could be mistaken for
    // each other.
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 2);
    QCOMPARE(sim.count_events(QStringLiteral("0 announce ")), 1);
    QCOMPARE(sim.count_events(QStringLiteral("1 announce ")), 1);
    QCOMPARE(log->count_containing(QStringLiteral("not burned automatically")), 0);
    // Both listed, both marked, both burned once.
    QCOMPARE(rows()->rowCount(), 2);
    QCOMPARE(states(), (QStringList{QStringLiteral("成功"), QStringLiteral("成功")}));
    for (int row = 0; row < 2; ++row)
        QCOMPARE(cell(row, StationModel::serial_column), QStringLiteral("7K30A20201210077（序列号重复）"));
    QCOMPARE(child<QLabel>("lb_station_succeeded")->text(), QStringLiteral("成功：2"));
    QCOMPARE(sim.violations(), 0);
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    QVERIFY(!window->has_running_job());
}

void TestStationView::duplicate_serial_rows_marked_and_each_burned()
{
    // Two cases with one serial number, and a third with its own.
    BoxSim sim;
    // Device 1 is given the serial number that device 0 has by default, and device 2 keeps its own
    // ending in 3. That makes a pair and one case to compare it with.
    QVERIFY2(sim.start(cases(3, {{1, {"--serial", "7K30A20201210001"}}})), qPrintable(sim.output()));
    open_window(sim.device_paths());
    choose_bundle();
    show_station();
    station_refresh(3);
    QStringList serials;
    for (int row = 0; row < 3; ++row)
        serials << cell(row, StationModel::serial_column);
    // Both rows of the pair carry the mark, not just the later one. It is part of the displayed
    // text, so it is looked for in the cell itself.
    QCOMPARE(serials, QStringList({"7K30A20201210001（序列号重复）", "7K30A20201210001（序列号重复）",
                                   "7K30A20201210003"}));
    QVERIFY(!rows()->index(0, StationModel::serial_column).data(Qt::ToolTipRole).toString().isEmpty());
    // A serial number that occurs once has no tooltip at all, so hovering says something for
    // marked rows alone.
    QVERIFY(rows()->index(2, StationModel::serial_column).data(Qt::ToolTipRole).isNull());

    // Each case is still burned; the marks stay.
    QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("btn_station_refresh")->isEnabled(), 60000);
    QVERIFY(all_states_are(QStringLiteral("成功"), 3));
    for (int device = 0; device < 3; ++device)
        QCOMPARE(sim.count_events(QStringLiteral("%1 verdict ok").arg(device)), 1);
    QCOMPARE(cell(1, StationModel::serial_column), QStringLiteral("7K30A20201210001（序列号重复）"));
    QVERIFY(log->count_containing(QStringLiteral("duplicate serial number")) >= 1);

    // The first page's device details say it too, naming both ports.
    QTest::mouseClick(child<QPushButton>("btn_station_back"), Qt::LeftButton);
    ModalWatch watch;
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(ModalWatch::settle([this]() { return child<QPushButton>("btn_refresh_device")->isEnabled(); }));
    auto *serial = child<QLabel>("lb_show_serial_text");
    QCOMPARE(whole_text(serial), QStringLiteral("7K30A20201210001（序列号重复）"));
    // The tooltip has to name both ports, since the serial number no longer tells the user which
    // of the two cases is meant.
    const QString tip = serial->toolTip();
    QVERIFY2(tip.contains(sim.device_paths().at(0)) && tip.contains(sim.device_paths().at(1)),
             qPrintable(tip));
    QCOMPARE(sim.violations(), 0);
}

void TestStationView::burn_all_verifies_each_case()
{
    QStringList links;
    for (const char *name : {"applies", "keeps", "gone"})
        links << work->file_path(QStringLiteral("links/") + QLatin1String(name));
    // The test bundle's versions: TX v1.0.0.2, RX v1.0.0.4, BOX v1.0.0.2.
    const QStringList reboot{"--apply-ms", "200", "--reboot-ms", "1500"};
    BoxSim sim;
    // Case 0 restarts with the bundle's versions. Case 1 restarts as well but still has its old RX
    // version. Case 2 applies the package and has no restart time, so it does not come back.
    QVERIFY2(sim.start(cases(3, {{0, QStringList{"--link", links[0]} + reboot
                                          + QStringList{"--versions-after", "1.0.0.2,1.0.0.2,1.0.0.4,1.0.0.2"}},
                                 {1, QStringList{"--link", links[1]} + reboot},
                                 {2, {"--link", links[2], "--apply-ms", "200"}}})),
             qPrintable(sim.output()));
    open_window(links);
    choose_bundle();
    show_station();
    auto *verify = child<QCheckBox>("cb_station_verify");
    QVERIFY(verify);
    QVERIFY(!verify->isChecked()); // off unless the settings say otherwise
    // Cases 0 and 1 are back about 1.7 s after their package (200 ms and 1.5 s), well within the
    // 10 s. Case 2 uses up the whole time before its row can say that it was not found.
    child<QSpinBox>("sb_station_verify_s")->setValue(10);
    QTest::mouseClick(verify, Qt::LeftButton);
    QVERIFY(verify->isChecked());
    station_refresh(3);

    QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("btn_station_refresh")->isEnabled(), 120000);
    auto row_on = [this](const QString &port) {
        for (int row = 0; row < rows()->rowCount(); ++row)
            if (cell(row, StationModel::port_column) == port)
                return row;
        return -1;
    };
    // Looked up by link once the run is over, when the rows no longer move. The check that follows
    // stops the test before a -1 is used as a row.
    const int applies = row_on(links[0]), keeps = row_on(links[1]), gone = row_on(links[2]);
    QVERIFY(applies >= 0 && keeps >= 0 && gone >= 0);
    QCOMPARE(cell(applies, StationModel::state_column), QStringLiteral("成功"));
    QCOMPARE(cell(applies, StationModel::message_column), QStringLiteral("烧录成功，已验证"));
    QCOMPARE(cell(applies, StationModel::verified_column), QStringLiteral("已验证"));
    // The row shows the versions the case came back with, not those it had.
    QCOMPARE(cell(applies, StationModel::rx_column), QStringLiteral("v1.0.0.4"));
    QCOMPARE(cell(applies, StationModel::tx1_column), QStringLiteral("v1.0.0.2"));
    QCOMPARE(cell(keeps, StationModel::state_column), QStringLiteral("失败"));
    // The unit that kept its old version is named in the row, and its cell marked.
    QCOMPARE(cell(keeps, StationModel::message_column), QStringLiteral("升级后版本未更新：RX"));
    QCOMPARE(cell(keeps, StationModel::rx_column), QStringLiteral("v1.0.0.2"));
    // Asks the model for the text colour. A cell without one gives a default brush, whose colour
    // is black, so an unmarked cell does not count as red.
    const auto red = [this](int row, int column) {
        return rows()->index(row, column).data(Qt::ForegroundRole).value<QBrush>().color() == QColor(200, 40, 40);
    };
    QVERIFY(red(keeps, StationModel::rx_column));
    QVERIFY(!red(keeps, StationModel::tx1_column));
    QVERIFY(!red(applies, StationModel::rx_column));
    // The mark on the RX version has to show in the combined cell too, because the RX column
    // itself is hidden and nobody would see it there.
    QVERIFY(red(keeps, StationModel::versions_column));
    QCOMPARE(cell(applies, StationModel::versions_column),
             QStringLiteral("TX1 v1.0.0.2  TX2 v1.0.0.2\nRX v1.0.0.4  BOX v1.0.0.2"));
    // The four versions in one cell, so that the columns fit in the window.
    auto *table = child<QTableView>("tv_station_cases");
    QVERIFY(!table->isColumnHidden(StationModel::versions_column));
    // Hidden columns still hold their data, which is how the checks above could read the single
    // versions.
    QVERIFY(table->isColumnHidden(StationModel::rx_column));

    QVERIFY(rows()->index(keeps, StationModel::message_column).data(Qt::ToolTipRole).toString()
                .contains(QStringLiteral("RX 为 v1.0.0.2，应为 v1.0.0.4")));
    QCOMPARE(cell(keeps, StationModel::verified_column), QStringLiteral("版本未更新"));
    QCOMPARE(cell(gone, StationModel::state_column), QStringLiteral("失败"));
    QCOMPARE(cell(gone, StationModel::message_column), QStringLiteral("升级后未找到收纳盒"));
    QCOMPARE(cell(gone, StationModel::verified_column), QStringLiteral("未找到"));
    QCOMPARE(child<QLabel>("lb_station_succeeded")->text(), QStringLiteral("成功：1"));
    // A case that kept its old version and a case that did not come back both count as failed,
    // although both had received a valid package.
    QCOMPARE(child<QLabel>("lb_station_failed")->text(), QStringLiteral("失败：2"));
    QCOMPARE(sim.violations(), 0);

    // Remembered in the settings, for the next start.
    window.reset();
    configs = std::make_unique<Configs>(Configs::default_path(), nullptr);
    QCOMPARE(configs->get_station_verify_after_s(), 10);
    window = std::make_unique<MainWindowWidget>(configs.get(), nullptr);
    QVERIFY(child<QCheckBox>("cb_station_verify")->isChecked());
    QCOMPARE(child<QSpinBox>("sb_station_verify_s")->value(), 10);
}

void TestStationView::automatic_mode_pulled_out_mid_burn()
{
    const QStringList links = {work->file_path(QStringLiteral("links/pulled")),
                               work->file_path(QStringLiteral("links/stays"))};
    start_automatic_mode(links);

    BoxSim sim;
    // The plug-in delay stands before the first device and applies to both cases. The first hangs
    // up during its burn, the second has its own serial number and is left in peace.
    QVERIFY2(sim.start({"--plug-after-ms", "300", "--device", "--link", links.at(0), "--hangup-after", "3",
                        "--device", "--link", links.at(1), "--serial", "7K30A20201210002"}),
             qPrintable(sim.output()));
    // Two rows and no running job together mean that both burns are over: either condition alone
    // could already be true between a probe and a burn.
    QTRY_VERIFY_WITH_TIMEOUT(rows()->rowCount() == 2 && !window->has_running_job(), 20000);

    // Each new port is probed on its own: the rows come in the order the cases answered.
    QMap<QString, QString> state_of;
    for (int row = 0; row < 2; ++row)
        state_of.insert(cell(row, StationModel::port_column), states().value(row));
    QCOMPARE(state_of.value(links.at(0)), QStringLiteral("失败"));
    QCOMPARE(state_of.value(links.at(1)), QStringLiteral("成功"));
    QVERIFY(sim.count_events(QStringLiteral("0 hangup")) == 1);
    QCOMPARE(sim.count_events(QStringLiteral("1 verdict ok")), 1);
    // Nothing else: the mode stays on, no message, no second try.
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 2);
    // The watch notices the missing port on its own schedule, after the burn has failed. Waiting
    // for its log line before counting announces gives a second try time to show itself.
    QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("station: ports gone")), 5000);
    QCOMPARE(sim.count_events(QStringLiteral("0 announce")), 1);
}

void TestStationView::automatic_mode_probes_a_late_case_again()
{
    const QStringList links = {work->file_path(QStringLiteral("links/late")),
                               work->file_path(QStringLiteral("links/silent"))};
    QStringList wrong;
    start_automatic_mode(links, &wrong);

    // Still starting up: the first probe's requests go unanswered. Beside it
    // a port where nothing ever answers.
    BoxSim sim;
    QVERIFY2(sim.start({"--plug-after-ms", "300", "--device", "--link", links.at(0), "--answer-after", "8",
                        "--device", "--link", links.at(1), "--serial", "7K30A20201210002", "--silent"}),
             qPrintable(sim.output()));
    QVERIFY(sim.wait_for_event(QStringLiteral("0 verdict ok"), 1, 30000));
    // Each port has its row: the late case's took over the row that said
    // nothing answered there yet; the silent port's says so still.
    const auto state_on = [this](const QString &port) {
        // Gives an empty string while the port has no row, so a polling comparison goes on waiting
        // until the row is there.
        for (int row = 0; row < rows()->rowCount(); ++row)
            if (cell(row, StationModel::port_column) == port)
                return cell(row, StationModel::state_column);
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(state_on(links.at(0)), QStringLiteral("成功"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(state_on(links.at(1)), QStringLiteral("无应答"), 15000);
    // Its first probe got no answer; a later one found it.
    QVERIFY(log->contains(QStringLiteral("station: no answer on \"%1\"").arg(links.at(0))));
    QVERIFY(log->contains(QStringLiteral("answered on \"%1\" after").arg(links.at(0))));
    // One start for two ports: the failed probes and the silent port do not count as burns, and
    // neither appears in the status line, which speaks of one success and no failure.
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 1);
    QCOMPARE(child<QLabel>("lb_station_status")->text(), QStringLiteral("烧录结束：成功 1，失败 0，已取消 0"));

    // The silent port is asked again and again, never burned.
    QTRY_VERIFY_WITH_TIMEOUT(sim.count_events(QStringLiteral("1 ignore cmd=b1")) > 10, 30000);
    // The silent port has had its probe requests, b1, more than ten times by now, but nothing of a
    // burn.
    QCOMPARE(sim.count_events(QStringLiteral("1 rx cmd=a1")), 0);
    QCOMPARE(rows()->rowCount(), 2);
    QCOMPARE(state_on(links.at(1)), QStringLiteral("无应答"));
    QCOMPARE(sim.violations(), 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));

    // Switched off: the probes end and leave the ports free.
    QTest::mouseClick(child<QCheckBox>("cb_station_auto"), Qt::LeftButton);
    // A probe may be under way when the mode is switched off, so the end of the jobs is awaited
    // here. Only after that can the ports be expected to be free.
    QTRY_VERIFY_WITH_TIMEOUT(!window->has_running_job(), 10000);
    QVERIFY(child<QPushButton>("btn_station_refresh")->isEnabled());
    for (const QString &path : links)
        QVERIFY2(port_is_free(path), qPrintable(path));
}

void TestStationView::automatic_mode_quick_replug_data()
{
    // Added after the common options. In the first row the case is out from 6000 to 6050 ms, after
    // its burn. In the second, eight acknowledgements of 800 ms need 6.4 s, so the pull at 4000 ms
    // cuts the burn.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("burned_before"); // valid packages before the pull
    QTest::addColumn<QString>("end");       // the status line at the end
    QTest::addColumn<int>("window_s");      // station/restart_window_s; -1: the default

    // 50 ms out: the port list looks the same at every look. Without a
    // restart window: plugged in again right after its burn, it is new.
    QTest::newRow("after its burn") << QStringList{"--unplug-after-ms", "6000", "--plug-after-ms", "6050"} << 1
                                    << "烧录结束：成功 1，失败 0，已取消 0" << 0;
    // Eight slow acknowledgements: the pull comes in the middle of the burn.
    // Not just burned, it is a new plug-in within the default window too.
    QTest::newRow("during its burn")
        << QStringList{"--ack-delay-ms", "800", "--unplug-after-ms", "4000", "--plug-after-ms", "4050"} << 0
        << "烧录结束：成功 1，失败 0，已取消 0" << -1;
}

void TestStationView::automatic_mode_quick_replug()
{
    QFETCH(QStringList, args);
    QFETCH(int, burned_before);
    QFETCH(QString, end);
    QFETCH(int, window_s);

    const QString link = work->file_path(QStringLiteral("links/replug"));
    QStringList wrong;
    restart_window_s = window_s;
    start_automatic_mode({link}, &wrong);

    BoxSim sim;
    QVERIFY2(sim.start(QStringList{"--device", "--link", link, "--plug-after-ms", "300"} + args),
             qPrintable(sim.output()));
    // Two plug events: the case has been in, out and in again. What is checked afterwards
    // therefore includes the return.
    QVERIFY(sim.wait_for_event(QStringLiteral("0 plug "), 2, 30000));
    // Burned again after it came back, in its old row.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            // True once the last good verdict is later than the last plug-in, which means that the
            // case was burned after it came back, however the first burn ended.
            const QStringList lines = device_events(sim, 0);
            return last_index_containing(lines, QStringLiteral(" verdict ok"))
                   > last_index_containing(lines, QStringLiteral(" plug "));
        }(),
        60000);
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList{QStringLiteral("成功")}, 15000);
    const QStringList lines = device_events(sim, 0);
    const int unplugged = last_index_containing(lines, QStringLiteral(" unplug "));
    // Guards the split below: the pull has to be in the events, and not as their first line.
    QVERIFY(unplugged > 0);
    // On a loaded machine the first burn may still run when the case is pulled.
    QVERIFY(lines.mid(0, unplugged).filter(QStringLiteral(" verdict ok")).size() <= burned_before);
    QCOMPARE(lines.mid(unplugged).filter(QStringLiteral(" verdict ok")).size(), 1);
    QCOMPARE(rows()->rowCount(), 1);
    QCOMPARE(cell(0, StationModel::port_column), link);
    // One start before the pull, finished or cut off, and one after it. The status line still
    // counts one success in both rows, because the returned case uses its old row and that row
    // counts once.
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 2);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lb_station_status")->text(), end, 10000);
    QCOMPARE(sim.violations(), 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void TestStationView::automatic_mode_run_end_only_when_nothing_burns()
{
    const QStringList links = {work->file_path(QStringLiteral("links/first")),
                               work->file_path(QStringLiteral("links/second"))};
    QStringList wrong;
    start_automatic_mode(links, &wrong);
    QCOMPARE(child<QLabel>("lb_station_status")->text(),
             QStringLiteral("自动烧录中：新插入的收纳盒会自动烧录；失败的收纳盒拔出后再插入会重新烧录"));

    // The second case comes after the first one's burn has ended.
    BoxSim sim;
    // The second case comes at 4 s, when the first is done and its result is still in its row. Its
    // 300 ms acknowledgements stretch the burn to at least 2.4 s, in which an early claim that the
    // run has ended would be caught.
    QVERIFY2(sim.start({"--device", "--link", links.at(0), "--plug-after-ms", "300", "--device", "--link",
                        links.at(1), "--serial", "7K30A20201210002", "--ack-delay-ms", "300", "--plug-after-ms",
                        "4000"}),
             qPrintable(sim.output()));
    QTRY_VERIFY_WITH_TIMEOUT(rows()->rowCount() == 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(states(), QStringList({QStringLiteral("成功"), QStringLiteral("成功")}), 60000);
    // Both burns are in one total although they did not overlap: the status line counts the rows
    // of the page, not the burns since the last pause.
    QCOMPARE(child<QLabel>("lb_station_status")->text(), QStringLiteral("烧录结束：成功 2，失败 0，已取消 0"));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    QCOMPARE(sim.count_events(QStringLiteral("verdict ok")), 2);
}

void TestStationView::automatic_mode_ends_without_a_configuration()
{
    start_automatic_mode({});
    QVERIFY(child<QCheckBox>("cb_station_auto")->isChecked());

    // A wrong file chosen on the first page clears the configuration.
    child<QLineEdit>("le_show_dir_select")->clear();
    // Checked directly after the clear, without waiting: the mode has to go off with the change of
    // the field, before a case plugged in could be burned without a configuration.
    QVERIFY(!child<QCheckBox>("cb_station_auto")->isChecked());
    QCOMPARE(child<QLabel>("lb_station_config")->text(), QStringLiteral("未选择"));
    QCOMPARE(child<QLabel>("lb_station_status")->text(), QStringLiteral("自动烧录已关闭"));
    QVERIFY(child<QPushButton>("btn_station_refresh")->isEnabled());
    QVERIFY(log->contains(QStringLiteral("station automatic mode off")));
}

void TestStationView::first_page_works_while_the_station_burns()
{
    // One case for the first page, attached from the start ...
    BoxSim first;
    QVERIFY2(first.start({"--model", "7K30B", "--serial", "7K30B20201210009"}), qPrintable(first.output()));
    // ... and three slow ones that the station burns as they are plugged in.
    QStringList links;
    for (int i = 0; i < 3; ++i)
        links << work->file_path(QStringLiteral("links/slow%1").arg(i));
    // The first page's case is among the watched ports but was attached before the mode was
    // switched on, so the station leaves it alone. That is why three rows are expected, not four.
    start_automatic_mode(QStringList{first.device_paths().at(0)} + links);

    QStringList args{"--plug-after-ms", "300", "--ack-delay-ms", "400"};
    for (int i = 0; i < 3; ++i)
        args << "--device" << "--link" << links.at(i) << "--serial" << QStringLiteral("7K30A2020121000%1").arg(i + 1);
    BoxSim station_cases;
    QVERIFY2(station_cases.start(args), qPrintable(station_cases.output()));
    QTRY_VERIFY_WITH_TIMEOUT(all_states_are(QStringLiteral("烧录中"), 3), 15000);

    // Back to the first page: refresh and burn there as ever.
    QTest::mouseClick(child<QPushButton>("btn_station_back"), Qt::LeftButton);
    ModalWatch watch;
    // The refresh ends with a message that has to be closed, so the answer is arranged before the
    // click. settle then waits for the button to be enabled again.
    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(ModalWatch::settle([this]() { return child<QPushButton>("btn_refresh_device")->isEnabled(); }));
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("刷新成功，共刷到1个设备"));
    // The station's ports are held by its jobs, so only the free case is listed.
    auto *devices = child<QComboBox>("cb_show_valid_com");
    QCOMPARE(devices->count(), 1);
    QCOMPARE(devices->itemText(0), first.device_paths().at(0) + QStringLiteral(" : 7K30B"));
    QCOMPARE(whole_text(child<QLabel>("lb_show_serial_text")), QStringLiteral("7K30B20201210009"));

    watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    QVERIFY(ModalWatch::settle([this]() { return child<QPushButton>("btn_start_burn")->isEnabled(); }));
    QCOMPARE(watch.seen.size(), 2);
    // The duration depends on the machine, so any number of seconds is accepted. The rest of the
    // message has to match from start to end.
    const QRegularExpression success(QStringLiteral("^烧录成功，耗时 \\d+ 秒, 等待收纳盒升级$"));
    QVERIFY2(success.match(watch.seen.at(1).text).hasMatch(), qPrintable(watch.seen.at(1).text));
    QVERIFY(first.wait_for_event(QStringLiteral("0 verdict ok")));
    // The station burned on meanwhile, undisturbed.
    QVERIFY2(states().contains(QStringLiteral("烧录中")), qPrintable(states().join(' ')));
    // Slow cases (400 ms an acknowledgement) under a sanitizer on a busy machine: a wide bound.
    QTRY_VERIFY2_WITH_TIMEOUT(all_states_are(QStringLiteral("成功"), 3), qPrintable(states().join(' ')),
                              180000);
    // Exactly one good package for each station case: the refresh and the burn on the first page
    // neither broke a burn nor caused a second one.
    for (int device = 0; device < 3; ++device)
        QCOMPARE(station_cases.count_events(QStringLiteral("%1 verdict ok").arg(device)), 1);
    QCOMPARE(station_cases.violations(), 0);
    QCOMPARE(first.violations(), 0);
}

void TestStationView::closing_during_station_burns_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("no: the burns go on") << "否";
    QTest::newRow("yes: they stop and the tool ends") << "是";
}

void TestStationView::closing_during_station_burns()
{
    QFETCH(QString, answer);

    BoxSim sim;
    // At 200 ms for each of eight acknowledgements a burn lasts at least 1.6 s, so the question
    // comes up while both cases are still busy.
    QVERIFY2(sim.start(QStringList{"--ack-delay-ms", "200"} + cases(2)), qPrintable(sim.output()));
    const QStringList paths = sim.device_paths();
    open_window(paths);
    choose_bundle();
    show_station();
    station_refresh(2);
    QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
    // Without a device number this counts the data packets of both cases together. Two of them
    // show that data is flowing, which is enough for the question to be due.
    QTRY_VERIFY_WITH_TIMEOUT(sim.count_events(QStringLiteral("rx cmd=a3")) >= 2, 10000);

    // The list is filled by the exit hook and shared by the tests, so codes left by an earlier
    // close have to go first.
    exit_codes.clear();
    ModalWatch watch;
    QString question;
    // The text is read before the button is pressed, while the message box is still open. Then the
    // press is handed on to ModalWatch's own helper.
    watch.answer_next([&](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            question = box->text();
        ModalWatch::press_button(answer)(w);
    });
    QTest::mouseClick(child<QPushButton>("btn_close_window"), Qt::LeftButton);
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(question, QStringLiteral("正在烧录，确定退出？"));

    // With no, the click must not have recorded an exit, and both burns have to reach their end as
    // if nobody had asked.
    if (answer == QStringLiteral("否")) {
        QVERIFY(exit_codes.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(all_states_are(QStringLiteral("成功"), 2), 20000);
        QCOMPARE(sim.count_events(QStringLiteral("verdict ok")), 2);
    } else {
        // One exit, with code 0. It is compared as a list, so a second exit would be noticed as
        // well.
        QCOMPARE(exit_codes, QList<int>({0}));
        // The workers had ended, and with them the ports, before the exit.
        QVERIFY(!window->has_running_job());
        for (const QString &path : paths)
            QVERIFY2(port_is_free(path), qPrintable(path));
        QCOMPARE(sim.count_events(QStringLiteral("verdict")), 0);
    }
}

void TestStationView::silent_port_has_a_row_never_burned()
{
    BoxSim sim;
    QVERIFY2(sim.start(cases(2, {{1, {"--silent"}}})), qPrintable(sim.output()));
    const QStringList paths = sim.device_paths();
    open_window(paths);
    choose_bundle();
    show_station();
    station_refresh(2);
    QCOMPARE(cell(0, StationModel::port_column), paths.at(0));
    QCOMPARE(cell(0, StationModel::state_column), QStringLiteral("等待"));
    QCOMPARE(cell(1, StationModel::port_column), paths.at(1));
    QCOMPARE(cell(1, StationModel::state_column), QStringLiteral("无应答"));
    QCOMPARE(cell(1, StationModel::serial_column), QString());
    // The progress is empty and not "0": a waiting case starts at 0, while a port without an
    // answer has nothing to burn.
    QCOMPARE(cell(1, StationModel::progress_column), QString());
    QCOMPARE(rows()->index(1, StationModel::state_column).data(Qt::ForegroundRole).value<QBrush>().color(),
             QColor(150, 150, 150));
    // The two kinds of row are counted apart: one case found and one port without an answer, from
    // two rows.
    QCOMPARE(child<QLabel>("lb_station_status")->text(), QStringLiteral("刷新完成，共 1 个收纳盒；1 个端口无应答"));

    // Burn all leaves it alone, and so does burn again.
    QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("btn_station_refresh")->isEnabled(), 60000);
    QCOMPARE(states(), QStringList({QStringLiteral("成功"), QStringLiteral("无应答")}));
    // The button follows the selected row: off for the port that did not answer, on for the case
    // that was burned.
    child<QTableView>("tv_station_cases")->selectRow(1);
    QVERIFY(!child<QPushButton>("btn_station_burn_again")->isEnabled());
    child<QTableView>("tv_station_cases")->selectRow(0);
    QVERIFY(child<QPushButton>("btn_station_burn_again")->isEnabled());
    QCOMPARE(sim.count_events(QStringLiteral("1 rx cmd=a1")), 0);
    QCOMPARE(log->count_containing(QStringLiteral("station burn starts on")), 1);
    QCOMPARE(child<QLabel>("lb_station_failed")->text(), QStringLiteral("失败：0"));
    QCOMPARE(sim.violations(), 0);
}

void TestStationView::burn_again_on_one_row_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("after burn all") << false;
    QTest::newRow("in automatic mode") << true;
}

void TestStationView::burn_again_on_one_row()
{
    QFETCH(bool, automatic);
    // The second case fails its first burn: it drops the acknowledgement of packet 2 once.
    const QStringList links = {work->file_path(QStringLiteral("links/again-a")),
                               work->file_path(QStringLiteral("links/again-b"))};
    QStringList args{"--device", "--link", links.at(0), "--device", "--link", links.at(1), "--serial",
                     "7K30A20201210002", "--drop-ack-always", "2"};
    BoxSim sim;
    // The order differs on purpose. In automatic mode the window comes first, so that the cases
    // are plug-ins; for burn all they are attached before the refresh looks for them.
    if (automatic) {
        start_automatic_mode(links);
        QVERIFY2(sim.start(QStringList{"--plug-after-ms", "300"} + args), qPrintable(sim.output()));
        QTRY_VERIFY_WITH_TIMEOUT(rows()->rowCount() == 2 && !window->has_running_job(), 30000);
    } else {
        QVERIFY2(sim.start(args), qPrintable(sim.output()));
        open_window(links);
        choose_bundle();
        show_station();
        station_refresh(2);
        QTest::mouseClick(child<QPushButton>("btn_station_burn_all"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("btn_station_refresh")->isEnabled(), 60000);
    }
    int failed = -1, good = -1;
    // The conditional picks which of the two variables gets the row number: the row on the second
    // link goes to failed, the other to good. In automatic mode either may come first.
    for (int row = 0; row < 2; ++row)
        (cell(row, StationModel::port_column) == links.at(1) ? failed : good) = row;
    QCOMPARE(cell(failed, StationModel::state_column), QStringLiteral("失败"));
    QCOMPARE(cell(good, StationModel::state_column), QStringLiteral("成功"));
    QCOMPARE(sim.count_events(QStringLiteral("1 announce")), 1);

    // The failed row alone, chosen and burned again: it fails the same way,
    // the good one is not touched.
    auto *again = child<QPushButton>("btn_station_burn_again");
    QVERIFY(!again->isEnabled()); // nothing chosen
    child<QTableView>("tv_station_cases")->selectRow(failed);
    QVERIFY(again->isEnabled());
    QTest::mouseClick(again, Qt::LeftButton);
    // The row already says failed from its first burn, so its state alone would prove nothing. The
    // second announce shows that the new burn has begun, and the wait after it is for the end of
    // that one.
    QVERIFY(sim.wait_for_event(QStringLiteral("1 announce"), 2, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!window->has_running_job()
                                 && cell(failed, StationModel::state_column) == QStringLiteral("失败"),
                             60000);
    QCOMPARE(sim.count_events(QStringLiteral("0 announce")), 1);
    QCOMPARE(cell(good, StationModel::state_column), QStringLiteral("成功"));
    QCOMPARE(log->count_containing(QStringLiteral("station burn asked for 1 cases")), 1);
    // Burning one row again neither switches automatic mode off nor turns it on.
    QCOMPARE(child<QCheckBox>("cb_station_auto")->isChecked(), automatic);
    QCOMPARE(sim.violations(), 0);
}

void TestStationView::closing_while_nothing_burns_asks_nothing_data()
{
    QTest::addColumn<bool>("close_button"); // else a close event, as SIGTERM sends
    QTest::newRow("close button") << true;
    QTest::newRow("close event") << false;
}

void TestStationView::closing_while_nothing_burns_asks_nothing()
{
    QFETCH(bool, close_button);
    // Automatic mode probes a port where nothing answers, again and again:
    // work runs, but no burn.
    const QString link = work->file_path(QStringLiteral("links/quiet"));
    // The port is watched before the silent case is there, so its arrival sets off the probes.
    start_automatic_mode({link});
    BoxSim sim;
    QVERIFY2(sim.start({"--plug-after-ms", "300", "--device", "--link", link, "--silent"}), qPrintable(sim.output()));
    QTRY_VERIFY_WITH_TIMEOUT(sim.count_events(QStringLiteral("0 ignore cmd=b1")) > 0, 20000);
    // Probes come and go, so this waits for a moment when one is running. Closing then has work to
    // end, and the test shows that the question depends on burns and not on jobs of any kind.
    QTRY_VERIFY_WITH_TIMEOUT(window->has_running_job(), 10000);

    exit_codes.clear();
    ModalWatch watch;
    if (close_button)
        QTest::mouseClick(child<QPushButton>("btn_close_window"), Qt::LeftButton);
    else
        QVERIFY(window->close());
    // No message at all, unlike in closing_during_station_burns, and the exit with code 0 has been
    // recorded by the time the click or the close returns.
    QCOMPARE(watch.seen.size(), 0);
    QCOMPARE(exit_codes, QList<int>({0}));
    QVERIFY(!window->has_running_job());
    // The probe held the port open, so a free port shows that the probe had really ended and was
    // not left running behind the closed window.
    QVERIFY2(port_is_free(link), qPrintable(link));
}

// Makes the main function with a QApplication, which the widgets need. The moc output is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestStationView)
#include "tst_stationview.moc"
