// The history window offscreen, on SQLite and on a throwaway PostgreSQL
// cluster: rows newest first, the filters of its form, the CSV export, and
// the store's trouble in its status line. Its queries run in a reader
// thread, so each check waits for the answer.
#include "history/historymodel.h"
#include "history/historystore.h"
#include "historytestcase.h"
#include "historywindow.h"
#include "modalwatch.h"
#include "testfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// The search goes through the whole tree below parent and matches both the type and the object
// name. It gives null when either differs, so a widget renamed in the window must be renamed in
// these tests too.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Rows as the table shows them, one column's texts, all rows fetched.
QStringList column_texts(QTableView *table, int column)
{
    QAbstractItemModel *model = table->model();
    // The model hands out its rows in portions and rowCount() tells only those fetched so far.
    // Without this loop a longer result would be compared by its first portion.
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->data(model->index(row, column)).toString();
    return texts;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data runs before
// the slot it is named after and gives it its rows; the test then runs once for each row. fill()
// is no slot, so it is not taken for a test.
class TestHistoryWindow : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void opens_with_rows_newest_first_data();
    void opens_with_rows_newest_first();
    void filters_from_the_form_data();
    void filters_from_the_form();
    void up_to_date_rows_are_neither_success_nor_failure_data();
    void up_to_date_rows_are_neither_success_nor_failure();
    void export_writes_what_is_shown_data();
    void export_writes_what_is_shown();
    void store_trouble_shows_in_the_status_line_data();
    void store_trouble_shows_in_the_status_line();

private:
    // Four rows: a success, a failure, a cancel and one still running, written
    // out of their time order.
    void fill(HistoryStore &store);
};

// Fills the store through its own begin() and finish(), as a burn does, and returns only once
// flush() has answered. A failed QVERIFY here leaves fill() alone: the test is marked failed, but
// its caller goes on to the next line.
void TestHistoryWindow::fill(HistoryStore &store)
{
    // The last argument is the result code, and the tests rest on how it is shown: -3 is a
    // failure, -11 a cancel, 1 already up to date, and leaving it out gives a success.
    BurnRecord failure = history_burn("SN-002", "7K30B", "2026-12-15T12:00:00.000Z", -3);
    failure.message = QStringLiteral("烧录失败，等待收纳盒接收超时，可能设备已断开");
    BurnRecord success = history_burn("SN-001", "7K30A", "2026-12-14T12:00:00.000Z");
    success.message = QStringLiteral("烧录成功");
    BurnRecord cancel = history_burn("SN-003", "7K30A", "2026-12-16T12:00:00.000Z", -11);
    cancel.message = QStringLiteral("烧录已取消");
    // finish() needs the value begin() returned to close the same row. The dates go in as the
    // 15th, 14th and 16th, so a table sorted by order of writing would put SN-001 above SN-002 and
    // fail the order check.
    for (const BurnRecord &record : {failure, success, cancel})
        store.finish(store.begin(record), record);
    // Begun and not finished, which is what makes it a running row. At 13:00 it is an hour later
    // than the cancel of the same day, so it is the newest of the four.
    store.begin(history_burn("SN-004", "7K30A", "2026-12-16T13:00:00.000Z"));
    // The windows read the database, not the store's queue, so the rows have to be through before
    // a window asks for them. An answer that is not empty fails the test here rather than at a
    // wrong count later.
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
}

void TestHistoryWindow::opens_with_rows_newest_first_data()
{
    add_backend_rows();
}

void TestHistoryWindow::opens_with_rows_newest_first()
{
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    fill(store);

    // The window keeps working with the store it is given, so the store is declared first: locals
    // are destroyed in reverse order and the window goes before it.
    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("烧录记录"));
    // QTRY_COMPARE runs the event loop while it polls, which lets the reader thread's answer reach
    // the window. The count in the status line is the sign that the table can be read.
    QTRY_COMPARE(child<QLabel>(&window, "lb_status")->text(), QStringLiteral("共 4 条记录"));
    auto *table = child<QTableView>(&window, "tv_history");
    QVERIFY(table != nullptr);
    QCOMPARE(column_texts(table, HistoryModel::serial),
             (QStringList{"SN-004", "SN-003", "SN-002", "SN-001"}));
    // Same row order as the serials above. A failure shows its code in brackets, while a cancel
    // shows none although it has a code as well.
    QCOMPARE(column_texts(table, HistoryModel::result),
             (QStringList{"烧录中", "取消", "失败 (-3)", "成功"})); // SN-004's store is there
    QCOMPARE(column_texts(table, HistoryModel::station).at(0), QStringLiteral("产线1-工位A"));

    QStringList headers;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        headers << table->model()->headerData(column, Qt::Horizontal).toString();
    // The whole list is compared, so a column added, removed or moved in the model has to be
    // changed here too. The export's first line begins with the same titles.
    QCOMPARE(headers, (QStringList{"时间", "工位", "端口", "型号", "序列号", "固件版本", "模式",
                                   "升级包", "结果", "信息", "用时(秒)", "详情", "包大小(字节)",
                                   "SHA-256", "单元版本", "烧录后单元版本", "结束时间", "编号", "原因"}));
    QVERIFY(!table->horizontalHeader()->isHidden());
    // Fetching all the rows and reading the headers must not have changed the status line.
    QCOMPARE(child<QLabel>(&window, "lb_status")->text(), QStringLiteral("共 4 条记录"));
}

