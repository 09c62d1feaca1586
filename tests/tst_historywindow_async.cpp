// The history window never waits on the database: a server that accepts and
// never answers, the statistics tab, exports through the reader thread and a
// filter that runs as the user types. SQLite and a throwaway PostgreSQL cluster.
#include "history/historymodel.h"
#include "history/historystore.h"
#include "historytestcase.h"
#include "historywindow.h"
#include "modalwatch.h"
#include "testfiles.h"
#include "utilities/translation.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChartView>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QValueAxis>
#include <QtTest>

#include <algorithm>
#include <cmath>

// Qt 6's Charts lost the QtCharts namespace.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using namespace QtCharts;
#endif

namespace {

template <typename T>
T *child(QWidget *parent, const char *name)
{
    // Null if nothing below parent has this name and type; the macro and the tests below use the
    // result without asking.
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Noon UTC keeps every row on its calendar day in any working time zone. One
// station, S1.
QList<BurnRecord> fixture()
{
    // This serial fails on the 15th and succeeds on the 16th, which sets the first-pass yield
    // apart from the final one.
    BurnRecord failure = history_burn("SN-002", "7K30B", "2026-12-15T12:00:00.000Z", -3);
    failure.message = QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开");
    BurnRecord success = history_burn("SN-001", "7K30A", "2026-12-14T12:00:00.000Z");
    success.seconds = 42;
    // A leading = or @ makes a spreadsheet read a cell as a formula. The export test looks for
    // these two values in the file.
    BurnRecord hostile = history_burn("=1+2", "@SUM(A1)", "2026-12-16T12:00:00.000Z", -3);
    hostile.message = failure.message;
    BurnRecord again = history_burn("SN-002", "7K30B", "2026-12-16T12:30:00.000Z", 0);
    // With the 42 seconds of SN-001 this gives the median of 41.0 that the statistics test looks
    // for.
    again.seconds = 40;
    QList<BurnRecord> records{failure, success, hostile, again};
    // One station for all, so that the figures by station have a single group with known values.
    for (BurnRecord &record : records)
        record.station = QStringLiteral("S1");
    return records;
}

// The data row's backend holding the fixture, and a window on it, shown,
// once it lists every row.
#define OPEN_FIXTURE_WINDOW(backend, store, window)                                                \
    OPEN_BACKEND(backend);                                                                         \
    {                                                                                              \
        QString error;                                                                             \
        QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));    \
    }                                                                                              \
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);                     \
    HistoryWindow window(&store, nullptr);                                                         \
    window.show();                                                                                 \
    QVERIFY(QTest::qWaitForWindowExposed(&window));                                                \
    QTRY_COMPARE(child<QLabel>(&window, "lb_status")->text(), QStringLiteral("共 4 条记录"))

// A TCP port in front of the cluster's socket: while hung it takes
// connections and never answers, as a stuck server does; else it passes
// the bytes through. It runs in the GUI thread, so it answers only while
// that thread is free.
class PgProxy : public QObject
{
public:
    // Listens at once on a free port chosen by the system, so port() must be asked after
    // construction. Each connection gets its own local socket to the server, and the two are tied
    // together by signals.
    PgProxy(const QString &socket_path) : target(socket_path)
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all of them are taken.
            while (QTcpSocket *client = server.nextPendingConnection()) {
                client->setParent(this);
                ++connections;
                // The flag is read once for each connection, when it is accepted. One taken while
                // hung stays unanswered even after the flag is cleared, so the client has to
                // connect anew to get through.
                if (hung)
                    continue;
                // A child of the client socket, so it goes when the client goes. As the context
                // object of the connection below it also ends that connection with it.
                auto *upstream = new QLocalSocket(client);
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream] { upstream->write(client->readAll()); });
                connect(upstream, &QLocalSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                // A close on either side is passed to the other, so neither end waits on a peer
                // that has left.
                connect(upstream, &QLocalSocket::disconnected, client,
                        &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, upstream,
                        &QLocalSocket::disconnectFromServer);
                upstream->connectToServer(target);
                upstream->waitForConnected(1000);
                // Bytes that came in before readyRead was connected give no signal of their own.
                // They are passed on here, or the first message could be left lying and both sides
                // would wait.
                upstream->write(client->readAll());
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

    // Hung from the start, so the very first query of a window meets the silent server.
    bool hung = true;
    // Counts hung connections too, which lets the test prove that the window did reach the proxy.
    int connections = 0;

private:
    QTcpServer server;
    QString target;
};

} // namespace

