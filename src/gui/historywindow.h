#ifndef HISTORYWINDOW_H
#define HISTORYWINDOW_H

#include "history/historyfilter.h"
#include "history/historymodel.h"
#include "history/historystats.h"
#include "history/historystatus.h"

#include <QDialog>

class HistoryStore;
class HistoryWorker;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;

// Qt 6's Charts lost the QtCharts namespace.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
namespace QtCharts {
class QChartView;
}
using QtCharts::QChartView;
#else
QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE
#endif

// The burn history: the rows newest first, filtered by serial number, model,
// station, result and date range, exported to CSV, and the statistics of
// the same rows in the 统计 tab. Every query runs in a reader thread with a
// connection of its own; the window shows "查询中…" meanwhile, keeps only
// the newest answer, and tries again with back-off when the database does not
// answer. The store's trouble (rows kept in the journal) shows in the status line.
class HistoryWindow : public QDialog
{
    Q_OBJECT
public:
    HistoryWindow(HistoryStore *store, QWidget *parent);
    ~HistoryWindow() override;

private slots:
    void refresh();
    void choose_export_file();
    void cancel_export();
    void show_store_problem(const QString &reason);
    void show_read_failure(const QString &detail);
    void copy_figures();

private:
    HistoryFilter filter_from_form() const;
    void show_status(const QString &text);
    void ask_for_summary();
    void take_rows(quint64 request, const HistoryStatus &status, const HistoryRows &rows,
                   bool last);
    void take_more(quint64 request, const HistoryStatus &status, const HistoryRows &rows,
                   bool last);
    void take_count(quint64 request, qint64 matches);
    void take_summary(quint64 request, const HistoryStatus &status,
                      const HistorySummary &summary);
    void take_export(const HistoryStatus &status, qint64 rows, const QString &path);
    // A read failed: say so, and try again later, each time later still.
    void retry_later(const HistoryStatus &status);
    QWidget *make_statistics_tab();
    void show_summary(const HistorySummary &summary);

    const HistorySettings settings;
    HistoryModel *model = nullptr;
    HistoryWorker *reader = nullptr;
    HistoryWorker *exporter = nullptr;
    quint64 select_request = 0;
    quint64 summary_request = 0;
    bool summary_stale = true;
    // The filter of the query shown, summed up and exported: the form may
    // have changed since (text still being typed).
    HistoryFilter shown_filter;
    int retry_msec = 0;
    QTimer *typing_timer = nullptr;
    QTimer *slow_timer = nullptr;
    QTimer *retry_timer = nullptr;

    QLineEdit *serial_edit = nullptr;
    QLineEdit *model_edit = nullptr;
    QLineEdit *station_edit = nullptr;
    QComboBox *result_box = nullptr;
    QCheckBox *date_box = nullptr;
    QDateEdit *from_edit = nullptr;
    QDateEdit *to_edit = nullptr;
    QPushButton *export_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QProgressBar *export_bar = nullptr;
    QTabWidget *tabs = nullptr;
    QTableView *table = nullptr;
    QLabel *status_label = nullptr;
    QLabel *summary_label = nullptr;
    QTableWidget *figures_table = nullptr;
    QChartView *days_chart = nullptr;
    QChartView *messages_chart = nullptr;
    QString status_text;   // what the window did last
    QString store_problem; // the store's unavailable reason, once it came
};

#endif // HISTORYWINDOW_H
