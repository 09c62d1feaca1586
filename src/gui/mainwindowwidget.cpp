#include "mainwindowwidget.h"
#include "ui_mainwindowwidget.h"

#include "burnfiledialog.h"
#include "fittedtext.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "historywindow.h"
#include "log.h"
#include "package/bundlefiles.h"
#include "process/burnsession.h"
#include "history/historytimeouts.h"
#include "device/timeouts.h"
#include "stationview.h"
#include "toast.h"
#include "utilities/configs.h"
#include "utilities/translation.h"
#include "uart/uart.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

// The library is static: without this the linker may leave the pictures out.
static void init_pictures()
{
    Q_INIT_RESOURCE(pic);
}

// Leaves the event loop; main() returns the code once the window is gone.
static void exit_process(int code)
{
    QCoreApplication::exit(code);
}

// The look of the buttons added to the title bar. border-image: none keeps a
// child of the background picture from inheriting that picture.
static QString title_button_style()
{
    return QStringLiteral(
        "QPushButton { border-image: none; background-color: rgb(31, 38, 48); color: white;"
        " border-radius: 6px; border: 1px solid rgb(0, 170, 190); }"
        "QPushButton:hover { background-color: rgb(60, 70, 84); }"
        "QPushButton:disabled { color: rgb(120, 120, 120); border-color: rgb(80, 80, 80); }");
}

MainWindowWidget::ProcessExit MainWindowWidget::process_exit = exit_process;

// The help of the English screen when the settings have none of their own.
const char *const MainWindowWidget::builtin_help = QT_TR_NOOP(
    "1. 点击“刷新”，在列表中选择要升级的收纳盒。\n"
    "2. 点击“升级配置”，选择解压后的升级包中的 7K30A_upg.ini。\n"
    "3. 点击“开始烧录”，等待进度条走完。成功后收纳盒会重启以完成升级，"
    "稍后再点“刷新”即可看到新版本。\n"
    "4. 失败时状态栏写明原因；把鼠标移到状态栏上可看到详情。请检查连接后重新烧录。\n"
    "5. “多机烧录”可同时烧录多个收纳盒。");

MainWindowWidget::MainWindowWidget(QWidget *parent)
    : MainWindowWidget(Configs::get_instance(), nullptr, parent)
{
}

