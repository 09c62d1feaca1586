#include "stationview.h"
#include "ui_stationview.h"

#include "station/station.h"
#include "stationmodel.h"
#include "stationprogressdelegate.h"
#include "toast.h"
#include "utilities/configs.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {
// Long port paths keep their start and their end (by-id names differ at the end).
class MiddleElidedDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// The result wraps onto a second line rather than push the columns out of the window.
class WrappingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
    }
};

// A result up to this wide keeps one line; a longer one may take two.
constexpr int one_line_result_width = 160;
// Two lines of the result, or of the versions, in a row (at least).
constexpr int row_height = 38;

// A port column fitted to its contents takes at most this much; the rest shows elided.
constexpr int max_port_width = 220;
// A user's change of widths is written once the dragging stops.
constexpr int keep_widths_delay_msec = 500;

// The width of the widest of these texts.
int widest_text(const QFontMetrics &metrics, const QStringList &texts)
{
    int width = 0;
    for (const QString &text : texts)
        width = qMax(width, metrics.horizontalAdvance(text));
    return width;
}
} // namespace


StationView::StationView(Configs *configs, HistoryStore *history, QWidget *parent)
    : QWidget(parent), form(new Ui::StationView), configs(configs)
{
    form->setupUi(this);
    // Paints the rounded panel of the style sheet over the window's picture.
    setAttribute(Qt::WA_StyledBackground);
    // Always enabled, so the page can always take the focus.
    setFocusProxy(form->btn_station_back);

    station = new Station(configs, history, this);
    // Every port looked at has a row: a silent one says so.
    station->set_list_silent_ports(true);
    model = new StationModel(station->cases(), this);

    set_up_table();
    connect_controls();
    apply_settings();
    connect_station();
    set_tool_tips();
    set_config_path(QString());
    update_counts();
    update_controls();
}

void StationView::set_up_table()
{
    QTableView *table = form->tv_station_cases;
    table->setModel(model);
    table->setItemDelegateForColumn(StationModel::progress_column,
                                    new StationProgressDelegate(table));
    table->setItemDelegateForColumn(StationModel::port_column, new MiddleElidedDelegate(table));
    table->setItemDelegateForColumn(StationModel::message_column, new WrappingDelegate(table));
    table->verticalHeader()->setDefaultSectionSize(
        qMax(row_height, 2 * table->fontMetrics().lineSpacing() + 8));
    size_changing_columns();
    order_columns();
    table->viewport()->installEventFilter(this);
    connect(model, &QAbstractItemModel::dataChanged, this, &StationView::fit_result_column);
    connect(model, &QAbstractItemModel::modelReset, this, &StationView::fit_columns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &StationView::fit_columns);
    fit_columns();
    restore_widths();
    keep_timer = new QTimer(this);
    keep_timer->setSingleShot(true);
    keep_timer->setInterval(keep_widths_delay_msec);
    connect(keep_timer, &QTimer::timeout, this, &StationView::keep_widths);
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (fitting || column == StationModel::message_column)
                    return;
                fit_result_column();
                while (user_widths.size() < StationModel::column_count)
                    user_widths << 0;
                user_widths[column] = width;
                keep_timer->start();
            });
}

void StationView::size_changing_columns()
{
    // Columns whose texts change during a burn get room for the longest one;
    // the others fit their contents whenever rows come (see fit_columns).
    QTableView *table = form->tv_station_cases;
    QHeaderView *header = table->horizontalHeader();
    const QFontMetrics metrics(table->font());
    header->resizeSection(
        StationModel::state_column,
        widest_text(metrics, {StationModel::state_text(StationModel::State::cancelled),
                              StationModel::state_text(StationModel::State::current)})
            + 24);
    header->resizeSection(StationModel::progress_column, 70);
    header->resizeSection(StationModel::seconds_column,
                          qMax(header->sectionSizeHint(StationModel::seconds_column),
                               metrics.horizontalAdvance(QStringLiteral("888.8")) + 24));
    const int verification = widest_text(
        metrics,
        {StationModel::verification_text(StationCases::Verification::verified),
         StationModel::verification_text(StationCases::Verification::versions_unchanged),
         StationModel::verification_text(StationCases::Verification::not_back)});
    // Two lines where need be.
    header->resizeSection(StationModel::verified_column,
                          qMax(header->sectionSizeHint(StationModel::verified_column),
                               (verification + 1) / 2 + 28));
}

