#include "stationview.h"
#include "ui_stationview.h"

#include "station/station.h"
#include "stationmodel.h"
#include "stationprogressdelegate.h"
#include "toast.h"
#include "utilities/configs.h"

#include <QHeaderView>
#include <QSignalBlocker>


StationView::StationView(Configs *configs, HistoryStore *history, QWidget *parent)
    : QWidget(parent), form(new Ui::StationView)
{
    form->setupUi(this);
    // Paints the rounded panel of the style sheet over the window's picture.
    setAttribute(Qt::WA_StyledBackground);
    // Always enabled, so the page can always take the focus.
    setFocusProxy(form->btn_station_back);

    station = new Station(configs, history, this);
    model = new StationModel(station->cases(), this);

    QTableView *table = form->tv_station_cases;
    table->setModel(model);
    table->setItemDelegateForColumn(StationModel::progress_column,
                                    new StationProgressDelegate(table));
    table->verticalHeader()->setDefaultSectionSize(30);
    QHeaderView *header = table->horizontalHeader();
    // Columns whose texts change during a burn get room for the longest one;
    // the others fit their contents whenever rows come (see fit_columns).
    const QFontMetrics metrics(table->font());
    int state_width = 0;
    for (const auto state : {StationModel::State::cancelled, StationModel::State::current})
        state_width = qMax(state_width, metrics.horizontalAdvance(StationModel::state_text(state)));
    header->resizeSection(StationModel::state_column, state_width + 24);
    header->resizeSection(StationModel::progress_column, 100);
    header->resizeSection(StationModel::seconds_column,
                          qMax(header->sectionSizeHint(StationModel::seconds_column),
                               metrics.horizontalAdvance(QStringLiteral("888.8")) + 24));
    // The result and the verification share what is left; hover shows a cut text whole.
    header->setSectionResizeMode(StationModel::message_column, QHeaderView::Stretch);
    header->setSectionResizeMode(StationModel::verified_column, QHeaderView::Stretch);
    connect(model, &QAbstractItemModel::modelReset, this, &StationView::fit_columns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &StationView::fit_columns);
    fit_columns();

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
    // Remembered in the settings; off when they say nothing.
    form->cb_station_skip_current->setChecked(configs != nullptr
                                              && configs->get_station_skip_current());
    station->set_skip_current(form->cb_station_skip_current->isChecked());
    connect(form->cb_station_skip_current, &QCheckBox::toggled, this, [this, configs](bool on) {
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
    // The verification column is there while burns are verified: the result
    // column keeps its room otherwise.
    const auto apply_verify = [this]() {
        const int seconds =
            form->cb_station_verify->isChecked() ? form->sb_station_verify_s->value() : 0;
        form->tv_station_cases->setColumnHidden(StationModel::verified_column, seconds == 0);
        station->set_verify_after_s(seconds);
        return seconds;
    };
    apply_verify();
    // Only a change of the user's is written back.
    const auto verify_changed = [apply_verify, configs]() {
        const int seconds = apply_verify();
        if (configs != nullptr)
            configs->set_station_verify_after_s(seconds);
    };
    connect(form->cb_station_verify, &QCheckBox::toggled, this, verify_changed);
    connect(form->sb_station_verify_s, &QSpinBox::editingFinished, this, verify_changed);

    connect(station, &Station::refreshed, this, &StationView::refreshed);
    connect(station, &Station::run_finished, this, &StationView::run_finished);
    connect(station, &Station::activity_changed, this, &StationView::update_controls);
    connect(station, &Station::auto_mode_changed, this, [this](bool on) {
        const QSignalBlocker blocker(form->cb_station_auto);
        form->cb_station_auto->setChecked(on);
        show_status(on ? auto_on_text() : tr("自动烧录已关闭"));
    });
    connect(model, &StationModel::counts_changed, this, &StationView::update_counts);

    form->btn_station_refresh->setToolTip(tr("查找已连接的收纳盒"));
    form->btn_station_burn_all->setToolTip(tr("同时烧录列表中的全部收纳盒"));
    form->btn_station_stop->setToolTip(tr("取消全部烧录"));
    form->cb_station_auto->setToolTip(tr("新插入的收纳盒自动烧录一次；拔出后再插入会再次烧录"));
    form->cb_station_skip_current->setToolTip(
        tr("各单元版本已与升级包一致的收纳盒不烧录，显示为已是最新"));
    form->cb_station_verify->setToolTip(
        tr("烧录后等待收纳盒重启，再查询各单元版本是否与升级包一致"));
    form->sb_station_verify_s->setToolTip(tr("等待收纳盒重启并重新应答的最长时间"));
    set_config_path(QString());
    update_counts();
    update_controls();
}

StationView::~StationView()
{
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

void StationView::cancel_and_wait(const QDeadlineTimer &deadline)
{
    station->cancel_and_wait(deadline);
}

void StationView::set_config_path(const QString &path)
{
    station->set_config_path(path);
    form->lb_station_config->setText(path.isEmpty() ? tr("未选择") : path);
    form->lb_station_config->setToolTip(path);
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
    show_status(cases > 0 ? tr("刷新完成，共 %1 个收纳盒").arg(cases)
                                               : tr("刷新完成，未找到收纳盒"));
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
              .arg(succeeded)
              .arg(current)
              .arg(failed)
              .arg(cancelled)
        : tr("烧录结束：成功 %1，失败 %2，已取消 %3").arg(succeeded).arg(failed).arg(cancelled);
    show_status(text, true);
}

void StationView::show_status(const QString &text, bool run_end)
{
    form->lb_station_status->setText(text);
    showing_run_end = run_end;
}

void StationView::fit_columns()
{
    for (int column = StationModel::port_column; column <= StationModel::box_column; ++column)
        form->tv_station_cases->resizeColumnToContents(column);
}

void StationView::update_controls()
{
    const bool idle = !station->has_running_job();
    const bool automatic = station->auto_mode();
    form->btn_station_refresh->setEnabled(idle && !automatic);
    form->btn_station_burn_all->setEnabled(idle && !automatic);
    form->btn_station_stop->setEnabled(!idle || automatic);
    form->cb_station_auto->setEnabled(!station->is_refreshing());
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
    return tr("自动烧录中：新插入的收纳盒会自动烧录");
}

void StationView::show_message(const QString &text)
{
    const QWidget *top = window();
    Toast toast(top->x(), top->y(), text, nullptr);
    toast.exec();
}
