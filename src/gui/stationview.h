#ifndef STATIONVIEW_H
#define STATIONVIEW_H

#include <QDeadlineTimer>
#include <QWidget>

class Configs;
class QTimer;
class HistoryStore;
class Station;
class StationModel;

namespace Ui {
class StationView;
}

// The station page of the main window: every attached case in one table,
// burned all at once, or in automatic mode as each is plugged in. The window
// hands it the configuration chosen on its first page.
class StationView : public QWidget
{
    Q_OBJECT
public:
    // history: where every burn is recorded (not owned); null records nothing.
    StationView(Configs *configs, HistoryStore *history, QWidget *parent = nullptr);
    ~StationView() override;

    // Discovery or burns are running.
    bool has_running_job() const;
    // Burns are running (discovery and probes alone are not burns).
    bool has_running_burn() const;
    // The window is closing: everything is cancelled, waited for until deadline.
    void cancel_and_wait(const QDeadlineTimer &deadline);

    // The bundle's 7K30A_upg.ini; empty: none chosen.
    void set_config_path(const QString &path);

signals:
    void back_requested();
    // The window runs its own choice of the configuration, with its rules.
    void choose_config_requested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The parts of the constructor.
    void set_up_table();
    // Columns whose texts change during a burn get room for the widest.
    void size_changing_columns();
    void order_columns();
    void connect_controls();
    // The station's choices as the settings remember them.
    void apply_settings();
    void connect_station();
    void set_tool_tips();
    // The verification the form shows goes to the station; returns its seconds (0: off).
    int apply_verify();

    void refresh_clicked();
    void burn_all_clicked();
    void auto_clicked(bool on);
    // Burns the cases of these rows again, in or out of automatic mode.
    void burn_again(const QList<int> &rows);
    // The rows chosen in the table.
    QList<int> selected_rows() const;
    void show_row_menu(const QPoint &pos);
    void refreshed(int cases);
    void run_finished();
    void park_focus();
    void fit_columns();
    // The widths the user gave, from the settings and back to them.
    void restore_widths();
    void keep_widths();
    // The result column: as wide as its longest text, and whatever the others leave.
    void fit_result_column();
    void update_controls();
    void update_counts();
    void show_message(const QString &text);
    // run_end: the text tells the end of a run, true only while nothing burns.
    void show_status(const QString &text, bool run_end = false);
    QString auto_on_text() const;

    Ui::StationView *form = nullptr;
    StationModel *model = nullptr;
    Station *station = nullptr;
    bool showing_run_end = false;
    Configs *configs = nullptr;
    // Columns the user sized, by column: fit_columns leaves them alone.
    QList<int> user_widths;
    bool fitting = false;  // the resizes under way are ours, not the user's
    QTimer *keep_timer = nullptr;
};

#endif // STATIONVIEW_H