MainWindowWidget::MainWindowWidget(Configs *configs, HistoryStore *history, QWidget *parent)
    : QWidget(parent), form(new Ui::MainWindowWidget), configs(configs), history(history),
      burns(new BurnSession(configs, this))
{
    new HistoryRecorder(history, burns, this);
    connect(burns, &BurnSession::job_progress, this,
            [this](int, const QString &status, int values) { show_burn_progress(status, values); });
    connect(burns, &BurnSession::job_finished, this,
            [this](int job, const FoundDevice &, const JobResult &result) {
                // A burn stopped on the way out needs no message.
                if (job == burn_job)
                    burn_finished(result);
            });
    init_pictures();
    form->setupUi(this);

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    is_dragging = false;
    press_pos = QPoint(0, 0);
    click_count = 0;
    is_working = false;

    status_timer.setParent(this);
    status_timer.setObjectName(QStringLiteral("status_timer"));
    connect(&status_timer, &QTimer::timeout, this, [this]() {
        if (!is_working)
            set_status(tr("等待操作中"));
    });
    status_timer.start(5000);

    // Reached only through the hidden entry; the button itself stays off.
    form->btn_direct_burn->setEnabled(false);

    connect(form->cb_show_valid_com, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindowWidget::do_on_cb_show_valid_com_currentIndexChanged);
    // Another case chosen by hand: the last result was not about it.
    connect(form->cb_show_valid_com, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) {
                // A running burn keeps its progress on show.
                if (burn_job == 0 && index != burned_index)
                    clear_result();
            });
    // The item under the pointer stays readable; a long port leaves the model in sight.
    form->cb_show_valid_com->setStyleSheet(
        form->cb_show_valid_com->styleSheet()
        + QStringLiteral("\nQComboBox QAbstractItemView { background: white; color: black;"
                         " selection-background-color: rgb(62, 74, 90); selection-color: white; }"));
    fit_entries(form->cb_show_valid_com, QString::fromLatin1(FoundDevice::entry_separator));
    // The help button sits over the status line's end.
    keep_clear_of(form->lb_show_runing_stauts, form->btn_show_help);
    // What happened starts the line and what to do ends it: a cut goes in between.
    elide_in_the_middle(form->lb_show_runing_stauts);
    // A serial number differs at its end: a smaller font first, then it keeps both ends.
    elide_in_the_middle(form->lb_show_serial_text, 7);

    form->btn_show_help->setToolTip(tr("查看使用帮助"));
    form->btn_close_window->setToolTip(tr("关闭软件"));
    form->btn_minimize_window->setToolTip(tr("最小化"));
    form->btn_start_burn->setToolTip(tr("开始烧录"));
    form->btn_refresh_device->setToolTip(tr("刷新设备"));

    // In the free space of the top bar, left of the hidden entry.
    btn_show_history = new QPushButton(tr("历史记录"), this);
    btn_show_history->setObjectName(QStringLiteral("btn_show_history"));
    btn_show_history->setGeometry(590, 10, 100, 31);
    btn_show_history->setFocusPolicy(Qt::NoFocus);
    btn_show_history->setToolTip(tr("查看烧录历史"));
    btn_show_history->setStyleSheet(title_button_style());
    btn_show_history->setEnabled(history != nullptr);
    // The device's values take what the column leaves beside their names,
    // whatever their length: a long one is elided there, not the column widened.
    for (QLabel *value : {form->lb_show_model_text, form->lb_show_type_text,
                          form->lb_show_version_text, form->lb_show_serial_text,
                          form->lb_show_version_tx1, form->lb_show_version_tx2,
                          form->lb_show_version_rx, form->lb_show_version_box,
                          form->lb_show_tx1_rtx, form->lb_show_tx2_rtx, form->lb_show_rx_rtx})
        value->setSizePolicy(QSizePolicy::Ignored, value->sizePolicy().verticalPolicy());
    // The form's own texts, in the interface's language, fitted to their places.
    fit_texts(this);
    // After the fitting: the station page is laid out, its texts size their widgets.
    set_up_station_page();
    connect(btn_show_history, &QPushButton::clicked, this, &MainWindowWidget::show_history);
    if (history != nullptr) {
        connect(history, &HistoryStore::unavailable, this, [this](const QString &reason) {
            LOG << "burn history unavailable:" << reason;
            set_status(tr("烧录历史暂存于 %1").arg(HistoryJournal::file_name), reason);
        });
    }
}

bool MainWindowWidget::keep_history_at_exit()
{
    if (history == nullptr || history_kept)
        return true;
    history_kept = true;
    const HistoryLoss loss = history->flush(QDeadlineTimer(history_timeouts::exit_server_msec),
                                            history_timeouts::exit_journal_msec);
    if (loss.empty())
        return true;
    const QString serials = loss.serials.join(QStringLiteral(", "));
    LOG << "burn history:" << loss.burns << "burns kept nowhere, serial numbers:" << serials;
    set_status(tr("%1 条烧录记录未能保存，序列号：%2").arg(QString::number(loss.burns), serials));
    return false;
}

void MainWindowWidget::show_history()
{
    // Not modal: burns go on while the history is looked at.
    auto *window = new HistoryWindow(history, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::Window);
    window->show();
}

FoundDevice MainWindowWidget::selected_target() const
{
    const int index = form->cb_show_valid_com->currentIndex();
    return entry_devices.value(index);
}

MainWindowWidget::~MainWindowWidget()
{
    // Workers first: their ends must not reach a half-destroyed window.
    delete check;
    delete burns;
    delete form;
}

void MainWindowWidget::set_status(const QString &text, const QString &detail)
{
    set_fitted_text(form->lb_show_runing_stauts, text, detail);
}

void MainWindowWidget::set_timer_intervals(int hidden_entry, int status_msec)
{
    hidden_entry_msec = hidden_entry;
    status_timer.setInterval(status_msec);
}

bool MainWindowWidget::has_running_job() const
{
    return (check != nullptr && check->is_running())
        || burns->is_running() || station->has_running_job();
}

void MainWindowWidget::park_focus()
{
    // Read-only: Space and Enter do nothing there, and it is never disabled.
    form->le_show_dir_select->setFocus(Qt::OtherFocusReason);
}

