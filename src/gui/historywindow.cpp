#include "historywindow.h"

#include "history/historycsv.h"
#include "history/historydatabase.h"
#include "history/historystore.h"
#include "history/historyworker.h"
#include "log.h"
#include "process/burnresult.h"
#include "history/historytimeouts.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using namespace QtCharts;
#endif

namespace {

// The date range a ticked box starts with.
constexpr int default_days = 30;
// Failure messages in the chart's legend are cut to this many characters
// (the table has them whole).
constexpr int chart_label_chars = 30;

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString percent(double ratio)
{
    return QString::number(ratio * 100, 'f', 1) + QLatin1Char('%');
}

QChartView *chart_view(const char *name, QWidget *parent)
{
    auto *view = named(new QChartView(new QChart, parent), name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(200);
    return view;
}

// The chart emptied of the last summary's series and axes, under a new title.
QChart *reset_chart(QChartView *view, const QString &title)
{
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
    const qint64 top = qMax<qint64>(highest, 1);
    qint64 step = 1;
    for (qint64 scale = 1;; scale *= 10) {
        if (top <= 8 * scale) { step = scale; break; }
        if (top <= 16 * scale) { step = 2 * scale; break; }
        if (top <= 40 * scale) { step = 5 * scale; break; }
    }
    const qint64 end = (top + step - 1) / step * step;
    auto *axis = new QValueAxis;
    axis->setRange(0, double(end));
    axis->setTickCount(int(end / step) + 1);
    axis->setMinorTickCount(0);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

QString store_problem_text(const QString &reason)
{
    return HistoryWindow::tr("记录数据库不可用，新记录暂存在待写文件中：%1").arg(reason);
}

} // namespace

HistoryWindow::HistoryWindow(HistoryStore *store, QWidget *parent)
    : QDialog(parent), settings(store->settings()), model(new HistoryModel(this))
{
    setWindowTitle(tr("烧录记录"));
    resize(1100, 640);

    serial_edit = named(new QLineEdit(this), "le_serial");
    serial_edit->setPlaceholderText(tr("序列号"));
    model_edit = named(new QLineEdit(this), "le_model");
    model_edit->setPlaceholderText(tr("型号"));
    station_edit = named(new QLineEdit(this), "le_station");
    station_edit->setPlaceholderText(tr("工位"));
    result_box = named(new QComboBox(this), "cb_result");
    result_box->addItem(tr("全部"), HistoryFilter::All);
    result_box->addItem(tr("成功"), HistoryFilter::Succeeded);
    result_box->addItem(tr("失败"), HistoryFilter::Failed);
    result_box->addItem(tr("取消"), HistoryFilter::Cancelled);
    result_box->addItem(tr("中断"), HistoryFilter::Interrupted);
    result_box->addItem(tr("烧录中"), HistoryFilter::Running);
    result_box->addItem(tr("已是最新"), HistoryFilter::Current);
    date_box = named(new QCheckBox(tr("日期"), this), "chk_dates");
    from_edit = named(new QDateEdit(QDate::currentDate().addDays(-default_days), this), "de_from");
    to_edit = named(new QDateEdit(QDate::currentDate(), this), "de_to");
    for (QDateEdit *edit : {from_edit, to_edit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    auto *search = named(new QPushButton(tr("查询"), this), "btn_search");
    search->setDefault(true);
    export_button = named(new QPushButton(tr("导出 CSV"), this), "btn_export");
    cancel_button = named(new QPushButton(tr("取消导出"), this), "btn_cancel_export");
    cancel_button->hide();
    export_bar = named(new QProgressBar(this), "pb_export");
    export_bar->setRange(0, 0);
    export_bar->setFormat(tr("已导出 %v 条"));
    export_bar->setTextVisible(true);
    export_bar->hide();

    table = named(new QTableView(this), "tv_history");
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    status_label = named(new QLabel(this), "lb_status");
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_label->setWordWrap(true);

    tabs = named(new QTabWidget(this), "tab_history");
    tabs->addTab(table, tr("记录"));
    tabs->addTab(make_statistics_tab(), tr("统计"));

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("序列号"), this));
    filters->addWidget(serial_edit);
    filters->addWidget(new QLabel(tr("型号"), this));
    filters->addWidget(model_edit);
    filters->addWidget(new QLabel(tr("工位"), this));
    filters->addWidget(station_edit);
    filters->addWidget(new QLabel(tr("结果"), this));
    filters->addWidget(result_box);
    filters->addWidget(date_box);
    filters->addWidget(from_edit);
    filters->addWidget(new QLabel(tr("至"), this));
    filters->addWidget(to_edit);
    filters->addWidget(search);
    filters->addStretch();
    filters->addWidget(export_button);
    auto *exporting = new QHBoxLayout;
    exporting->addWidget(status_label, 1);
    exporting->addWidget(export_bar);
    exporting->addWidget(cancel_button);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(tabs);
    layout->addLayout(exporting);

    typing_timer = new QTimer(this);
    typing_timer->setSingleShot(true);
    typing_timer->setInterval(history_timeouts::window_typing_msec);
    slow_timer = new QTimer(this);
    slow_timer->setSingleShot(true);
    slow_timer->setInterval(history_timeouts::window_slow_msec);
    retry_timer = new QTimer(this);
    retry_timer->setSingleShot(true);

    reader = HistoryWorker::start(settings, nullptr);
    connect(reader, &HistoryWorker::selected, this, &HistoryWindow::take_rows);
    connect(reader, &HistoryWorker::more_rows, this, &HistoryWindow::take_more);
    connect(reader, &HistoryWorker::counted, this, &HistoryWindow::take_count);
    connect(reader, &HistoryWorker::summarized, this, &HistoryWindow::take_summary);
    connect(model, &HistoryModel::more_wanted, this, [this] {
        QMetaObject::invokeMethod(reader, "more", Qt::QueuedConnection,
                                  Q_ARG(quint64, select_request));
    });

    connect(date_box, &QCheckBox::toggled, from_edit, &QWidget::setEnabled);
    connect(date_box, &QCheckBox::toggled, to_edit, &QWidget::setEnabled);
    // A changed filter runs the query again: what is shown is what it says.
    connect(result_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &HistoryWindow::refresh);
    connect(date_box, &QCheckBox::toggled, this, &HistoryWindow::refresh);
    for (QDateEdit *edit : {from_edit, to_edit})
        connect(edit, &QDateEdit::dateChanged, typing_timer, qOverload<>(&QTimer::start));
    connect(search, &QPushButton::clicked, this, &HistoryWindow::refresh);
    connect(serial_edit, &QLineEdit::returnPressed, this, &HistoryWindow::refresh);
    connect(model_edit, &QLineEdit::returnPressed, this, &HistoryWindow::refresh);
    connect(station_edit, &QLineEdit::returnPressed, this, &HistoryWindow::refresh);
    for (QLineEdit *edit : {serial_edit, model_edit, station_edit})
        connect(edit, &QLineEdit::textEdited, typing_timer, qOverload<>(&QTimer::start));
    connect(typing_timer, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(retry_timer, &QTimer::timeout, this, &HistoryWindow::refresh);
    connect(slow_timer, &QTimer::timeout, this, [this] {
        show_status(tr("数据库暂时无法访问，仍在等待回应…"));
    });
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (summary_stale)
            ask_for_summary();
    });
    connect(export_button, &QPushButton::clicked, this, &HistoryWindow::choose_export_file);
    connect(cancel_button, &QPushButton::clicked, this, &HistoryWindow::cancel_export);
    connect(store, &HistoryStore::unavailable, this, &HistoryWindow::show_store_problem);
    // Back again: the trouble leaves the status line and the rows it kept are read.
    connect(store, &HistoryStore::available, this, [this] {
        if (store_problem.isEmpty())
            return;
        store_problem.clear();
        refresh();
    });

    if (!store->unavailable_reason().isEmpty())
        store_problem = store_problem_text(store->unavailable_reason());
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    // The readers finish on their own time; a hung server keeps nobody here.
    reader->stop();
    if (exporter != nullptr)
        exporter->stop();
}

QWidget *HistoryWindow::make_statistics_tab()
{
    auto *page = named(new QWidget(this), "page_statistics");
    summary_label = named(new QLabel(page), "lb_summary");
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    days_chart = chart_view("chart_days", page);
    messages_chart = chart_view("chart_messages", page);
    figures_table = named(new QTableWidget(0, 3, page), "tw_figures");
    figures_table->setHorizontalHeaderLabels({tr("分组"), tr("项目"), tr("数值")});
    figures_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figures_table->verticalHeader()->hide();
    // The values stay in view; a long failure message is elided instead.
    figures_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    figures_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    figures_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    auto *copy = named(new QPushButton(tr("复制数据"), page), "btn_copy_figures");
    connect(copy, &QPushButton::clicked, this, &HistoryWindow::copy_figures);

    auto *charts = new QVBoxLayout;
    charts->addWidget(days_chart, 1);
    charts->addWidget(messages_chart, 1);
    auto *side = new QVBoxLayout;
    side->addWidget(figures_table);
    side->addWidget(copy);
    auto *lower = new QHBoxLayout;
    lower->addLayout(charts, 3);
    lower->addLayout(side, 2);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(summary_label);
    layout->addLayout(lower);
    return page;
}

HistoryFilter HistoryWindow::filter_from_form() const
{
    HistoryFilter filter;
    filter.serial = serial_edit->text().trimmed();
    filter.model = model_edit->text().trimmed();
    filter.station = station_edit->text().trimmed();
    filter.result = HistoryFilter::Result(result_box->currentData().toInt());
    if (date_box->isChecked()) {
        filter.from = from_edit->date();
        filter.to = to_edit->date();
    }
    return filter;
}

void HistoryWindow::refresh()
{
    typing_timer->stop();
    retry_timer->stop();
    reader->newest_select = ++select_request;
    shown_filter = filter_from_form();
    QMetaObject::invokeMethod(reader, "select", Qt::QueuedConnection,
                              Q_ARG(quint64, select_request),
                              Q_ARG(HistoryFilter, shown_filter));
    summary_stale = true;
    if (tabs->currentIndex() == 1)
        ask_for_summary();
    slow_timer->start();
    show_status(tr("查询中…"));
}

void HistoryWindow::ask_for_summary()
{
    summary_stale = false;
    reader->newest_summary = ++summary_request;
    summary_label->setText(tr("查询中…"));
    QMetaObject::invokeMethod(reader, "summarize", Qt::QueuedConnection,
                              Q_ARG(quint64, summary_request),
                              Q_ARG(HistoryFilter, shown_filter));
}

void HistoryWindow::take_rows(quint64 request, const HistoryStatus &status,
                              const HistoryRows &rows, bool last)
{
    if (request != select_request)
        return;
    slow_timer->stop();
    if (!status.ok) {
        model->show_rows({}, true);
        retry_later(status);
        return;
    }
    retry_msec = 0;
    model->show_rows(rows, last);
    table->resizeColumnsToContents();
    if (!last)
        show_status(tr("查询中…"));
}

void HistoryWindow::take_more(quint64 request, const HistoryStatus &status,
                              const HistoryRows &rows, bool last)
{
    if (request != select_request)
        return;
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
    if (history_is_missing(settings)) {
        show_status(tr("还没有烧录记录"));
        retry_msec = 0;
        return;
    }
    LOG_AT << "history window:" << status.detail;
    retry_msec = retry_msec == 0 ? history_timeouts::window_retry_first_msec
                                 : qMin(retry_msec * 2, history_timeouts::window_retry_max_msec);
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
        summary_stale = true;
        summary_label->setText(history_is_missing(settings)
                                   ? tr("还没有烧录记录")
                                   : tr("统计失败：%1").arg(status.detail));
        return;
    }
    show_summary(summary);
}

