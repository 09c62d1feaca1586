#ifndef STATIONVIEW_H
#define STATIONVIEW_H

#include <QDeadlineTimer>
#include <QWidget>

class Configs;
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
    // The window is closing: everything is cancelled, waited for until deadline.
    void cancel_and_wait(const QDeadlineTimer &deadline);

    // The bundle's 7K30A_upg.ini; empty: none chosen.
    void set_config_path(const QString &path);

signals:
    void back_requested();
    // The window runs its own choice of the configuration, with its rules.
    void choose_config_requested();

private:
    void refresh_clicked();
    void burn_all_clicked();
    void auto_clicked(bool on);
    void refreshed(int cases);
    void run_finished();
    void park_focus();
    void fit_columns();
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
};

#endif // STATIONVIEW_H