bool MainWindowWidget::confirm_exit()
{
    // Only a burn is worth a question: a refresh or a probe of a silent port
    // is cancelled on the way out.
    if (!burns->is_running() && !station->has_running_burn())
        return true;

    QMessageBox question(QMessageBox::Question, windowTitle(), tr("正在烧录，确定退出？"),
                         QMessageBox::NoButton, this);
    QPushButton *yes = question.addButton(tr("是"), QMessageBox::YesRole);
    QPushButton *no = question.addButton(tr("否"), QMessageBox::NoRole);
    question.setDefaultButton(no);
    question.setEscapeButton(no);
    question.exec();
    if (question.clickedButton() != yes) {
        LOG << "exit refused, work goes on";
        return false;
    }

    LOG << "exit during work: cancelling";
    cancel_and_wait(QDeadlineTimer(timeouts::worker_exit_msec));
    return true;
}

void MainWindowWidget::cancel_and_wait(const QDeadlineTimer &deadline)
{
    if (check != nullptr)
        check->cancel();
    // The window is going: the stopped burn's end needs no message.
    burn_job = 0;
    burns->cancel_and_wait(deadline);
    station->cancel_and_wait(deadline);
    // Probes end within their own cancel; the destructor waits for them.
    delete check;
    check = nullptr;
}

void MainWindowWidget::leave()
{
    LOG << "close window";
    // Whatever still runs is stopped, and the end of every job (one that
    // completed meanwhile too) told and recorded, before the event loop is left.
    cancel_and_wait(QDeadlineTimer(timeouts::worker_exit_msec));
    keep_history_at_exit();
    process_exit(0);
}

void MainWindowWidget::closeEvent(QCloseEvent *event)
{
    if (!confirm_exit()) {
        event->ignore();
        return;
    }
    event->accept();
    leave();
}

namespace {
// The pointer within the window, in whole pixels.
QPoint pointer_at(const QMouseEvent *event)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const QPointF at = event->localPos();
#else
    const QPointF at = event->position();
#endif
    return QPoint(qRound(at.x()), qRound(at.y()));
}
} // namespace

void MainWindowWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    is_dragging = true;
    press_pos = pointer_at(event);
    count_hidden_entry_press();
}

void MainWindowWidget::mouseReleaseEvent(QMouseEvent *event)
{
    is_dragging = false;
    event->accept();
}

void MainWindowWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (is_dragging) {
        const QPoint now = pointer_at(event);
        // Keeps the pressed point under the pointer.
        move(pos() + now - press_pos);
    }
    event->ignore();
}

// Six presses within one second of the first open the direct burn.
void MainWindowWidget::count_hidden_entry_press()
{
    if (click_count == 0)
        click_time_out.set_time_out_msec(hidden_entry_msec);
    ++click_count;
    // A window shortened while open ends at its new length.
    if (click_time_out.is_time_out() || click_time_out.get_elapsed_msec() >= hidden_entry_msec) {
        // This press only closes the old window; the next one opens a new one.
        click_count = 0;
        return;
    }
    if (click_count <= 5)
        return;
    if (is_working) {
        LOG << "has not get into the direct burn, is working";
        return;
    }
    on_btn_direct_burn_clicked();
    LOG << "has get into the direct burn";
}

void MainWindowWidget::on_btn_close_window_clicked()
{
    if (!confirm_exit())
        return;
    leave();
}

void MainWindowWidget::on_btn_refresh_device_clicked()
{
    LOG << "start refresh" << Qt::endl;

    is_working = true;
    park_focus();
    disable_buttons();
    set_status(tr("刷新中"));

    check = new DeviceCheck(this);
    connect(check, &DeviceCheck::finished, this, &MainWindowWidget::refresh_finished);
    check->start(Uart::get_port_list(configs->get_extra_port_list()));
}