void HistoryWindow::show_summary(const HistorySummary &summary)
{
    summary_label->setText(
        tr("烧录 %1 次：成功 %2，失败 %3，中断 %4，取消 %5，已是最新 %6。"
           "烧录过的盒子 %7 个，直通率 %8，最终良率 %9。")
            .arg(QString::number(summary.burns), QString::number(summary.successes),
                 QString::number(summary.failures), QString::number(summary.interrupted),
                 QString::number(summary.cancelled), QString::number(summary.current),
                 QString::number(summary.cases), percent(summary.first_pass_yield()),
                 percent(summary.final_yield())));

    // Successes and failures per day, stacked.
    QChart *days = reset_chart(
        days_chart, summary.days.isEmpty()
                        ? tr("每日成功与失败")
                        : tr("每日成功与失败（%1 至 %2）")
                              .arg(summary.days.first().day.toString(QStringLiteral("yyyy-MM-dd")),
                                   summary.days.last().day.toString(QStringLiteral("yyyy-MM-dd"))));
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
        highest = qMax(highest, day.successes + day.failures);
    }
    auto *stacked = new QStackedBarSeries;
    stacked->append(successes);
    stacked->append(failures);
    days->addSeries(stacked);
    auto *day_axis = new QBarCategoryAxis;
    day_axis->append(day_names);
    QValueAxis *burns_axis = count_axis(highest);
    days->addAxis(day_axis, Qt::AlignBottom);
    days->addAxis(burns_axis, Qt::AlignLeft);
    stacked->attachAxis(day_axis);
    stacked->attachAxis(burns_axis);

    // Failures by reason, in the reader's language.
    QChart *messages = reset_chart(messages_chart, tr("失败原因"));
    // One bar per reason, named in the legend: the texts are too long for an axis.
    messages->legend()->setAlignment(Qt::AlignRight);
    auto *bars = new QHorizontalBarSeries;
    qint64 most = 0;
    for (const HistorySummary::Reason &reason : summary.reasons) {
        QString name = reason.reason.isEmpty() ? tr("（原因未记录）")
                                               : burn_reason_text(reason.reason);
        if (name.size() > chart_label_chars)
            name = name.left(chart_label_chars - 1) + QChar(0x2026);
        auto *cause = new QBarSet(
            QStringLiteral("%1 (%2)").arg(name, QString::number(reason.failures)));
        *cause << reason.failures;
        bars->append(cause);
        most = qMax(most, reason.failures);
    }
    messages->addSeries(bars);
    auto *cause_axis = new QBarCategoryAxis;
    cause_axis->append(QStringList{QString()});
    cause_axis->setVisible(false);
    QValueAxis *failure_axis = count_axis(most);
    messages->addAxis(cause_axis, Qt::AlignLeft);
    messages->addAxis(failure_axis, Qt::AlignBottom);
    bars->attachAxis(cause_axis);
    bars->attachAxis(failure_axis);

    // The same numbers, and the stations', as a table that copies.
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
    figures_table->setRowCount(rows.size());
    for (int row = 0; row < rows.size(); ++row)
        for (int column = 0; column < 3; ++column)
            figures_table->setItem(row, column, new QTableWidgetItem(rows.at(row).at(column)));
}

