/*
 * Lets the user pick one firmware file and sends it to a fixed target device through a
 * BurnSession. A click on start stores the session's job id in job, and the session's signals then
 * drive the progress bar and, at the end, burn_finished(). That shows the result for a pause,
 * after which end_pause() restores the idle state. A new transfer needs both job to be 0 and the
 * pause to be over, and a close during a transfer is held back until burn_finished() carries it
 * out.
 */
#include "burnfiledialog.h"
#include "ui_burnfiledialog.h"

#include "fittedtext.h"
#include "package/bundlefiles.h"
#include "history/historyrecorder.h"
#include "process/burnsession.h"
#include "toast.h"

#include <QFileDialog>

namespace {
const int result_pause_msec = 5000;
} // namespace

BurnFileDialog::BurnFileDialog(int x, int y, const QString &display_entry,
                               const QString &config_path, Configs *configs, QWidget *parent)
    : BurnFileDialog(x, y, FoundDevice::from_entry(display_entry), config_path, configs, parent)
{
}

BurnFileDialog::BurnFileDialog(int x, int y, const FoundDevice &target,
                               const QString &config_path, Configs *configs, QWidget *parent)
    : QDialog(parent), ui(new Ui::BurnFileDialog), target(target), config_path(config_path),
      burns(new BurnSession(configs, this))
{
    ui->setupUi(this);
    fit_texts(this);

    owner_x = x;
    owner_y = y;
    move(x + 45, y + 10);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    result_pause.setSingleShot(true);
    result_pause.setInterval(result_pause_msec);
    connect(&result_pause, &QTimer::timeout, this, &BurnFileDialog::end_pause);

    // The job id is ignored because this dialog runs one job at a time. The button's text changes
    // with the first progress report, not with the click.
    connect(burns, &BurnSession::job_progress, this, [this](int, const QString &, int values) {
        ui->progressBar->setValue(values);
        ui->btn_burn_start->setText(tr("烧录中"));
    });
    connect(burns, &BurnSession::job_finished, this,
            [this](int, const FoundDevice &, const JobResult &result) { burn_finished(result); });
}

BurnFileDialog::~BurnFileDialog()
{
    // Must go before ui: its signals are connected to code that writes to ui's widgets, and left
    // to its QObject parent it would outlive them.
    delete burns; // cancels and waits, should the dialog go while one runs
    delete ui;
}

void BurnFileDialog::set_history(HistoryStore *store)
{
    new HistoryRecorder(store, burns, this);
}

void BurnFileDialog::done(int result)
{
    // Only the latest requested result is kept; burn_finished() closes with it.
    if (job != 0) {
        close_pending = true;
        pending_result = result;
        return;
    }
    // A close during the result pause ends the pause.
    if (result_pause.isActive()) {
        // Stopped first, so that a late timeout cannot re-enable the buttons during a later
        // transfer.
        result_pause.stop();
        end_pause();
    }
    QDialog::done(result);
}

void BurnFileDialog::on_btn_close_dialog_clicked()
{
    close();
}

void BurnFileDialog::on_btn_select_firm_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("选择升级文件"),
                                                      QStringLiteral("/home"),
                                                      tr("升级文件 (*.img *.bin)"));
    // A cancelled file dialog returns an empty path, which leaves the earlier choice in place.
    if (!path.isEmpty() && bundle_files::is_kit_file(path))
        ui->lineEdit->setText(path);
}

void BurnFileDialog::on_btn_burn_start_clicked()
{
    // The transfer is not re-entrant: a second click while one runs, or
    // during the pause after it, is ignored.
    if (job != 0 || result_pause.isActive())
        return;

    const QString path = ui->lineEdit->text();
    if (path.isEmpty()) {
        Toast toast(owner_x, owner_y, tr("文件路径异常！"), 1000, nullptr);
        toast.exec();
        return;
    }
    if (target.port.isEmpty()) {
        Toast toast(owner_x, owner_y, tr("初始化异常，请关掉刷新出串口后重新打开"), 3000,
                    nullptr);
        toast.exec();
        return;
    }

    ui->lineEdit->setFocus(Qt::OtherFocusReason);
    ui->btn_burn_start->setEnabled(false);
    ui->btn_select_firm->setEnabled(false);

    job = burns->start(target, BurnPlan::direct(config_path, path));
}

void BurnFileDialog::burn_finished(const JobResult &result)
{
    job = 0;

    const int r = result.code;
    // Only 0 keeps the bar as it is; burn_current (1) and burn_cancelled (-11) empty it just as
    // failures do.
    if (r == 0) {
        ui->btn_burn_start->setText(tr("开始烧入"));
    } else {
        ui->progressBar->setValue(0);
    }
    // The code follows the message, so an acknowledgement timeout ends in " -3"; the detail goes
    // to the tooltip.
    set_fitted_text(ui->lb_show_burn_result,
                    result.message() + QLatin1Char(' ') + QString::number(r), result.detail);

    if (close_pending) {
        close_pending = false;
        end_pause();
        QDialog::done(pending_result);
        return;
    }
    result_pause.start();
}

void BurnFileDialog::end_pause()
{
    set_fitted_text(ui->lb_show_burn_result, tr("烧录需要时间，请耐心等候"));
    ui->btn_burn_start->setText(tr("开始烧入"));
    ui->btn_burn_start->setEnabled(true);
    ui->btn_select_firm->setEnabled(true);
}
