#ifndef MAINWINDOWWIDGET_H
#define MAINWINDOWWIDGET_H

#include "process/burnresult.h"
#include "process/devicecheck.h"
#include "utilities/timeout.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QTimer>
#include <QWidget>

class BurnSession;
class Configs;
class HistoryStore;
class QPushButton;
class StationView;

namespace Ui {
class MainWindowWidget;
}

// The tool's one window and the controller behind it: refresh, device
// details, choice of the bundle's configuration, burns and the hidden direct
// burn. Refresh and burns run on worker threads; the window starts them and
// hears of their progress and end through queued signals, never waiting on
// the device itself. The action buttons and is_working keep them from being
// started twice.
class MainWindowWidget : public QWidget
{
    Q_OBJECT
public:
    // Uses the process-wide settings of the current folder; records no history.
    explicit MainWindowWidget(QWidget *parent = nullptr);
    // history: where every burn is recorded (not owned); null records nothing.
    MainWindowWidget(Configs *configs, HistoryStore *history, QWidget *parent = nullptr);
    ~MainWindowWidget() override;

    // A refresh or burn is running.
    bool has_running_job() const;

    // At exit: the burn history's queued rows are written (bounded); rows
    // that could be kept nowhere are named in the status line and the log.
    // Once; true when nothing was lost.
    bool keep_history_at_exit();

    // The hidden entry's press window (1 s) and the idle status period (5 s);
    // tests shorten them instead of waiting them out. A press window already
    // open ends at the new length.
    void set_timer_intervals(int hidden_entry_msec, int status_msec);

    // How the close button ends the process, once every job has ended: it
    // leaves the event loop with the code. The tests swap it so that they can
    // watch the close without losing their own process.
    using ProcessExit = void (*)(int code);
    static ProcessExit process_exit;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_btn_close_window_clicked();
    void on_btn_refresh_device_clicked();
    void on_btn_get_upg_dir_clicked();
    void on_btn_minimize_window_clicked();
    void on_btn_start_burn_clicked();
    void do_on_cb_show_valid_com_currentIndexChanged(int index);
    void on_btn_direct_burn_clicked();
    void on_btn_show_help_clicked();

private:
    QString get_format_ver_from_raw(const QByteArray &raw);
    QString help_text() const;
    static const char *const builtin_help;
    void disable_buttons();
    void enable_buttons();
    void reset_dev_info_labels();
    void show_burn_progress(const QString &status, int values);
    void count_hidden_entry_press();
    void refresh_finished(const QStringList &entries);
    void show_history();
    // The status line; detail (a result's) goes to its tooltip.
    void set_status(const QString &text, const QString &detail = QString());
    // The selected device as discovery found it; none (empty port) when nothing is selected.
    FoundDevice selected_target() const;
    void burn_finished(const JobResult &result);
    // Asks before leaving while a burn runs (a refresh or probe alone is just
    // cancelled); on yes the work is cancelled and
    // its workers get a moment to close their ports. True: leave.
    bool confirm_exit();
    // Cancels every job of the window and its pages and waits for their
    // threads until deadline; the ends of jobs that completed are told (and
    // recorded) before it returns.
    void cancel_and_wait(const QDeadlineTimer &deadline);
    // The one way out: jobs ended, then process_exit.
    void leave();
    // Keyboard focus goes to a control that stays enabled and does nothing
    // on Space or Enter, before the buttons are disabled.
    void park_focus();

    Ui::MainWindowWidget *form = nullptr;
    Configs *configs = nullptr;
    HistoryStore *history = nullptr;
    bool history_kept = false;
    QPushButton *btn_show_history = nullptr;
    DeviceCheck *check = nullptr;
    BurnSession *burns = nullptr;
    int burn_job = 0; // the session's id of the running burn, 0: none
    bool is_dragging = false;
    QPoint press_pos;
    QTimer status_timer;
    bool is_working = false;
    TimeOut burn_time_out;
    TimeOut click_time_out;
    QList<DevInfo> dev_info_list;
    QList<VerInfo> ver_info_list;
    QList<FoundDevice> entry_devices; // behind each entry of the list, in its order
    // Serial numbers that more than one case reported at the last refresh, with their ports.
    QHash<QString, QStringList> duplicate_serial_ports;
    int click_count = 0;
    int hidden_entry_msec = 1000;
    // The case of the last good burn, found again by a refresh; -1: none.
    int burned_index = -1;
    QString burned_serial;
    QString burned_port;
    void clear_result();
    // "came back with versions ..." for the burned case if the last refresh found it.
    QString burned_case_versions() const;

    // The station page (second page of the stack): every attached case
    // burned at once. Reached from a button in the title bar.
    void set_up_station_page();
    void show_station_page(bool shown);
    StationView *station = nullptr;
    QPushButton *btn_show_station = nullptr;
};

#endif // MAINWINDOWWIDGET_H
