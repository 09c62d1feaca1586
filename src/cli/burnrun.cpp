#include "burnrun.h"

#include "interruptnotifier.h"
#include "history/historystore.h"
#include "log.h"
#include "output.h"
#include "process/devicejob.h"
#include "process/historytimeouts.h"

#include <QDir>
#include <QEventLoop>

BurnRun::BurnRun(const Session &session)
    : session(session),
      // The journal, for when the database is not there, lies where the window keeps it.
      history(new HistoryStore(HistorySettings::from_file(session.settings_path),
                               QDir::currentPath(), this))
{
}

int BurnRun::exec(const QList<FoundDevice> &targets, const JobFactory &make_job)
{
    QStringList ports;
    for (const FoundDevice &target : targets)
        ports << target.port;
    session.output->watch(ports);

    // The jobs live as long as the run: an interrupt may still reach them.
    QObject jobs_owner;
    QList<DeviceJob *> jobs;
    QEventLoop loop;
    int running = 0;
    for (const FoundDevice &target : targets) {
        DeviceJob *job = make_job(target, &jobs_owner);
        const QString port = target.port;
        connect(job, &DeviceJob::progress, this, [this, port](const QString &, int per_mille) {
            session.output->progress(port, per_mille);
        });
        connect(job, &DeviceJob::job_finished, this,
                [this, target, &running, &loop](const JobResult &result) {
                    job_ended(target, result);
                    if (--running == 0)
                        loop.quit();
                });
        jobs << job;
    }
    const auto cancel_all = connect(session.interrupt, &InterruptNotifier::interrupted, this,
                                    [&jobs]() {
                                        for (DeviceJob *job : qAsConst(jobs))
                                            job->cancel();
                                    });
    for (int i = 0; i < jobs.size(); ++i) {
        start_job(targets.at(i), jobs.at(i));
        ++running;
    }
    if (running > 0)
        loop.exec();
    disconnect(cancel_all);

    // The rows are kept before anything is said about them.
    const HistoryLoss loss = history->flush(
        QDeadlineTimer(history_timeouts::exit_server_msec), history_timeouts::exit_journal_msec);
    const QString history_trouble = history->unavailable_reason();
    if (!loss.empty())
        session.output->message(tr("%1 条烧录记录未能保存（数据库和暂存文件均不可用），序列号：%2")
                                    .arg(loss.rows)
                                    .arg(loss.serials.join(QStringLiteral(", "))));
    else if (!history_trouble.isEmpty() && history->rows_in_journal() > 0)
        session.output->message(tr("烧录记录未能写入数据库：%1").arg(history_trouble));
    session.output->summary(succeeded, failed, current);
    LOG << "run ends:" << succeeded << "succeeded," << current << "up to date," << failed << "failed"
        << (session.interrupt->is_interrupted() ? "(interrupted)" : "")
        << (loss.empty() ? QString() : QStringLiteral("; %1 history rows lost").arg(loss.rows));
    if (session.interrupt->is_interrupted())
        return exit_status::interrupted;
    return failed > 0 || !loss.empty() ? exit_status::failed : exit_status::ok;
}

void BurnRun::start_job(const FoundDevice &target, DeviceJob *job)
{
    // A port that did not answer discovery has empty device information.
    job->record_in(history, &target.dev_info);
    LOG << "job starts on" << job->display_entry() << "serial"
        << target.dev_info.serial_number_text();
    job->start();
}

void BurnRun::job_ended(const FoundDevice &target, const JobResult &result)
{
    LOG << "job ends on" << target.port << "with" << result.code << result.detail;
    if (result.ok())
        ++succeeded;
    else if (result.code == burn_current)
        ++current;
    else
        ++failed;
    session.output->result(target, result);
}