void TestHistoryWindow::filters_from_the_form_data()
{
    // The columns are matched to the values by position, and a value's type must be that of its
    // column. The backend's name comes first because the lambda below puts it in before anything
    // else.
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("expected");

    for (const QString &name : HistoryBackend::names()) {
        // Returns the new row by reference so that the caller can go on adding the other values
        // with <<. The tag starts with the backend's name, which keeps the tags apart when the
        // loop comes to the next backend.
        const auto row = [&name](const char *tag) -> QTestData & {
            return QTest::addRow("%s %s", qPrintable(name), tag) << name;
        };
        // Typed in lower case while the stored serial is SN-002, so the match must ignore case. An
        // invalid QDate() means that the test leaves the date filter off.
        row("serial") << "sn-002" << "" << "全部" << QDate() << QDate() << QStringList{"SN-002"};
        row("model") << "" << "7K30A" << "全部" << QDate() << QDate()
                     << QStringList{"SN-004", "SN-003", "SN-001"};
        row("succeeded") << "" << "" << "成功" << QDate() << QDate() << QStringList{"SN-001"};
        // A cancel is no failure: it has its own choice.
        row("failed") << "" << "" << "失败" << QDate() << QDate() << QStringList{"SN-002"};
        row("cancelled") << "" << "" << "取消" << QDate() << QDate() << QStringList{"SN-003"};
        // SN-004's store is still there: running, not interrupted.
        row("interrupted") << "" << "" << "中断" << QDate() << QDate() << QStringList();
        row("running") << "" << "" << "烧录中" << QDate() << QDate() << QStringList{"SN-004"};
        // Both ends of the range count: SN-002 on the 15th and the two rows of the 16th are in,
        // and only SN-001 on the 14th is out.
        row("dates") << "" << "" << "全部" << QDate(2026, 12, 15) << QDate(2026, 12, 16)
                     << QStringList{"SN-004", "SN-003", "SN-002"};
        // All the filters must hold at once. Model and day leave SN-003 and SN-004, and the result
        // then drops SN-004, which is still running. The same day at both ends means that whole
        // day, not an empty range.
        row("model, result and dates") << "" << "7k30a" << "取消" << QDate(2026, 12, 16)
                                       << QDate(2026, 12, 16) << QStringList{"SN-003"};
        // The quote must reach the database as part of the text looked for. Were it read as SQL,
        // the condition would be true for each row and four would show instead of none.
        row("hostile serial") << "x' OR '1'='1" << "" << "全部" << QDate() << QDate()
                              << QStringList();
    }
}

void TestHistoryWindow::filters_from_the_form()
{
    QFETCH(QString, serial);
    QFETCH(QString, model);
    QFETCH(QString, result);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, expected);
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    fill(store);

    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Typed key by key, as a user would do it; an empty text presses no key and leaves the field
    // empty.
    QTest::keyClicks(child<QLineEdit>(&window, "le_serial"), serial);
    QTest::keyClicks(child<QLineEdit>(&window, "le_model"), model);
    auto *results = child<QComboBox>(&window, "cb_result");
    // The six choices used in this test's rows, and 已是最新, which has a test of its own.
    QCOMPARE(results->count(), 7);
    results->setCurrentIndex(results->findText(result));
    // findText() gives -1 for a text that is not in the list, and setting that index clears the
    // choice. Without this check a renamed choice would show up only as a wrong row count.
    QVERIFY(results->currentIndex() >= 0);
    auto *dates = child<QCheckBox>(&window, "chk_dates");
    auto *from_edit = child<QDateEdit>(&window, "de_from");
    auto *to_edit = child<QDateEdit>(&window, "de_to");
    QVERIFY(!from_edit->isEnabled());
    if (from.isValid()) {
        // A check box reacts to clicks on its indicator and label only. The layout may make the
        // widget wider than both, so the click goes to the left edge and not to the middle.
        QTest::mouseClick(dates, Qt::LeftButton, Qt::NoModifier, QPoint(5, dates->height() / 2));
        QVERIFY(dates->isChecked());
        QVERIFY(from_edit->isEnabled() && to_edit->isEnabled());
        from_edit->setDate(from);
        to_edit->setDate(to);
    }
    QTest::mouseClick(child<QPushButton>(&window, "btn_search"), Qt::LeftButton);

    auto *table = child<QTableView>(&window, "tv_history");
    // No row of the data expects four records, so the count of the first, unfiltered query cannot
    // pass for the answer to the search.
    QTRY_COMPARE(child<QLabel>(&window, "lb_status")->text(),
                 QStringLiteral("共 %1 条记录").arg(expected.size()));
    QCOMPARE(column_texts(table, HistoryModel::serial), expected);
    // Filtering only hides rows: all four must still be stored, after the serial with the quote in
    // it as well.
    QCOMPARE(backend.rows().size(), 4);
}

