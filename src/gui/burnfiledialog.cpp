#include "burnfiledialog.h"
#include "ui_burnfiledialog.h"

#include "process/burnresult.h"
#include "process/deviceupgrade.h"
#include "toast.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>

namespace {
const char *const idle_text = "烧录需要时间，请耐心等候";
const char *const start_text = "开始烧入";
const int result_pause_msec = 5000;
} // namespace

BurnFileDialog::BurnFileDialog(int x, int y, const QString &display_entry,
                               const QString &config_path, QWidget *parent)
    : QDialog(parent), ui(new Ui::BurnFileDialog)
{
    ui->setupUi(this);

    owner_x = x;
    owner_y = y;
    move(x + 45, y + 10);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    if (!display_entry.isEmpty()) {
        job = new DeviceUpgrade(display_entry, config_path, nullptr);
        connect(job, &DeviceUpgrade::burn_progress, this,
                [this](const QString &, int values) {
                    ui->progressBar->setValue(values);
                    ui->btn_burn_start->setText(QStringLiteral("烧录中"));
                });
    }
}

BurnFileDialog::~BurnFileDialog()
{
    delete ui;
    delete job;
}

void BurnFileDialog::done(int result)
{
    if (burning) {
        // Hiding now would end the modal state while the job still talks to
        // the device; close as soon as the transfer returns instead.
        close_pending = true;
        pending_result = result;
        return;
    }
    QDialog::done(result);
}

void BurnFileDialog::on_btn_close_dialog_clicked()
{
    close();
}

void BurnFileDialog::on_btn_select_firm_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择升级文件"),
                                                      QStringLiteral("/home"),
                                                      QStringLiteral("升级文件 (*.img *.bin)"));
    if (!path.isEmpty() && path.contains(QStringLiteral("7K30")))
        ui->lineEdit->setText(path);
}

void BurnFileDialog::on_btn_burn_start_clicked()
{
    // The transfer is not re-entrant: a second click while one runs, or
    // during the pause after it, is ignored.
    if (busy)
        return;

    const QString path = ui->lineEdit->text();
    if (path.isEmpty()) {
        Toast toast(owner_x, owner_y, QStringLiteral("文件路径异常！"), 1000, nullptr);
        toast.exec();
        return;
    }
    if (job == nullptr) {
        Toast toast(owner_x, owner_y, QStringLiteral("初始化异常，请关掉刷新出串口后重新打开"),
                    3000, nullptr);
        toast.exec();
        return;
    }

    busy = true;
    ui->btn_burn_start->setEnabled(false);
    ui->btn_select_firm->setEnabled(false);

    burning = true;
    const int r = job->send_data_to_box(path);
    burning = false;

    if (r == 0) {
        ui->btn_burn_start->setText(QString::fromUtf8(start_text));
        ui->lb_show_burn_result->setText(burn_result_message(0) + QStringLiteral(" 0"));
    } else {
        ui->lb_show_burn_result->setText(burn_result_message(r) + QLatin1Char(' ')
                                         + QString::number(r));
        ui->progressBar->setValue(0);
    }

    if (!close_pending)
        pause_after_burn();

    ui->lb_show_burn_result->setText(QString::fromUtf8(idle_text));
    ui->btn_burn_start->setText(QString::fromUtf8(start_text));
    ui->btn_burn_start->setEnabled(true);
    ui->btn_select_firm->setEnabled(true);
    busy = false;

    if (close_pending) {
        close_pending = false;
        QDialog::done(pending_result);
    }
}

// Shows the result for a while with the dialog alive; a close ends it early.
void BurnFileDialog::pause_after_burn()
{
    // Wakes the loop below now and then; without it a quiet event queue
    // would block past the deadline.
    QTimer tick;
    tick.start(50);
    time_out.set_time_out_msec(result_pause_msec);
    while (!time_out.is_time_out() && isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