void MainWindowWidget::refresh_finished(const QStringList &entries)
{
    dev_info_list.clear();
    ver_info_list.clear();
    entry_devices.clear();
    duplicate_serial_ports.clear();
    if (entries.isEmpty()) {
        const QString text = tr("刷新超时或无设备接入，未获得有效设备信息");
        set_status(text);
        Toast toast(x(), y(), text, 2000, nullptr);
        toast.exec();
    } else {
        dev_info_list = check->get_dev_info_list();
        ver_info_list = check->get_ver_info_list();
        entry_devices = check->get_entry_devices();
        duplicate_serial_ports = duplicate_serials(check->get_devices());
    }
    const QString came_back = burned_case_versions();
    burned_index = -1;
    check->deleteLater();
    check = nullptr;

    // Refilling the list must not show a device half-way through.
    const auto index_changed = QOverload<int>::of(&QComboBox::currentIndexChanged);
    disconnect(form->cb_show_valid_com, index_changed, this,
               &MainWindowWidget::do_on_cb_show_valid_com_currentIndexChanged);
    form->cb_show_valid_com->clear();
    form->cb_show_valid_com->addItems(entries);
    connect(form->cb_show_valid_com, index_changed, this,
            &MainWindowWidget::do_on_cb_show_valid_com_currentIndexChanged);

    do_on_cb_show_valid_com_currentIndexChanged(0);

    enable_buttons();
    form->pgb_show_upg_status->setValue(0);
    set_status(came_back.isEmpty() ? tr("刷新完成") : came_back);

    if (entries.isEmpty()) {
        reset_dev_info_labels();
    } else {
        Toast toast(x(), y(), tr("刷新成功，共刷到%1个设备").arg(entries.size()), 2000, nullptr);
        toast.exec();
    }

    is_working = false;
    LOG << "refresh finish get" << entries.size() << "devices" << Qt::endl;
}

void MainWindowWidget::on_btn_get_upg_dir_clicked()
{
    LOG << "start get_upg_dir";

    park_focus();
    const QString path = QFileDialog::getOpenFileName(this, tr("选择升级配置文件"),
                                                      configs->get_last_path(),
                                                      tr("升级配置文件 (*.ini)"));
    LOG << configs->get_last_path();

    if (path.isEmpty()) {
        Toast toast(x(), y(), tr("文件选择失败, 请确认已经选择好文件"), nullptr);
        toast.exec();
        set_status(tr("文件选择失败"));
        return;
    }

    const QFileInfo info(path);
    if (!bundle_files::is_upgrade_config(path)) {
        Toast toast(x(), y(),
                    tr("文件选择错误，请正确选择解压的升级包中的7K30A_upg.ini文件以确保升级配置正确"),
                    nullptr);
        toast.exec();
        set_status(tr("文件选择错误"));
        form->le_show_dir_select->clear();
        form->le_show_dir_select->setToolTip(QString());
        return;
    }

    set_status(tr("文件选择成功"));
    form->le_show_dir_select->setText(path);
    form->le_show_dir_select->setToolTip(path);
    configs->set_last_path(info.absolutePath());
    LOG << "get_upg_dir succeed path is" << path;
}

void MainWindowWidget::on_btn_minimize_window_clicked()
{
    LOG << "minimize the window";
    showMinimized();
}

void MainWindowWidget::on_btn_start_burn_clicked()
{
    LOG << "start burn button click";

    park_focus();
    disable_buttons();
    form->pgb_show_upg_status->setValue(0);
    // Stays set after the burn: the next refresh releases the window.
    is_working = true;

    // Only the start instant matters: it is the burn's stopwatch.
    burn_time_out.set_time_out_msec(1000);

    const FoundDevice target = selected_target();
    burned_index = form->cb_show_valid_com->currentIndex();
    burned_serial = target.dev_info.serial_number_text();
    burned_port = target.port;
    burn_job = burns->start(target, BurnPlan::bundle(form->le_show_dir_select->text()));
}

void MainWindowWidget::burn_finished(const JobResult &result)
{
    const int ret = result.code;
    const int seconds = burn_time_out.get_elapsed_sec();
    LOG << "ret = " << ret;
    if (!result.ok())
        LOG << "burn detail:" << result.detail;

    // The message box keeps the code's message; the status line says why.
    QString text = result.message();
    QString status = result.status_text();
    if (ret == 0) {
        text += tr("，耗时 %1 秒, 等待收纳盒升级").arg(seconds);
        const QTime back = QTime::currentTime().addSecs(timeouts::case_back_expected_s);
        status += tr("，耗时 %1 秒；收纳盒升级中，预计 %2 后可刷新查看新版本")
                      .arg(QString::number(seconds), back.toString(QStringLiteral("HH:mm")));
    } else {
        // The code's message alone can mislead (a dropped acknowledgement
        // reads as a pulled cable): the reason says what was seen.
        text += tr("（%1）").arg(result.reason_text());
        text += tr("，过程耗时 %1 秒, 请重新升级").arg(seconds);
        status += tr("，过程耗时 %1 秒，请重新升级").arg(seconds);
        burned_index = -1;
    }
    set_status(status, result.detail);

    burn_job = 0;

    if (ret == 0) {
        Toast toast(x(), y(), text, 3000, nullptr);
        toast.exec();
    } else {
        Toast toast(x(), y(), text, nullptr);
        toast.exec();
    }

    LOG << "finish upg";

    enable_buttons();
    LOG << "finish burn ret is: " << ret;
}