void StationView::order_columns()
{
    // Every column can be resized. What a technician looks at comes first:
    // the case, its state and progress, and why it failed, read without
    // hovering; the result takes what the others leave. The versions follow.
    QTableView *table = form->tv_station_cases;
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    const StationModel::Column order[] = {
        StationModel::port_column,     StationModel::model_column,
        StationModel::serial_column,   StationModel::state_column,
        StationModel::progress_column, StationModel::message_column,
        StationModel::seconds_column,  StationModel::verified_column,
        StationModel::flash_column,    StationModel::versions_column,
        StationModel::tx1_column,      StationModel::tx2_column,
        StationModel::rx_column,       StationModel::box_column};
    for (int visual = 0; visual < int(std::size(order)); ++visual)
        header->moveSection(header->visualIndex(order[visual]), visual);
    // The four versions show in one cell, so that every column fits in the window.
    for (const int column : {StationModel::tx1_column, StationModel::tx2_column,
                             StationModel::rx_column, StationModel::box_column})
        table->setColumnHidden(column, true);
}

void StationView::connect_controls()
{
    connect(form->btn_station_back, &QPushButton::clicked, this, &StationView::back_requested);
    connect(form->btn_station_choose_config, &QPushButton::clicked, this,
            &StationView::choose_config_requested);
    connect(form->btn_station_refresh, &QPushButton::clicked, this, &StationView::refresh_clicked);
    connect(form->btn_station_burn_all, &QPushButton::clicked, this,
            &StationView::burn_all_clicked);
    connect(form->btn_station_stop, &QPushButton::clicked, this, [this]() {
        station->stop();
        show_status(tr("已停止"));
    });
    connect(form->cb_station_auto, &QCheckBox::clicked, this, &StationView::auto_clicked);
    connect(form->btn_station_burn_again, &QPushButton::clicked, this,
            [this]() { burn_again(selected_rows()); });
    QTableView *table = form->tv_station_cases;
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &StationView::show_row_menu);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &StationView::update_controls);
    connect(model, &StationModel::counts_changed, this, &StationView::update_controls);
}

void StationView::apply_settings()
{
    // Remembered in the settings; off when they say nothing.
    form->cb_station_skip_current->setChecked(configs != nullptr
                                              && configs->get_station_skip_current());
    station->set_skip_current(form->cb_station_skip_current->isChecked());
    connect(form->cb_station_skip_current, &QCheckBox::toggled, this, [this](bool on) {
        station->set_skip_current(on);
        if (configs != nullptr)
            configs->set_station_skip_current(on);
    });

    // Verification: the check box with its seconds, remembered as one value
    // (0: off).
    const int verify_s = configs != nullptr ? configs->get_station_verify_after_s() : 0;
    form->sb_station_verify_s->setRange(1, 3600);
    form->sb_station_verify_s->setValue(verify_s > 0 ? qMin(verify_s, 3600) : 60);
    form->cb_station_verify->setChecked(verify_s > 0);
    apply_verify();
    // Only a change of the user's is written back.
    const auto verify_changed = [this]() {
        const int seconds = apply_verify();
        if (configs != nullptr)
            configs->set_station_verify_after_s(seconds);
    };
    connect(form->cb_station_verify, &QCheckBox::toggled, this, verify_changed);
    connect(form->sb_station_verify_s, &QSpinBox::editingFinished, this, verify_changed);
}

int StationView::apply_verify()
{
    const int seconds =
        form->cb_station_verify->isChecked() ? form->sb_station_verify_s->value() : 0;
    // The result says what the verification found ("烧录成功，已验证"): its
    // own column would only push the versions out of the window.
    form->tv_station_cases->setColumnHidden(StationModel::verified_column, true);
    fit_result_column();
    station->set_verify_after_s(seconds);
    return seconds;
}

void StationView::connect_station()
{
    connect(station, &Station::refreshed, this, &StationView::refreshed);
    connect(station, &Station::run_finished, this, &StationView::run_finished);
    connect(station, &Station::activity_changed, this, &StationView::update_controls);
    connect(station, &Station::auto_mode_changed, this, [this](bool on) {
        const QSignalBlocker blocker(form->cb_station_auto);
        form->cb_station_auto->setChecked(on);
        show_status(on ? auto_on_text() : tr("自动烧录已关闭"));
    });
    connect(model, &StationModel::counts_changed, this, &StationView::update_counts);
}

void StationView::set_tool_tips()
{
    form->btn_station_refresh->setToolTip(tr("查找已连接的收纳盒"));
    form->btn_station_burn_all->setToolTip(tr("同时烧录列表中的全部收纳盒"));
    form->btn_station_stop->setToolTip(tr("取消全部烧录"));
    form->btn_station_burn_again->setToolTip(
        tr("再次烧录选中的收纳盒（也可在行上点右键），自动烧录时也可用"));
    form->cb_station_auto->setToolTip(
        tr("新插入的收纳盒自动烧录一次；失败的收纳盒拔出后再插入会重新烧录，"
           "也可选中后点“重新烧录”"));
    form->cb_station_skip_current->setToolTip(
        tr("各单元版本已与升级包一致的收纳盒不烧录，显示为已是最新"));
    form->cb_station_verify->setToolTip(
        tr("烧录后等待收纳盒重启，再查询各单元版本是否与升级包一致"));
    form->sb_station_verify_s->setToolTip(tr("等待收纳盒重启并重新应答的最长时间"));
}

