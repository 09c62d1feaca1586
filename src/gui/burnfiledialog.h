#ifndef BURNFILEDIALOG_H
#define BURNFILEDIALOG_H

#include "utilities/timeout.h"

#include <QDialog>

class DeviceUpgrade;

namespace Ui {
class BurnFileDialog;
}

// The hidden direct burn: one hand-picked .img or .bin file goes to the
// selected device unchanged. The dialog owns the device's job (and with it
// the open port) for as long as it is open.
class BurnFileDialog : public QDialog
{
    Q_OBJECT
public:
    // x, y: top-left corner of the main window; display_entry "port : model".
    BurnFileDialog(int x, int y, const QString &display_entry, const QString &config_path,
                   QWidget *parent = nullptr);
    ~BurnFileDialog() override;

    // A close asked for while a transfer runs waits for the transfer's end:
    // the job must outlive its own send_data_to_box().
    void done(int result) override;

private slots:
    void on_btn_close_dialog_clicked();
    void on_btn_select_firm_clicked();
    void on_btn_burn_start_clicked();

private:
    void pause_after_burn();

    Ui::BurnFileDialog *ui = nullptr;
    DeviceUpgrade *job = nullptr;
    TimeOut time_out;
    int owner_x = 0;
    int owner_y = 0;

    bool burning = false;          // inside send_data_to_box()
    bool busy = false;             // transfer or the pause after it
    bool close_pending = false;    // closed while burning
    int pending_result = QDialog::Rejected;
};

#endif // BURNFILEDIALOG_H
