#include "burnrun.h"

#include "interruptnotifier.h"
#include "history/historystore.h"
#include "log.h"
#include "output.h"
#include "process/devicecheck.h"
#include "process/devicejob.h"

#include <QDir>
#include <QEventLoop>

BurnRun::BurnRun(const Session &session, QObject *parent)
    : QObject(parent), session(session),
      // The journal, for when the database is not there, lies where the window keeps it.
      history(new HistoryStore(HistorySettings::from_file(session.settings_path),
                               QDir::currentPath(), this))
{
}

int BurnRun::exec(const QList<FoundDevice> &run_targets, const JobFactory &make_job)
{
    targets = run_targets;
    history_keys.fill(-1, targets.size());
    QStringList ports;
    for (const FoundDevice &target : qAsConst(targets))
        ports << target.port;
    session.output->watch(ports);

    // The jobs live as long as the run: an interrupt may still reach them.
    QObject jobs_owner;
    QList<DeviceJob *> jobs;
    QEventLoop loop;
    int running = 0;
    for (int i = 0; i < targets.size(); ++i) {
        DeviceJob *job = make_job(targets.at(i), &jobs_owner);
        const QString port = targets.at(i).port;
        connect(job, &DeviceJob::progress, this, [this, port](const QString &, int per_mille) {
            session.output->progress(port, per_mille);
        });
        connect(job, &DeviceJob::job_finished, this,
                [this, i, &running, &loop](const JobResult &result) {
                    job_ended(i, result);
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
        start_job(i, jobs.at(i));
        ++running;
    }
    if (running > 0)
        loop.exec();
    disconnect(cancel_all);

    const QString history_trouble = history->unavailable_reason();
    if (!history_trouble.isEmpty())
        session.output->message(tr("烧录记录未能写入数据库：%1").arg(history_trouble));
    session.output->summary(succeeded, failed);
    LOG << "run ends:" << succeeded << "succeeded," << failed << "failed"
        << (session.interrupt->is_interrupted() ? "(interrupted)" : "");
    if (session.interrupt->is_interrupted())
        return exit_status::interrupted;
    return failed > 0 ? exit_status::failed : exit_status::ok;
}

BurnRecord BurnRun::record_of(int index) const
{
    const FoundDevice &target = targets.at(index);
    BurnRecord record;
    record.port = target.port;
    record.model = target.dev_info.model_text();
    record.serial = target.dev_info.serial_number_text();
    record.flash_version = target.dev_info.flash_version_text();
    record.unit_versions = target.ver_reply;
    return record;
}

void BurnRun::start_job(int index, DeviceJob *job)
{
    history_keys[index] = history->begin(record_of(index));
    LOG << "job starts on" << job->display_entry() << "serial"
        << targets.at(index).dev_info.serial_number_text() << "history key"
        << history_keys.at(index);
    job->start();
}

void BurnRun::job_ended(int index, const JobResult &result)
{
    const FoundDevice &target = targets.at(index);
    LOG << "job ends on" << target.port << "with" << result.code << result.detail;
    if (result.ok())
        ++succeeded;
    else
        ++failed;

    BurnRecord record = record_of(index);
    if (!result.unit_versions.isEmpty())
        record.unit_versions = result.unit_versions;
    record.mode = result.mode;
    record.package = Output::sent_package(result);
    record.package_size = result.package_size;
    record.package_sha256 = result.package_sha256;
    record.result = result.code;
    // Data, like the JSON lines: the same whatever the interface's language.
    record.message = QString::fromUtf8(burn_result_text(result.code));
    record.detail = result.detail;
    record.seconds = double(result.msec) / 1000.0;
    history->finish(history_keys.at(index), record);

    session.output->result(target, result);
}
