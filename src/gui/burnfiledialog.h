#ifndef BURNFILEDIALOG_H
#define BURNFILEDIALOG_H

#include "process/burnresult.h"

#include <QDialog>
#include <QTimer>

class Configs;
class DeviceJob;
class HistoryStore;
struct DevInfo;

namespace Ui {
class BurnFileDialog;
}

// The hidden direct burn: one hand-picked .img or .bin file goes to the
// selected device unchanged, on a worker thread; the dialog shows progress
// and result and never waits on the device itself.
class BurnFileDialog : public QDialog
{
    Q_OBJECT
public:
    // x, y: top-left corner of the main window; display_entry "port : model".
    BurnFileDialog(int x, int y, const QString &display_entry, const QString &config_path,
                   Configs *configs, QWidget *parent = nullptr);
    ~BurnFileDialog() override;

    // Records every transfer in history (not owned; null records nothing) for
    // the device discovery read (null when unknown).
    void set_history(HistoryStore *store, const DevInfo *device);

    // A close asked for while a transfer runs waits for the transfer's end,
    // so the device is never left in the middle of one.
    void done(int result) override;

private slots:
    void on_btn_close_dialog_clicked();
    void on_btn_select_firm_clicked();
    void on_btn_burn_start_clicked();

private:
    void burn_finished(const JobResult &result);
    // Back to the idle texts after the result has been shown.
    void end_pause();

    Ui::BurnFileDialog *ui = nullptr;
    const QString display_entry;
    const QString config_path;
    Configs *const configs;
    DeviceJob *job = nullptr;
    HistoryStore *history = nullptr;
    const DevInfo *device = nullptr;
    QTimer result_pause;
    int owner_x = 0;
    int owner_y = 0;

    bool close_pending = false;    // closed while burning
    int pending_result = QDialog::Rejected;
};

#endif // BURNFILEDIALOG_H
