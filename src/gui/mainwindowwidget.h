#ifndef MAINWINDOWWIDGET_H
#define MAINWINDOWWIDGET_H

#include "process/devicecheck.h"
#include "utilities/timeout.h"

#include <QList>
#include <QPoint>
#include <QTimer>
#include <QWidget>

namespace Ui {
class MainWindowWidget;
}

// The tool's one window and the controller behind it: refresh, device
// details, choice of the bundle's configuration, burns and the hidden direct
// burn. Long operations run inside the slot that starts them and keep the
// window alive by processing events; the action buttons and is_working keep
// them from being started twice.
class MainWindowWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindowWidget(QWidget *parent = nullptr);
    ~MainWindowWidget() override;

    // How the close button ends the process. The tests swap it so that they
    // can watch the close without losing their own process.
    using ProcessExit = void (*)(int code);
    static ProcessExit process_exit;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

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
    void disable_buttons();
    void enable_buttons();
    void reset_dev_info_labels();
    void show_burn_progress(const QString &status, int values);
    void count_hidden_entry_press();

    Ui::MainWindowWidget *form = nullptr;
    bool is_dragging = false;
    QPoint press_pos;
    QTimer status_timer;
    bool is_working = false;
    TimeOut burn_time_out;
    TimeOut click_time_out;
    QList<DevInfo> dev_info_list;
    QList<VerInfo> ver_info_list;
    int click_count = 0;
};

#endif // MAINWINDOWWIDGET_H