void HistoryWindow::copy_figures()
{
    QStringList lines;
    QStringList headers;
    for (int column = 0; column < figures_table->columnCount(); ++column)
        headers << figures_table->horizontalHeaderItem(column)->text();
    lines << headers.join(QLatin1Char('\t'));
    for (int row = 0; row < figures_table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < figures_table->columnCount(); ++column)
            cells << figures_table->item(row, column)->text();
        lines << cells.join(QLatin1Char('\t'));
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    show_status(tr("已复制 %1 行统计数据").arg(figures_table->rowCount()));
}

void HistoryWindow::choose_export_file()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出 CSV"), QDir::current().filePath(QStringLiteral("burn_history.csv")),
        tr("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    const HistoryStatus target = check_history_csv_target(path);
    if (!target.ok) {
        show_status(tr("导出失败：%1").arg(target.detail));
        return;
    }
    // An export has a reader of its own: browsing goes on meanwhile.
    exporter = HistoryWorker::start(settings, nullptr);
    connect(exporter, &HistoryWorker::export_progress, export_bar, &QProgressBar::setValue);
    connect(exporter, &HistoryWorker::export_progress, this, [this](qint64 rows) {
        export_bar->setMaximum(qMax<qint64>(model->matching_rows(), rows));
    });
    connect(exporter, &HistoryWorker::exported, this, &HistoryWindow::take_export);
    export_button->setEnabled(false);
    export_bar->setRange(0, 0);
    export_bar->show();
    cancel_button->show();
    show_status(tr("正在导出到 %1…").arg(QDir::toNativeSeparators(path)));
    QMetaObject::invokeMethod(exporter, "export_csv", Qt::QueuedConnection,
                              Q_ARG(HistoryFilter, shown_filter), Q_ARG(QString, path));
}

void HistoryWindow::cancel_export()
{
    if (exporter != nullptr)
        exporter->cancel_export = 1;
}

void HistoryWindow::take_export(const HistoryStatus &status, qint64 rows, const QString &path)
{
    exporter->stop();
    exporter = nullptr;
    export_button->setEnabled(true);
    export_bar->hide();
    cancel_button->hide();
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
    show_status(status_text);
}

void HistoryWindow::show_status(const QString &text)
{
    // The store's trouble stays in view whatever the window did last.
    status_text = text;
    status_label->setText(store_problem.isEmpty() ? text
                                                  : text + QLatin1Char('\n') + store_problem);
}
