/*
 * Shows burn history as a filtered table and as statistics, leaving database reads to a worker
 * that is called through queued slots and answers by signals. A refresh takes one filter from the
 * form, numbers the query and sends it off; the answers fill the model, the status line, the
 * charts and the figures table. Answers to a query carry its number, and one that is no longer the
 * newest is dropped, so a slow old query cannot overwrite a newer one. The statistics are asked
 * for only when their tab is in view. An export runs in a second worker with the same filter as
 * the rows shown.
 */
#include "historywindow.h"
#include "ui_historywindow.h"

#include "history/historycsv.h"
#include "history/historydatabase.h"
#include "history/historystore.h"
#include "history/historytimeouts.h"
#include "history/historyworker.h"
#include "log.h"
#include "process/burnresult.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHorizontalBarSeries>
#include <QStackedBarSeries>
#include <QTimer>
#include <QValueAxis>

#include <iterator>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using namespace QtCharts;
#endif

namespace {

// The date range a ticked box starts with.
constexpr int default_days = 30;
// Failure messages in the chart's legend are cut to this many characters
// (the table has them whole).
constexpr int chart_label_chars = 30;

// Takes a ratio, not a percentage, and keeps one decimal: 0.987 becomes "98.7%".
QString percent(double ratio)
{
    return QString::number(ratio * 100, 'f', 1) + QLatin1Char('%');
}

// The chart emptied of the last summary's series and axes, under a new title.
QChart *reset_chart(QChartView *view, const QString &title)
{
    // The view keeps one chart object for its whole life, so bars of an earlier summary would stay
    // beside the new ones if they were not removed here.
    QChart *chart = view->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);
    chart->setTitle(title);
    return chart;
}

// An axis of whole counts from 0 to at least highest, ticks on whole
// numbers (1, 2 or 5 times a power of ten apart), at most about 8 of them.
QValueAxis *count_axis(qint64 highest)
{
    // With no burns at all the axis still runs from 0 to 1, since a range from 0 to 0 could not be
    // drawn.
    const qint64 top = qMax<qint64>(highest, 1);
    qint64 step = 1;
    // Each round tries steps of 1, 2 and 5 times the scale, then goes on to the next power of ten.
    // A highest of 23 fails 8 and 16 but fits 40, so the step is 5; a highest of 41 fails all
    // three at scale 1 and fits 80 at scale 10, so the step is 10.
    for (qint64 scale = 1;; scale *= 10) {
        if (top <= 8 * scale) { step = scale; break; }
        if (top <= 16 * scale) { step = 2 * scale; break; }
        if (top <= 40 * scale) { step = 5 * scale; break; }
    }
    // Rounds the end up to a whole number of steps, so that the last tick falls on the end of the
    // axis: 23 with step 5 gives 25.
    const qint64 end = (top + step - 1) / step * step;
    auto *axis = new QValueAxis;
    axis->setRange(0, double(end));
    // Both ends carry a tick, hence one more than the number of steps: 25 / 5 + 1 = 6 ticks, at 0,
    // 5, 10, 15, 20 and 25.
    axis->setTickCount(int(end / step) + 1);
    axis->setMinorTickCount(0);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

// Used both for trouble found when the window opens and for trouble signalled later, so the two
// read the same.
QString store_problem_text(const QString &reason)
{
    return HistoryWindow::tr("记录数据库不可用，新记录暂存在待写文件中：%1").arg(reason);
}

} // namespace

// The order matters. The form is filled before its signals are connected, so setting the start
// values runs no query; the timers and the reader exist before anything that can call refresh();
// and the store's present trouble is known before the first status line is written.
HistoryWindow::HistoryWindow(HistoryStore *store, QWidget *parent)
    : QDialog(parent), form(new Ui::HistoryWindow), settings(store->settings()),
      model(new HistoryModel(this))
{
    set_up_form();
    typing_timer = new QTimer(this);
    typing_timer->setSingleShot(true);
    typing_timer->setInterval(history_timeouts::window_typing_msec);
    slow_timer = new QTimer(this);
    slow_timer->setSingleShot(true);
    slow_timer->setInterval(history_timeouts::window_slow_msec);
    // Has no interval of its own: retry_later() gives it a new, longer one at each start.
    retry_timer = new QTimer(this);
    retry_timer->setSingleShot(true);
    connect_reader();
    connect_form();
    connect_store(store);
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    // The readers finish on their own time; a hung server keeps nobody here.
    reader->stop();
    // Set only while an export runs, because take_export() clears it when the export ends.
    if (exporter != nullptr)
        exporter->stop();
    delete form;
}