void TestHistoryWindow::up_to_date_rows_are_neither_success_nor_failure_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("expected");
    for (const QString &name : HistoryBackend::names()) {
        const auto row = [&name](const char *tag) -> QTestData & {
            return QTest::addRow("%s %s", qPrintable(name), tag) << name;
        };
        // Each of the three choices must find exactly its own row. If code 1 were taken for a
        // success or a failure, SN-005 would turn up under 成功 or 失败 and the count would be two.
        row("up to date") << "已是最新" << QStringList{"SN-005"};
        row("failed") << "失败" << QStringList{"SN-002"};
        row("succeeded") << "成功" << QStringList{"SN-001"};
    }
}

void TestHistoryWindow::up_to_date_rows_are_neither_success_nor_failure()
{
    QFETCH(QString, result);
    QFETCH(QStringList, expected);
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    fill(store);
    // Dated the 13th, a day before the oldest row of fill(), so it comes last in the table. The
    // checks with last() below depend on that.
    BurnRecord current = history_burn("SN-005", "7K30A", "2026-12-13T12:00:00.000Z", 1);
    current.mode = QStringLiteral("NEW");
    current.message = QStringLiteral("已是最新版本，未烧录");
    store.finish(store.begin(current), current);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());

    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *table = child<QTableView>(&window, "tv_history");
    auto *status = child<QLabel>(&window, "lb_status");
    QTRY_COMPARE(status->text(), QStringLiteral("共 5 条记录"));
    QCOMPARE(column_texts(table, HistoryModel::result).last(), QStringLiteral("已是最新"));
    QCOMPARE(column_texts(table, HistoryModel::message).last(),
             QStringLiteral("已是最新版本，未烧录"));

    auto *results = child<QComboBox>(&window, "cb_result");
    results->setCurrentIndex(results->findText(result));
    QVERIFY(results->currentIndex() >= 0);
    QTest::mouseClick(child<QPushButton>(&window, "btn_search"), Qt::LeftButton);
    // The unfiltered count was five and each choice expects one, so this waits for the new answer.
    QTRY_COMPARE(status->text(), QStringLiteral("共 %1 条记录").arg(expected.size()));
    QCOMPARE(column_texts(table, HistoryModel::serial), expected);
}

void TestHistoryWindow::export_writes_what_is_shown_data()
{
    add_backend_rows();
}