void MainWindowWidget::clear_result()
{
    burned_index = -1;
    burned_serial.clear();
    burned_port.clear();
    form->pgb_show_upg_status->setValue(0);
    set_status(tr("等待操作中"));
}

QString MainWindowWidget::burned_case_versions() const
{
    if (burned_index < 0)
        return QString();
    for (int i = 0; i < entry_devices.size() && i < ver_info_list.size(); ++i) {
        const FoundDevice &device = entry_devices.at(i);
        const bool same = burned_serial.isEmpty()
            ? device.port == burned_port
            : device.dev_info.serial_number_text() == burned_serial;
        if (!same)
            continue;
        const VerInfo &ver = ver_info_list.at(i);
        return tr("收纳盒 %1 已回来，现在的版本：TX1 %2，TX2 %3，RX %4，收纳盒 %5")
            .arg(burned_serial.isEmpty() ? device.port : burned_serial,
                 unit_version_text(ver.field(VerInfo::tx1_ver)),
                 unit_version_text(ver.field(VerInfo::tx2_ver)),
                 unit_version_text(ver.field(VerInfo::rx_ver)),
                 unit_version_text(ver.field(VerInfo::box_ver)));
    }
    return QString();
}

void MainWindowWidget::show_burn_progress(const QString &status, int values)
{
    set_fitted_text(form->lb_show_pro_status, status);
    form->pgb_show_upg_status->setValue(values);
    set_status(tr("烧录中"));
}

void MainWindowWidget::do_on_cb_show_valid_com_currentIndexChanged(int index)
{
    // The lists and the combo box run in parallel; anything else counts as
    // "nothing to show".
    if (dev_info_list.isEmpty() || index < 0 || index >= dev_info_list.size()
        || index >= ver_info_list.size()) {
        reset_dev_info_labels();
        return;
    }

    const DevInfo &dev = dev_info_list.at(index);
    set_fitted_text(form->lb_show_model_text, dev.model_text());
    set_fitted_text(form->lb_show_type_text, tr("收纳盒"));
    set_fitted_text(form->lb_show_version_text, dev.flash_version_text());
    const QString serial = dev.serial_number_text();
    const auto twins = duplicate_serial_ports.constFind(serial);
    if (twins == duplicate_serial_ports.constEnd())
        set_fitted_text(form->lb_show_serial_text, serial);
    else
        // Each case can still be burned; the technician hears of the fault upstream.
        set_fitted_text(form->lb_show_serial_text, duplicate_serial_text(serial),
                        tr("%1 个收纳盒报告此序列号：%2")
                            .arg(QString::number(twins->size()),
                                 twins->join(QStringLiteral(", "))));

    const VerInfo &ver = ver_info_list.at(index);
    set_fitted_text(form->lb_show_version_tx1, get_format_ver_from_raw(ver.field(VerInfo::tx1_ver)));
    set_fitted_text(form->lb_show_version_tx2, get_format_ver_from_raw(ver.field(VerInfo::tx2_ver)));
    set_fitted_text(form->lb_show_version_rx, get_format_ver_from_raw(ver.field(VerInfo::rx_ver)));
    set_fitted_text(form->lb_show_version_box, get_format_ver_from_raw(ver.field(VerInfo::box_ver)));
    set_fitted_text(form->lb_show_tx1_rtx, get_format_ver_from_raw(ver.field(VerInfo::tx1_rtx)));
    set_fitted_text(form->lb_show_tx2_rtx, get_format_ver_from_raw(ver.field(VerInfo::tx2_rtx)));
    set_fitted_text(form->lb_show_rx_rtx, get_format_ver_from_raw(ver.field(VerInfo::rx_rtx)));
}

void MainWindowWidget::on_btn_direct_burn_clicked()
{
    LOG << "click btn direct burn";

    const QString display_entry = form->cb_show_valid_com->currentText();
    const QString config_path = form->le_show_dir_select->text();
    if (display_entry.isEmpty() || config_path.isEmpty())
        return;

    BurnFileDialog dialog(x(), y(), selected_target(), config_path, configs, nullptr);
    dialog.set_history(history);
    dialog.exec();

    LOG << "finish drect burn";
}