StationView::~StationView()
{
    if (keep_timer->isActive())
        keep_widths();
    // The table lets go of the rows before the station takes its cases with
    // it; the station's workers go next: their ends must not reach a half-gone view.
    delete model;
    delete station;
    delete form;
}

bool StationView::has_running_job() const
{
    return station->has_running_job();
}

bool StationView::has_running_burn() const
{
    return station->running_burns() > 0;
}

void StationView::cancel_and_wait(const QDeadlineTimer &deadline)
{
    station->cancel_and_wait(deadline);
}

void StationView::set_config_path(const QString &path)
{
    station->set_config_path(path);
    form->lb_station_config->setText(path.isEmpty() ? tr("未选择") : path);
    form->lb_station_config->setToolTip(path);
    update_controls();
}

void StationView::park_focus()
{
    // The table does nothing on Space or Enter and is never disabled; left
    // on a button that is disabled, the focus would move on to Stop.
    form->tv_station_cases->setFocus(Qt::OtherFocusReason);
}

void StationView::refresh_clicked()
{
    park_focus();
    if (station->refresh())
        show_status(tr("刷新中"));
}

void StationView::refreshed(int cases)
{
    QString text = cases > 0 ? tr("刷新完成，共 %1 个收纳盒").arg(cases)
                             : tr("刷新完成，未找到收纳盒");
    int silent = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        silent += model->index(row, 0).data(StationModel::silent_role).toBool() ? 1 : 0;
    if (silent > 0)
        text += tr("；%n 个端口无应答", nullptr, silent);
    show_status(text);
}

QList<int> StationView::selected_rows() const
{
    QList<int> rows;
    for (const QModelIndex &index : form->tv_station_cases->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void StationView::show_row_menu(const QPoint &pos)
{
    QTableView *table = form->tv_station_cases;
    const QModelIndex index = table->indexAt(pos);
    if (!index.isValid())
        return;
    table->selectRow(index.row());
    QMenu menu(this);
    QAction *again = menu.addAction(tr("重新烧录"));
    again->setEnabled(station->can_burn_again(index.row()));
    const int row = index.row();
    connect(again, &QAction::triggered, this, [this, row]() { burn_again({row}); });
    menu.exec(table->viewport()->mapToGlobal(pos));
}

void StationView::burn_again(const QList<int> &rows)
{
    QStringList ports;
    for (const int row : rows)
        if (station->can_burn_again(row))
            ports << model->device(row).port;
    if (ports.isEmpty())
        return;
    park_focus();
    const Station::BurnAnswer answer = station->burn_ports(ports);
    if (answer.refusal == Station::BurnRefusal::accepted)
        show_status(tr("重新烧录：%1").arg(answer.accepted.join(QStringLiteral(", "))));
}

void StationView::burn_all_clicked()
{
    if (station->config_path().isEmpty()) {
        show_message(tr("请先选择升级配置（解压的升级包中的7K30A_upg.ini），再全部烧录"));
        return;
    }
    if (model->rowCount() == 0) {
        show_message(tr("列表中没有收纳盒，请先刷新"));
        return;
    }
    park_focus();
    if (station->burn_all())
        show_status(tr("全部烧录中"));
}

void StationView::auto_clicked(bool on)
{
    if (station->set_auto_mode(on))
        return;
    {
        const QSignalBlocker blocker(form->cb_station_auto);
        form->cb_station_auto->setChecked(station->auto_mode());
    }
    show_message(tr("自动烧录需要升级配置，请先选择解压的升级包中的7K30A_upg.ini"));
}

void StationView::run_finished()
{
    // Said only while nothing burns: a burn that starts later takes it back.
    if (model->count(StationModel::State::burning) > 0)
        return;
    const int succeeded = model->count(StationModel::State::succeeded);
    const int current = model->count(StationModel::State::current);
    const int failed = model->count(StationModel::State::failed);
    const int cancelled = model->count(StationModel::State::cancelled);
    // The up-to-date count is told only when there is one.
    const QString text = current > 0
        ? tr("烧录结束：成功 %1，已是最新 %2，失败 %3，已取消 %4")
              .arg(QString::number(succeeded), QString::number(current), QString::number(failed),
                   QString::number(cancelled))
        : tr("烧录结束：成功 %1，失败 %2，已取消 %3")
              .arg(QString::number(succeeded), QString::number(failed), QString::number(cancelled));
    show_status(text, true);
}

void StationView::show_status(const QString &text, bool run_end)
{
    form->lb_station_status->setText(text);
    showing_run_end = run_end;
}

void StationView::fit_columns()
{
    fitting = true;
    QTableView *table = form->tv_station_cases;
    for (int column = StationModel::port_column; column < StationModel::column_count; ++column) {
        if (column == StationModel::state_column || column == StationModel::progress_column
            || column == StationModel::message_column || column == StationModel::seconds_column
            || column == StationModel::verified_column)
            continue;
        if (user_widths.value(column) > 0)
            continue;
        table->resizeColumnToContents(column);
        if (column == StationModel::port_column && table->columnWidth(column) > max_port_width)
            table->setColumnWidth(column, max_port_width);
    }
    fitting = false;
    fit_result_column();
}

bool StationView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == form->tv_station_cases->viewport() && event->type() == QEvent::Resize)
        fit_result_column();
    return QWidget::eventFilter(watched, event);
}