void HistoryWindow::set_up_form()
{
    form->setupUi(this);
    // What each choice of the result list stands for, in the form's order.
    const HistoryFilter::Result results[] = {
        HistoryFilter::All,       HistoryFilter::Succeeded,   HistoryFilter::Failed,
        HistoryFilter::Cancelled, HistoryFilter::Interrupted, HistoryFilter::Running,
        HistoryFilter::Current};
    // Pairs choices and values by position, so an item added to or moved in the form's list needs
    // the same change in the array. filter_from_form() casts the stored number back to a Result.
    for (int item = 0; item < int(std::size(results)); ++item)
        form->cb_result->setItemData(item, int(results[item]));
    // These dates count only while the date box is ticked; until then the filter carries no range.
    form->de_from->setDate(QDate::currentDate().addDays(-default_days));
    form->de_to->setDate(QDate::currentDate());
    // Shown while an export runs.
    form->btn_cancel_export->hide();
    form->pb_export->hide();
    form->tv_history->setModel(model);
    // The values stay in view; a long failure message is elided instead.
    QHeaderView *figures = form->tw_figures->horizontalHeader();
    figures->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    figures->setSectionResizeMode(1, QHeaderView::Stretch);
    figures->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    for (ChartView *view : {form->chart_days, form->chart_messages})
        view->setRenderHint(QPainter::Antialiasing);
}

void HistoryWindow::connect_reader()
{
    // Started without a parent; the window ends it through stop() in the destructor.
    reader = HistoryWorker::start(settings, nullptr);
    connect(reader, &HistoryWorker::selected, this, &HistoryWindow::take_rows);
    connect(reader, &HistoryWorker::more_rows, this, &HistoryWindow::take_more);
    connect(reader, &HistoryWorker::counted, this, &HistoryWindow::take_count);
    connect(reader, &HistoryWorker::summarized, this, &HistoryWindow::take_summary);
    // The model asks for further rows when it wants them. The request number is read at that
    // moment, so the call belongs to the query now shown, and its answer passes the test in
    // take_more().
    connect(model, &HistoryModel::more_wanted, this, [this] {
        QMetaObject::invokeMethod(reader, "more", Qt::QueuedConnection,
                                  Q_ARG(quint64, select_request));
    });
}

