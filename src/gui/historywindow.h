#ifndef HISTORYWINDOW_H
#define HISTORYWINDOW_H

#include "history/historyfilter.h"

#include <QDialog>

class HistoryModel;
class HistoryStore;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableView;

// The burn history: the rows newest first, filtered by serial number, model,
// result and date range, and exported to CSV as shown. Reads through a
// connection of its own, with the store's settings; the store's trouble
// (rows kept in the journal) shows in the status line.
class HistoryWindow : public QDialog
{
    Q_OBJECT
public:
    HistoryWindow(HistoryStore *store, QWidget *parent);

private slots:
    void refresh();
    void choose_export_file();
    void show_store_problem(const QString &reason);
    void show_read_failure(const QString &detail);

private:
    HistoryFilter filter_from_form() const;
    void show_status(const QString &text);

    HistoryModel *model = nullptr;
    QLineEdit *serial_edit = nullptr;
    QLineEdit *model_edit = nullptr;
    QComboBox *result_box = nullptr;
    QCheckBox *date_box = nullptr;
    QDateEdit *from_edit = nullptr;
    QDateEdit *to_edit = nullptr;
    QTableView *table = nullptr;
    QLabel *status_label = nullptr;
    QString status_text;   // what the window did last
    QString store_problem; // the store's unavailable reason, once it came
};

#endif // HISTORYWINDOW_H