void MainWindowWidget::on_btn_show_help_clicked()
{
    LOG << "click btn helper";

    park_focus();
    const QString help = help_text();
    Toast toast(x(), y(), tr("使用方法和错误提示(可滚动):"), help, nullptr);
    toast.exec();

    LOG << "click btn helper finish";
}

QString MainWindowWidget::help_text() const
{
    // The settings' help is written in Chinese for the Chinese screen; the
    // English screen takes its own (msg/main_use_help_en) or the built-in
    // one, which names the buttons it has.
    if (interface_language() == QLatin1String("en")) {
        const QString english = configs->get_msg(QStringLiteral("main_use_help_en"));
        return english.isEmpty() ? tr(builtin_help) : english;
    }
    return configs->get_msg(QStringLiteral("main_use_help"));
}

QString MainWindowWidget::get_format_ver_from_raw(const QByteArray &raw)
{
    if (raw.size() >= 4)
        LOG << "raw version =" << raw.toHex();
    return unit_version_text(raw);
}

void MainWindowWidget::disable_buttons()
{
    form->btn_get_upg_dir->setEnabled(false);
    form->btn_refresh_device->setEnabled(false);
    form->btn_start_burn->setEnabled(false);
    form->btn_direct_burn->setEnabled(false);
    form->btn_show_help->setEnabled(false);
}

// btn_direct_burn is left alone: it stays disabled for the window's life.
void MainWindowWidget::enable_buttons()
{
    form->btn_get_upg_dir->setEnabled(true);
    form->btn_refresh_device->setEnabled(true);
    form->btn_start_burn->setEnabled(true);
    form->btn_show_help->setEnabled(true);
}

void MainWindowWidget::reset_dev_info_labels()
{
    const QString text = tr("待刷新");
    set_fitted_text(form->lb_show_model_text, text);
    set_fitted_text(form->lb_show_serial_text, text);
    set_fitted_text(form->lb_show_type_text, text);
    set_fitted_text(form->lb_show_version_box, text);
    set_fitted_text(form->lb_show_version_text, text);
    set_fitted_text(form->lb_show_version_rx, text);
    set_fitted_text(form->lb_show_version_tx1, text);
    set_fitted_text(form->lb_show_version_tx2, text);
    set_fitted_text(form->lb_show_tx1_rtx, text);
    set_fitted_text(form->lb_show_tx2_rtx, text);
    set_fitted_text(form->lb_show_rx_rtx, text);
}

void MainWindowWidget::set_up_station_page()
{
    station = new StationView(configs, history, form->page_2);
    auto *layout = new QVBoxLayout(form->page_2);
    // The stack reaches below the window: keep the panel inside it.
    const int below_window = form->stackedWidget->geometry().bottom() + 1 - height();
    layout->setContentsMargins(8, 4, 2, below_window + 8);
    layout->addWidget(station);

    // A child of the background picture, so the title bar's own controls keep
    // their order; in the free space left of the history button, in its look.
    btn_show_station = new QPushButton(form->lb_background);
    btn_show_station->setObjectName(QStringLiteral("btn_show_station"));
    btn_show_station->setGeometry(480, 10, 100, 31);
    btn_show_station->setToolTip(tr("同时烧录多个收纳盒"));
    set_fitted_text(btn_show_station, tr("多机烧录"));
    btn_show_station->setStyleSheet(title_button_style());

    connect(btn_show_station, &QPushButton::clicked, this, [this]() { show_station_page(true); });
    connect(station, &StationView::back_requested, this, [this]() { show_station_page(false); });
    connect(form->le_show_dir_select, &QLineEdit::textChanged, station,
            &StationView::set_config_path);
    connect(station, &StationView::choose_config_requested, this,
            &MainWindowWidget::on_btn_get_upg_dir_clicked);
}

void MainWindowWidget::show_station_page(bool shown)
{
    LOG << (shown ? "show the station page" : "show the first page");
    // Only the page changes: jobs of either page run on.
    form->stackedWidget->setCurrentIndex(shown ? 1 : 0);
    btn_show_station->setVisible(!shown);
    if (shown)
        station->setFocus(Qt::OtherFocusReason);
    else
        btn_show_station->setFocus(Qt::OtherFocusReason);
}