void HistoryWindow::connect_form()
{
    connect(form->chk_dates, &QCheckBox::toggled, form->de_from, &QWidget::setEnabled);
    connect(form->chk_dates, &QCheckBox::toggled, form->de_to, &QWidget::setEnabled);
    // A changed filter runs the query again: what is shown is what it says.
    connect(form->cb_result, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &HistoryWindow::refresh);
    connect(form->chk_dates, &QCheckBox::toggled, this, &HistoryWindow::refresh);
    // Typing and date changes only restart the timer, so a burst of edits leads to one query after
    // the last of them. Enter, the search button, the result list and the date box query at once.
    for (QDateEdit *edit : {form->de_from, form->de_to})
        connect(edit, &QDateEdit::dateChanged, typing_timer, qOverload<>(&QTimer::start));
    connect(form->btn_search, &QPushButton::clicked, this, &HistoryWindow::refresh);
    for (QLineEdit *edit : {form->le_serial, form->le_model, form->le_station}) {
        connect(edit, &QLineEdit::returnPressed, this, &HistoryWindow::refresh);
        connect(edit, &QLineEdit::textEdited, typing_timer, qOverload<>(&QTimer::start));
    }
    connect(typing_timer, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(retry_timer, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(slow_timer, &QTimer::timeout, this, [this] {
        show_status(tr("数据库暂时无法访问，仍在等待回应…"));
    });
    // A summary already shown for the current filter is kept; coming back to the tab costs a query
    // only after a refresh or a failed summary.
    connect(form->tab_history, &QTabWidget::currentChanged, this, [this] {
        if (summary_stale)
            ask_for_summary();
    });
    connect(form->btn_export, &QPushButton::clicked, this, &HistoryWindow::choose_export_file);
    connect(form->btn_cancel_export, &QPushButton::clicked, this, &HistoryWindow::cancel_export);
    connect(form->btn_copy_figures, &QPushButton::clicked, this, &HistoryWindow::copy_figures);
}

void HistoryWindow::connect_store(HistoryStore *store)
{
    connect(store, &HistoryStore::unavailable, this, &HistoryWindow::show_store_problem);
    // Back again: the trouble leaves the status line and the rows it kept are read.
    connect(store, &HistoryStore::available, this, [this] {
        // Without earlier trouble there is nothing to clear and no reason to run the query again.
        if (store_problem.isEmpty())
            return;
        store_problem.clear();
        refresh();
    });
    // The store may have become unavailable before this window existed, and that signal will not
    // come again, so the reason is also read once here.
    if (!store->unavailable_reason().isEmpty())
        store_problem = store_problem_text(store->unavailable_reason());
}

// Reads the form as it stands now. With the date box unticked, from and to keep the values of a
// fresh HistoryFilter.
HistoryFilter HistoryWindow::filter_from_form() const
{
    HistoryFilter filter;
    filter.serial = form->le_serial->text().trimmed();
    filter.model = form->le_model->text().trimmed();
    filter.station = form->le_station->text().trimmed();
    filter.result = HistoryFilter::Result(form->cb_result->currentData().toInt());
    if (form->chk_dates->isChecked()) {
        filter.from = form->de_from->date();
        filter.to = form->de_to->date();
    }
    return filter;
}

// Every way of asking for rows ends here: buttons, edits, timers and the store's return. Each call
// makes the answers to earlier queries stale.
void HistoryWindow::refresh()
{
    // A query is about to run, so one still pending from typing or from a retry would only repeat
    // it. The back-off length in retry_msec is kept: only a successful read or a missing history
    // resets it.
    typing_timer->stop();
    retry_timer->stop();
    // The number is written straight into the worker, not queued, so it is there before the worker
    // gets to this call or to older ones still waiting in its queue.
    reader->newest_select = ++select_request;
    // Kept for the summary and the export, so both cover the same rows as the table even if the
    // form is edited afterwards.
    shown_filter = filter_from_form();
    // The slot is found by its name at run time, so a renamed slot or a changed argument type
    // still compiles and fails only when called.
    QMetaObject::invokeMethod(reader, "select", Qt::QueuedConnection,
                              Q_ARG(quint64, select_request),
                              Q_ARG(HistoryFilter, shown_filter));
    summary_stale = true;
    if (form->tab_history->currentWidget() == form->page_statistics)
        ask_for_summary();
    // Starting a running timer begins its wait anew, so the notice of a slow database is measured
    // from the newest query.
    slow_timer->start();
    show_status(tr("查询中…"));
}

// Uses shown_filter, so refresh() must have set it first. Summaries have a counter of their own
// because they can be asked for without a new row query, on a change of tab.
void HistoryWindow::ask_for_summary()
{
    // Cleared when asking, not when answered, so switching tabs during the wait does not send the
    // same query twice. A failure sets it again.
    summary_stale = false;
    reader->newest_summary = ++summary_request;
    form->lb_summary->setText(tr("查询中…"));
    QMetaObject::invokeMethod(reader, "summarize", Qt::QueuedConnection,
                              Q_ARG(quint64, summary_request),
                              Q_ARG(HistoryFilter, shown_filter));
}

void HistoryWindow::take_rows(quint64 request, const HistoryStatus &status,
                              const HistoryRows &rows, bool last)
{
    // An outdated answer must leave before the slow timer is stopped: that timer now watches the
    // newer query.
    if (request != select_request)
        return;
    slow_timer->stop();
    if (!status.ok) {
        // Rows of the previous filter would look like an answer to this one, so the table is
        // emptied, and the true says that no more rows are to be fetched.
        model->show_rows({}, true);
        retry_later(status);
        return;
    }
    // The database answered, so the next failure starts again from the shortest wait.
    retry_msec = 0;
    model->show_rows(rows, last);
    form->tv_history->resizeColumnsToContents();
    // Puts the text back if the slow notice had replaced it; take_count() later writes the number
    // of matches over it.
    if (!last)
        show_status(tr("查询中…"));
}

void HistoryWindow::take_more(quint64 request, const HistoryStatus &status,
                              const HistoryRows &rows, bool last)
{
    if (request != select_request)
        return;
    // Added before the status is looked at, so rows that came along with a failure are still
    // shown. Such a failure is reported but starts no retry and leaves the table filled.
    model->add_rows(rows, last);
    if (!status.ok)
        show_read_failure(status.detail);
}

void HistoryWindow::take_count(quint64 request, qint64 matches)
{
    if (request != select_request)
        return;
    model->set_matching_rows(matches);
    show_status(tr("共 %1 条记录").arg(matches));
}

void HistoryWindow::retry_later(const HistoryStatus &status)
{
    // A history that does not exist yet is no fault: there is nothing to wait for, so no retry is
    // started and the back-off is reset.
    if (history_is_missing(settings)) {
        show_status(tr("还没有烧录记录"));
        retry_msec = 0;
        return;
    }
    LOG_AT << "history window:" << status.detail;
    // The wait starts at the first value and doubles with each failure in a row up to the maximum:
    // a first wait of w gives w, 2w, 4w and so on.
    retry_msec = retry_msec == 0 ? history_timeouts::window_retry_first_msec
                                 : qMin(retry_msec * 2, history_timeouts::window_retry_max_msec);
    // Both texts are put in by one arg() call, so a "%1" inside the database's own message is not
    // taken for a place to fill. The wait is shown in seconds with one decimal: 2500 ms reads 2.5.
    show_status(tr("数据库暂时无法访问，%1 秒后重试：%2")
                    .arg(QString::number(retry_msec / 1000.0, 'f', 1), status.detail));
    retry_timer->start(retry_msec);
}

void HistoryWindow::show_read_failure(const QString &detail)
{
    LOG_AT << "history window:" << detail;
    show_status(tr("读取记录失败：%1").arg(detail));
}

void HistoryWindow::take_summary(quint64 request, const HistoryStatus &status,
                                 const HistorySummary &summary)
{
    if (request != summary_request)
        return;
    if (!status.ok) {
        // Marks the summary as still owed, so the next change of tab asks again. Charts and
        // figures keep what they last showed; only the text line tells of the failure.
        summary_stale = true;
        form->lb_summary->setText(history_is_missing(settings)
                                      ? tr("还没有烧录记录")
                                      : tr("统计失败：%1").arg(status.detail));
        return;
    }
    show_summary(summary);
}

void HistoryWindow::show_summary(const HistorySummary &summary)
{
    form->lb_summary->setText(
        tr("烧录 %1 次：成功 %2，失败 %3，中断 %4，取消 %5，已是最新 %6。"
           "烧录过的盒子 %7 个，直通率 %8，最终良率 %9。")
            .arg(QString::number(summary.burns), QString::number(summary.successes),
                 QString::number(summary.failures), QString::number(summary.interrupted),
                 QString::number(summary.cancelled), QString::number(summary.current),
                 QString::number(summary.cases), percent(summary.first_pass_yield()),
                 percent(summary.final_yield())));
    show_days_chart(summary);
    show_reasons_chart(summary);
    show_figures(summary);
}

// Successes and failures per day, stacked.
void HistoryWindow::show_days_chart(const HistorySummary &summary)
{
    QChart *days = reset_chart(
        form->chart_days,
        summary.days.isEmpty()
            ? tr("每日成功与失败")
            : tr("每日成功与失败（%1 至 %2）")
                  .arg(summary.days.first().day.toString(QStringLiteral("yyyy-MM-dd")),
                       summary.days.last().day.toString(QStringLiteral("yyyy-MM-dd"))));
    // The two sets are filled in step with day_names: the value at a position belongs to the day
    // at that position.
    auto *successes = new QBarSet(tr("成功"));
    auto *failures = new QBarSet(tr("失败"));
    successes->setColor(QColor(0x2e, 0x9d, 0x4f));
    failures->setColor(QColor(0xd2, 0x3f, 0x31));
    QStringList day_names;
    qint64 highest = 0;
    for (const HistorySummary::Day &day : summary.days) {
        *successes << day.successes;
        *failures << day.failures;
        day_names << day.day.toString(QStringLiteral("yyyy-MM-dd"));
        // The bars are stacked, so the axis must reach the sum of a day's two counts, not the
        // larger one: 7 successes and 4 failures need 11.
        highest = qMax(highest, day.successes + day.failures);
    }
    auto *stacked = new QStackedBarSeries;
    stacked->append(successes);
    stacked->append(failures);
    // The series and the axes must be in the chart before attachAxis() can join them; without the
    // join the bars would not follow the axes' ranges.
    days->addSeries(stacked);
    auto *day_axis = new QBarCategoryAxis;
    day_axis->append(day_names);
    QValueAxis *burns_axis = count_axis(highest);
    days->addAxis(day_axis, Qt::AlignBottom);
    days->addAxis(burns_axis, Qt::AlignLeft);
    stacked->attachAxis(day_axis);
    stacked->attachAxis(burns_axis);
}

// Failures by reason, in the reader's language.
void HistoryWindow::show_reasons_chart(const HistorySummary &summary)
{
    QChart *messages = reset_chart(form->chart_messages, tr("失败原因"));
    // One bar per reason, named in the legend: the texts are too long for an axis.
    messages->legend()->setAlignment(Qt::AlignRight);
    auto *bars = new QHorizontalBarSeries;
    qint64 most = 0;
    for (const HistorySummary::Reason &reason : summary.reasons) {
        QString name = reason.reason.isEmpty() ? tr("（原因未记录）")
                                               : burn_reason_text(reason.reason);
        // The cut leaves room for the ellipsis: a text of 45 characters becomes 29 plus the
        // ellipsis, 30 in all. The count in brackets comes on top of that.
        if (name.size() > chart_label_chars)
            name = name.left(chart_label_chars - 1) + QChar(0x2026);
        // Each reason is a set with a single value, which gives it a colour and a legend entry of
        // its own.
        auto *cause = new QBarSet(
            QStringLiteral("%1 (%2)").arg(name, QString::number(reason.failures)));
        *cause << reason.failures;
        bars->append(cause);
        most = qMax(most, reason.failures);
    }
    messages->addSeries(bars);
    auto *cause_axis = new QBarCategoryAxis;
    // One nameless category holds the bars of all reasons, matching the single value in each set;
    // the axis is hidden because it has nothing to tell.
    cause_axis->append(QStringList{QString()});
    cause_axis->setVisible(false);
    QValueAxis *failure_axis = count_axis(most);
    messages->addAxis(cause_axis, Qt::AlignLeft);
    messages->addAxis(failure_axis, Qt::AlignBottom);
    bars->attachAxis(cause_axis);
    bars->attachAxis(failure_axis);
}

// The same numbers, and the stations', as a table that copies.
void HistoryWindow::show_figures(const HistorySummary &summary)
{
    // Collected first, so the table's row count is known before it is filled. Each entry must have
    // exactly three cells: group, name and value.
    QList<QStringList> rows;
    const QString total = tr("合计");
    rows << QStringList{total, tr("烧录"), QString::number(summary.burns)}
         << QStringList{total, tr("成功"), QString::number(summary.successes)}
         << QStringList{total, tr("失败"), QString::number(summary.failures)}
         << QStringList{total, tr("中断"), QString::number(summary.interrupted)}
         << QStringList{total, tr("取消"), QString::number(summary.cancelled)}
         << QStringList{total, tr("已是最新"), QString::number(summary.current)}
         << QStringList{total, tr("烧录过的盒子"), QString::number(summary.cases)}
         << QStringList{total, tr("直通率"), percent(summary.first_pass_yield())}
         << QStringList{total, tr("最终良率"), percent(summary.final_yield())};
    for (const HistorySummary::Day &day : summary.days) {
        const QString name = day.day.toString(QStringLiteral("yyyy-MM-dd"));
        rows << QStringList{name, tr("成功"), QString::number(day.successes)}
             << QStringList{name, tr("失败"), QString::number(day.failures)};
    }
    for (const HistorySummary::Reason &reason : summary.reasons)
        rows << QStringList{tr("失败原因"),
                            reason.reason.isEmpty() ? tr("（原因未记录）")
                                                    : burn_reason_text(reason.reason),
                            QString::number(reason.failures)};
    for (const HistorySummary::Message &message : summary.messages)
        rows << QStringList{tr("失败信息"), burn_result_translated(message.message),
                            QString::number(message.failures)};
    for (const HistorySummary::Station &station : summary.stations) {
        const QString name = tr("工位 %1").arg(station.station);
        rows << QStringList{name, tr("烧录"), QString::number(station.burns)}
             << QStringList{name, tr("良率"), percent(station.yield())}
             << QStringList{name, tr("用时中位数(秒)"),
                            QString::number(station.median_seconds, 'f', 1)};
    }
    // Setting the count also drops rows left over from a longer summary. setItem() takes ownership
    // of the new item and deletes the one it replaces.
    form->tw_figures->setRowCount(rows.size());
    for (int row = 0; row < rows.size(); ++row)
        for (int column = 0; column < 3; ++column)
            form->tw_figures->setItem(row, column, new QTableWidgetItem(rows.at(row).at(column)));
}

// Builds tab-separated lines, headers first, which spreadsheets paste as cells. Cells are read
// without a null test, so this relies on show_figures() giving every cell of a row an item.
void HistoryWindow::copy_figures()
{
    QStringList lines;
    QStringList headers;
    for (int column = 0; column < form->tw_figures->columnCount(); ++column)
        headers << form->tw_figures->horizontalHeaderItem(column)->text();
    lines << headers.join(QLatin1Char('\t'));
    for (int row = 0; row < form->tw_figures->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < form->tw_figures->columnCount(); ++column)
            cells << form->tw_figures->item(row, column)->text();
        lines << cells.join(QLatin1Char('\t'));
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    show_status(tr("已复制 %1 行统计数据").arg(form->tw_figures->rowCount()));
}

void HistoryWindow::choose_export_file()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出 CSV"), QDir::current().filePath(QStringLiteral("burn_history.csv")),
        tr("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled; the status line then stays as it was.
    if (path.isEmpty())
        return;
    // Checked before a worker is started, so a target that cannot be used is reported at once and
    // the buttons stay as they are.
    const HistoryStatus target = check_history_csv_target(path);
    if (!target.ok) {
        show_status(tr("导出失败：%1").arg(target.detail));
        return;
    }
    // An export has a reader of its own: browsing goes on meanwhile.
    exporter = HistoryWorker::start(settings, nullptr);
    connect(exporter, &HistoryWorker::export_progress, form->pb_export, &QProgressBar::setValue);
    connect(exporter, &HistoryWorker::export_progress, this, [this](qint64 rows) {
        // The model's count belongs to the query being browsed, which may change during the
        // export, so the maximum is never set below the rows already written: a count of 200 with
        // 350 rows exported gives 350.
        form->pb_export->setMaximum(qMax<qint64>(model->matching_rows(), rows));
    });
    connect(exporter, &HistoryWorker::exported, this, &HistoryWindow::take_export);
    // One export at a time: a second would overwrite the exporter pointer, and the first worker
    // could no longer be cancelled or stopped. take_export() enables the button again.
    form->btn_export->setEnabled(false);
    // An empty range shows a busy bar until the first progress report brings a maximum.
    form->pb_export->setRange(0, 0);
    form->pb_export->show();
    form->btn_cancel_export->show();
    show_status(tr("正在导出到 %1…").arg(QDir::toNativeSeparators(path)));
    QMetaObject::invokeMethod(exporter, "export_csv", Qt::QueuedConnection,
                              Q_ARG(HistoryFilter, shown_filter), Q_ARG(QString, path));
}

void HistoryWindow::cancel_export()
{
    // Set directly, not through a queued call, which would wait in the worker's queue until the
    // running export was over. The window's buttons change back only when the worker reports its
    // end.
    if (exporter != nullptr)
        exporter->cancel_export = 1;
}

void HistoryWindow::take_export(const HistoryStatus &status, qint64 rows, const QString &path)
{
    // The worker served this one export. The pointer is cleared so that neither the destructor nor
    // cancel_export() touches it afterwards, and the buttons are restored before the result is
    // looked at, so a failed export can be tried again.
    exporter->stop();
    exporter = nullptr;
    form->btn_export->setEnabled(true);
    form->pb_export->hide();
    form->btn_cancel_export->hide();
    if (!status.ok) {
        LOG_AT << "history export:" << status.detail;
        show_status(tr("导出失败：%1").arg(status.detail));
        return;
    }
    show_status(tr("已导出 %1 条记录到 %2")
                    .arg(QString::number(rows), QDir::toNativeSeparators(path)));
}

void HistoryWindow::show_store_problem(const QString &reason)
{
    LOG_AT << "history window: the store is unavailable:" << reason;
    store_problem = store_problem_text(reason);
    // Writes the last text again, which adds the store's trouble below it without losing what the
    // window said before.
    show_status(status_text);
}

void HistoryWindow::show_status(const QString &text)
{
    // The store's trouble stays in view whatever the window did last.
    status_text = text;
    // status_text holds the text without the trouble line, so showing it again never adds that
    // line twice, and it disappears with the next status once store_problem is cleared.
    form->lb_status->setText(store_problem.isEmpty() ? text
                                                     : text + QLatin1Char('\n') + store_problem);
}
