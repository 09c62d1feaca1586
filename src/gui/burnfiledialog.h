#ifndef BURNFILEDIALOG_H
#define BURNFILEDIALOG_H

#include "process/burnresult.h"
#include "device/devicerecords.h"

#include <QDialog>
#include <QTimer>

class BurnSession;
class Configs;
class HistoryStore;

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
    // target: the device as discovery found it; an empty port names none.
    BurnFileDialog(int x, int y, const FoundDevice &target, const QString &config_path,
                   Configs *configs, QWidget *parent = nullptr);
    ~BurnFileDialog() override;

    // Records every transfer in history (not owned, it must outlive the
    // dialog; null records nothing). Call once, before the first transfer.
    void set_history(HistoryStore *store);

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
    const FoundDevice target;
    const QString config_path;
    BurnSession *const burns;
    int job = 0; // the session's id of the running transfer, 0: none
    QTimer result_pause;
    int owner_x = 0;
    int owner_y = 0;

    bool close_pending = false;    // closed while burning
    int pending_result = QDialog::Rejected;
};

#endif // BURNFILEDIALOG_H