void StationView::fit_result_column()
{
    if (fitting)
        return;
    QTableView *table = form->tv_station_cases;
    const QFontMetrics metrics(table->font());
    constexpr int padding = 16;
    int needed = table->horizontalHeader()->sectionSizeHint(StationModel::message_column);
    for (int row = 0; row < model->rowCount(); ++row) {
        const int text = metrics.horizontalAdvance(
                             model->index(row, StationModel::message_column).data().toString())
            + padding;
        // A long one takes two lines: a little more than half its width.
        needed = qMax(needed, text <= one_line_result_width
                                  ? text
                                  : qMax(one_line_result_width, text * 11 / 20 + padding));
    }
    int others = 0;
    for (int column = 0; column < StationModel::column_count; ++column)
        if (column != StationModel::message_column && !table->isColumnHidden(column))
            others += table->columnWidth(column);
    const int width = qMax(needed, table->viewport()->width() - others);
    if (width == table->columnWidth(StationModel::message_column))
        return;
    fitting = true;
    table->setColumnWidth(StationModel::message_column, width);
    fitting = false;
}

void StationView::restore_widths()
{
    if (configs == nullptr)
        return;
    const QList<int> widths = configs->get_station_column_widths();
    // Widths of another table (other columns) are not ours.
    if (widths.size() != StationModel::column_count)
        return;
    user_widths = widths;
    fitting = true;
    for (int column = 0; column < widths.size(); ++column)
        if (widths[column] > 0 && column != StationModel::message_column)
            form->tv_station_cases->setColumnWidth(column, widths[column]);
    fitting = false;
    fit_result_column();
}

void StationView::keep_widths()
{
    if (configs != nullptr)
        configs->set_station_column_widths(user_widths);
}

void StationView::update_controls()
{
    const bool idle = !station->has_running_job();
    const bool automatic = station->auto_mode();
    form->btn_station_refresh->setEnabled(idle && !automatic);
    form->btn_station_burn_all->setEnabled(idle && !automatic);
    form->btn_station_stop->setEnabled(!idle || automatic);
    form->cb_station_auto->setEnabled(!station->is_refreshing());
    const QList<int> chosen = selected_rows();
    form->btn_station_burn_again->setEnabled(
        std::any_of(chosen.cbegin(), chosen.cend(),
                    [this](int row) { return station->can_burn_again(row); }));
}

void StationView::update_counts()
{
    // In automatic mode a case plugged in after the last burn ended starts a
    // new one: the end of the run is no longer news.
    if (showing_run_end && model->count(StationModel::State::burning) > 0)
        show_status(station->auto_mode() ? auto_on_text() : tr("全部烧录中"));
    form->lb_station_succeeded->setText(
        tr("成功：%1").arg(model->count(StationModel::State::succeeded)));
    form->lb_station_failed->setText(tr("失败：%1").arg(model->count(StationModel::State::failed)));
    form->lb_station_current->setText(
        tr("已是最新：%1").arg(model->count(StationModel::State::current)));
    form->lb_station_running->setText(
        tr("烧录中：%1").arg(model->count(StationModel::State::burning)));
}

QString StationView::auto_on_text() const
{
    return tr("自动烧录中：新插入的收纳盒会自动烧录；失败的收纳盒拔出后再插入会重新烧录");
}

void StationView::show_message(const QString &text)
{
    const QWidget *top = window();
    Toast toast(top->x(), top->y(), text, nullptr);
    toast.exec();
}