// Each test but the first and the screenshots runs on every backend row. The first needs
// PostgreSQL, as the proxy stands in front of a server's socket.
class TestHistoryWindowAsync : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void hung_server_never_freezes_the_window();
    void statistics_tab_data();
    void statistics_tab();
    void export_of_a_hostile_serial_data();
    void export_of_a_hostile_serial();
    void filter_runs_while_typing_data();
    void filter_runs_while_typing();
    // Only with HISTORY_SCREENSHOT_DIR set: the 统计 tab in both languages, for the README.
    void statistics_screenshots();
};

// Puts the proxy between the store and the cluster, checks that the event loop keeps running while
// the query gets no answer, then lets the proxy answer and waits for the rows to come without a
// click.
void TestHistoryWindowAsync::hung_server_never_freezes_the_window()
{
    OPEN_POSTGRES(backend);
    QString error;
    // Written over the cluster's own settings, since nothing gets through the proxy yet.
    QVERIFY2(insert_history_rows(backend.settings(), fixture(), error), qPrintable(error));

    // For a local connection PostgreSQL's host setting is a folder, and the socket in it is named
    // after the port. The proxy turns that socket into a TCP port.
    PgProxy proxy(QDir(backend.settings().host).filePath(QStringLiteral(".s.PGSQL.5432")));
    HistorySettings through_proxy = backend.settings();
    through_proxy.host = QStringLiteral("127.0.0.1");
    through_proxy.port = proxy.port();
    HistoryStore store(through_proxy, backend.journal_folder(), nullptr);

    // The GUI thread's own clock: it keeps ticking while the reader waits.
    int ticks = 0;
    // A timer fires only when its thread returns to the event loop, so the ticks stop as soon as
    // something blocks the GUI thread.
    QTimer clock;
    connect(&clock, &QTimer::timeout, [&ticks] { ++ticks; });
    clock.start(20);

    HistoryWindow window(&store, nullptr);
    auto *status = child<QLabel>(&window, "lb_status");
    // Checked before the event loop has had a chance to run, so no answer can have replaced this
    // text.
    QCOMPARE(status->text(), QStringLiteral("查询中…")); // the constructor asked and went on
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("数据库暂时无法访问")), 60000);
    QVERIFY(proxy.connections >= 1);
    const int ticks_before = ticks;
    // More than ten further ticks, at 20 ms each, take over 200 ms. The check after it makes sure
    // that the server was still out of reach by then.
    QTRY_VERIFY_WITH_TIMEOUT(ticks > ticks_before + 10, 60000);
    QVERIFY(status->text().contains(QStringLiteral("数据库暂时无法访问")));

    // The server answers again: the window fills in by itself.
    proxy.hung = false;
    // Nothing is clicked or typed here. The wait is long because it has to cover the window's next
    // attempt over a new connection.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("共 4 条记录"), 120000);
    QCOMPARE(child<QTableView>(&window, "tv_history")->model()->rowCount(), 4);
}

void TestHistoryWindowAsync::statistics_tab_data()
{
    add_backend_rows();
}