void TestHistoryWindow::export_writes_what_is_shown()
{
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    fill(store);

    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(child<QLabel>(&window, "lb_status")->text(), QStringLiteral("共 4 条记录"));
    // Choosing a result runs the query again: no search needed.
    auto *results = child<QComboBox>(&window, "cb_result");
    results->setCurrentIndex(results->findText(QStringLiteral("失败")));
    QTRY_COMPARE(child<QLabel>(&window, "lb_status")->text(), QStringLiteral("共 1 条记录"));

    const QString path = backend.file_path(QStringLiteral("导出/failed.csv"));
    // The export is given a path in a folder that does not exist yet, so the folder is made first.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    ModalWatch watch;
    // Queued before the click: a modal dialog can hold the click until it is closed, and the lines
    // after it would come too late to answer.
    watch.answer_next(ModalWatch::choose_file(path));
    QTest::mouseClick(child<QPushButton>(&window, "btn_export"), Qt::LeftButton);
    QTRY_COMPARE(child<QLabel>(&window, "lb_status")->text(),
                 QStringLiteral("已导出 1 条记录到 %1").arg(QDir::toNativeSeparators(path)));
    QVERIFY(QFileInfo::exists(path));
    // Exactly one dialog came up and it used the one queued answer, so no further message box was
    // shown.
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.answers_left(), 0);

    const QByteArray csv = test_files::read(path);
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
    // Chinese texts. It is three bytes long, hence mid(3) below.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines =
        QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header and the one failure. The empty piece after the last line end is dropped by
    // SkipEmptyParts.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("时间,工位,端口,型号,序列号,")),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(",代码,结果键")), qPrintable(lines.at(0)));
    auto *table = child<QTableView>(&window, "tv_history");
    // What is shown, times with their offset, then the result's code and outcome.
    QStringList shown;
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        const QModelIndex item = table->model()->index(0, column);
        if (column == HistoryModel::started_at || column == HistoryModel::finished_at) {
            // The file has the time with its offset, so the expected text is made from the stored
            // value and not from the cell's text. At UTC+8, 2026-12-15T12:00:00.000Z becomes
            // 2026-12-15T20:00:00+08:00.
            const QDateTime local = QDateTime::fromString(
                table->model()->data(item, HistoryModel::stored_role).toString(), Qt::ISODateWithMs)
                .toLocalTime();
            // In seconds and possibly negative, which a QTime cannot hold, so the sign is written
            // apart: -12600 gives a minus and 03:30.
            const int offset = local.offsetFromUtc();
            shown << local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                         + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                         + QTime(0, 0).addSecs(qAbs(offset)).toString(QStringLiteral("HH:mm"));
        } else {
            shown << table->model()->data(item).toString();
        }
    }
    // Joining without quotes is enough here because the commas in the failure's message are
    // full-width ones, which do not separate fields.
    QCOMPARE(lines.at(1), shown.join(QLatin1Char(',')) + QStringLiteral(",-3,failed"));
    QVERIFY(lines.at(1).contains(QStringLiteral(",SN-002,")));
    QCOMPARE(child<QLabel>(&window, "lb_status")->text(),
             QStringLiteral("已导出 1 条记录到 %1").arg(QDir::toNativeSeparators(path)));
}

void TestHistoryWindow::store_trouble_shows_in_the_status_line_data()
{
    add_backend_rows();
}

void TestHistoryWindow::store_trouble_shows_in_the_status_line()
{
    OPEN_BACKEND(backend);
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    fill(store);
    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *status = child<QLabel>(&window, "lb_status");
    QTRY_COMPARE(status->text(), QStringLiteral("共 4 条记录"));

    // Blocked only after the window has listed its rows, so the trouble has to reach a window that
    // is already open.
    QVERIFY2(backend.block_writes(), qPrintable(backend.error()));
    store.begin(history_burn("SN-005", "7K30A", "2026-12-17T08:00:00.000Z"));
    QTRY_VERIFY(status->text().contains(QStringLiteral("记录数据库不可用")));
    // The trouble goes on a line of its own below the count, and the count of the last good query
    // stays.
    QVERIFY2(status->text().startsWith(QStringLiteral("共 4 条记录\n")), qPrintable(status->text()));
    QVERIFY2(status->text().contains(backend.journal_path()), qPrintable(status->text()));
    QVERIFY(log->contains(QStringLiteral("the store is unavailable")));
    // A new query keeps the store's trouble in view while it lasts.
    // (PostgreSQL cannot be read meanwhile either: only the trouble is sure.)
    QTest::mouseClick(child<QPushButton>(&window, "btn_search"), Qt::LeftButton);
    // Waits for the query to end either way, since its outcome differs between the backends.
    QTRY_VERIFY(!status->text().startsWith(QStringLiteral("查询中")));
    QVERIFY2(status->text().contains(QStringLiteral("记录数据库不可用")), qPrintable(status->text()));

    // A window opened while it lasts shows it too.
    HistoryWindow later(&store, nullptr);
    auto *later_status = child<QLabel>(&later, "lb_status");
    QTRY_VERIFY2(later_status->text().contains(QStringLiteral("记录数据库不可用")),
                 qPrintable(later_status->text()));

    // Back again: the store writes the kept row by itself, and both windows
    // read it with the trouble gone from their status lines.
    QVERIFY2(backend.unblock_writes(), qPrintable(backend.error()));
    // Four rows and the SN-005 begun while writes were blocked. The whole text is compared, so any
    // rest of the trouble line would fail it. The long wait leaves the store time to try again by
    // itself.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("共 5 条记录"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(later_status->text(), QStringLiteral("共 5 条记录"), 60000);
}

// Makes the application object that widgets need and runs the slots. The moc file is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