void TestHistoryWindowAsync::statistics_tab()
{
    OPEN_FIXTURE_WINDOW(backend, store, window);

    child<QTabWidget>(&window, "tab_history")->setCurrentIndex(1);
    auto *summary = child<QLabel>(&window, "lb_summary");
    // The summary is filled by an answer of its own, so it is waited for even though the table is
    // already complete.
    QTRY_VERIFY2(summary->text().startsWith(QStringLiteral("烧录 4 次：成功 2，失败 2")),
                 qPrintable(summary->text()));
    // SN-002 failed, then succeeded; SN-001 good at once; "=1+2" failed.
    QVERIFY2(summary->text().contains(QStringLiteral("烧录过的盒子 3 个，直通率 33.3%，最终良率 66.7%")),
             qPrintable(summary->text()));

    auto *days = child<QChartView>(&window, "chart_days");
    QCOMPARE(days->chart()->series().size(), 1);
    auto *stacked = qobject_cast<QStackedBarSeries *>(days->chart()->series().at(0));
    QVERIFY(stacked != nullptr);
    QCOMPARE(stacked->barSets().size(), 2);
    // The 14th, 15th and 16th, with one bar each.
    QCOMPARE(stacked->barSets().at(0)->count(), 3); // three days
    // The second set holds the failures. On the 16th \"=1+2\" failed and SN-002 succeeded, so the
    // stack has one of each.
    QCOMPARE(stacked->barSets().at(1)->at(2), 1.0); // one failure on the 16th
    // Full dates under the bars, and ticks on whole counts.
    auto *day_axis = qobject_cast<QBarCategoryAxis *>(
        days->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(day_axis != nullptr);
    QCOMPARE(day_axis->categories().value(2), QStringLiteral("2026-12-16"));
    for (QChartView *view : {days, child<QChartView>(&window, "chart_messages")}) {
        const QList<QAbstractAxis *> axes = view->chart()->axes();
        auto *counts = qobject_cast<QValueAxis *>(
            *std::find_if(axes.begin(), axes.end(), [](QAbstractAxis *axis) {
                return qobject_cast<QValueAxis *>(axis) != nullptr;
            }));
        QVERIFY(counts->tickCount() >= 2);
        // The axis starts at 0, so its ticks lie max / (ticks - 1) apart. A maximum of 2 with
        // three ticks gives steps of 1; a maximum of 1 with three would give 0.5, and half a burn
        // makes no sense.
        const double step = counts->max() / (counts->tickCount() - 1);
        QCOMPARE(counts->min(), 0.0);
        QVERIFY2(step >= 1 && step == std::floor(step), qPrintable(QString::number(step)));
    }

    auto *figures = child<QTableWidget>(&window, "tw_figures");
    QVERIFY(figures->rowCount() > 9);
    QTest::mouseClick(child<QPushButton>(&window, "btn_copy_figures"), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    // Tabs between the cells and a line end after each row, so that the text pastes into a
    // spreadsheet as a table. The titles come first, then the totals.
    QVERIFY2(copied.startsWith(QStringLiteral("分组\t项目\t数值\n合计\t烧录\t4\n")), qPrintable(copied));
    QVERIFY2(copied.contains(QStringLiteral("工位 S1\t用时中位数(秒)\t41.0\n")), qPrintable(copied));

    // A new query brings a new summary.
    QTest::keyClicks(child<QLineEdit>(&window, "le_serial"), QStringLiteral("SN-002"));
    // Return asks at once, without the pause that typing waits for.
    QTest::keyClick(child<QLineEdit>(&window, "le_serial"), Qt::Key_Return);
    // Both burns of SN-002 and nothing else, so the statistics follow the same filter as the
    // table.
    QTRY_VERIFY2(summary->text().startsWith(QStringLiteral("烧录 2 次：成功 1，失败 1")),
                 qPrintable(summary->text()));
}

void TestHistoryWindowAsync::export_of_a_hostile_serial_data()
{
    add_backend_rows();
}

void TestHistoryWindowAsync::export_of_a_hostile_serial()
{
    OPEN_FIXTURE_WINDOW(backend, store, window);
    auto *status = child<QLabel>(&window, "lb_status");

    const QString path = backend.file_path(QStringLiteral("hostile.csv"));
    ModalWatch watch;
    watch.answer_next(ModalWatch::choose_file(path));
    QTest::mouseClick(child<QPushButton>(&window, "btn_export"), Qt::LeftButton);
    QTRY_COMPARE(status->text(), QStringLiteral("已导出 4 条记录到 %1")
                                     .arg(QDir::toNativeSeparators(path)));
    const QString csv = QString::fromUtf8(test_files::read(path));
    // The apostrophe put in front makes a spreadsheet take the value as text. The model stands
    // before the serial, hence this order.
    QVERIFY2(csv.contains(QStringLiteral(",'@SUM(A1),'=1+2,")), qPrintable(csv));
    // The bare formula must not be in the file as a field of its own, in this row or another.
    QVERIFY2(!csv.contains(QStringLiteral(",=1+2,")), qPrintable(csv));
    // Once the export is reported as done, the window must be ready for the next one, with its
    // progress bar out of sight.
    QVERIFY(child<QPushButton>(&window, "btn_export")->isEnabled());
    QVERIFY(!child<QWidget>(&window, "pb_export")->isVisible());

}

void TestHistoryWindowAsync::filter_runs_while_typing_data()
{
    add_backend_rows();
}

void TestHistoryWindowAsync::filter_runs_while_typing()
{
    OPEN_FIXTURE_WINDOW(backend, store, window);
    auto *status = child<QLabel>(&window, "lb_status");

    // No Enter: the pause after the last key runs the newest filter only.
    QTest::keyClicks(child<QLineEdit>(&window, "le_serial"), QStringLiteral("sn-00"));
    // The last key comes straight after the others, so one pause follows them all. SN-002 was
    // burnt twice, so the count goes from four to two.
    QTest::keyClicks(child<QLineEdit>(&window, "le_serial"), QStringLiteral("2"));
    QTRY_COMPARE(status->text(), QStringLiteral("共 2 条记录"));
    auto *table = child<QTableView>(&window, "tv_history");
    QCOMPARE(table->model()->rowCount(), 2);
    QCOMPARE(table->model()->data(table->model()->index(0, HistoryModel::serial)).toString(),
             QStringLiteral("SN-002"));
}

void TestHistoryWindowAsync::statistics_screenshots()
{
    const QString folder = qEnvironmentVariable("HISTORY_SCREENSHOT_DIR");
    // Skipped in an ordinary run: the test makes pictures and compares nothing with them.
    if (folder.isEmpty())
        QSKIP("HISTORY_SCREENSHOT_DIR is not set");
    HistoryBackend backend(QStringLiteral("sqlite"));
    const QStringList causes{QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开"),
                             QStringLiteral("烧录失败，发送芯片类型返回错误"),
                             QStringLiteral("烧录失败，串口未打开，可能设备已断开")};
    QList<BurnRecord> records;
    const QDateTime start(QDate(2026, 12, 7), QTime(1, 0), Qt::UTC);
    for (int i = 0; i < 700; ++i) {
        const int day = i / 100;
        // A regular pattern instead of random numbers, so each run draws the same charts. Within a
        // day every 13th burn fails, such as 0, 13 and 26; day 3 also fails every sixth, such as
        // 300, and stands out as a bad day.
        const bool failed = (i * 7 + day) % 13 == 0 || (day == 3 && i % 6 == 0);
        // Halving i gives each serial two burns in a row: 0 and 1 are both 7K30A20000. A failed
        // first burn can so be made good by the second, which keeps the two yields apart.
        BurnRecord record = history_burn(QStringLiteral("7K30A%1").arg(20000 + i / 2),
                                         QStringLiteral("7K30A"), QString(),
                                         failed ? -3 - i % 3 : 0);
        // A hundred burns a day, five minutes apart: the first at 01:00 UTC, the last 29700
        // seconds later at 09:15.
        record.started_at = start.addDays(day).addSecs((i % 100) * 300);
        record.finished_at = record.started_at.addSecs(40);
        record.seconds = 38 + i % 9;
        record.station = QStringLiteral("L2-S%1").arg(i % 3 + 1);
        // The same i % 3 picks the code and the cause, so a code always goes with the same
        // message: -3, -4 and -5 in the order of the list.
        record.message = failed ? causes.at(i % 3) : QStringLiteral("烧录成功");
        records << record;
    }
    QString error;
    QVERIFY2(insert_history_rows(backend.settings(), records, error), qPrintable(error));
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    for (const QString &language : {QStringLiteral("zh_CN"), QStringLiteral("en")}) {
        // Installed before the window is made, so that its texts are already in this language when
        // they are set.
        QVERIFY(install_translation(language, &error));
        HistoryWindow window(&store, nullptr);
        window.resize(1200, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        child<QTabWidget>(&window, "tab_history")->setCurrentIndex(1);
        // The figures have rows only after the summary's answer is in; a picture taken earlier
        // would show empty charts.
        QTRY_VERIFY(child<QTableWidget>(&window, "tw_figures")->rowCount() > 0);
        QTest::qWait(300); // the charts' layout settles after their data
        const QString name = language == QLatin1String("en") ? QStringLiteral("history-statistics-en.png")
                                                             : QStringLiteral("history-statistics.png");
        // save() gives false when the folder does not exist, so it has to be there beforehand.
        QVERIFY(window.grab().save(QDir(folder).filePath(name)));
    }
    // The language holds for the whole process, and the other tests compare Chinese texts.
    QVERIFY(install_translation(QStringLiteral("zh_CN"), &error));
}

// Charts and the clipboard need the full application object that this macro makes, not just a core
// one.
QTEST_MAIN(TestHistoryWindowAsync)
#include "tst_historywindow_async.moc"
