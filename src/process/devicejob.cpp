#include "devicejob.h"

#include "log.h"
#include "process/deviceupgrade.h"

#include <QElapsedTimer>
#include <QFile>

DeviceWorker::DeviceWorker(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<JobResult>();
}

DeviceWorker::~DeviceWorker()
{
    cancel();
    wait();
}

void DeviceWorker::cancel()
{
    cancelled.store(true);
    QMutexLocker locker(&mutex);
    if (stop_work)
        stop_work();
}

void DeviceWorker::attach(const std::function<void()> &stop)
{
    QMutexLocker locker(&mutex);
    stop_work = stop;
    // A cancel that came before the work had started still counts.
    if (cancelled.load())
        stop_work();
}

void DeviceWorker::detach()
{
    QMutexLocker locker(&mutex);
    stop_work = nullptr;
}

DeviceJob *DeviceJob::burn(const FoundDevice &target, const QString &config_path,
                           Configs *configs, QObject *parent, PackageCache *packages)
{
    return new DeviceJob(target, config_path, QString(), configs, packages, parent);
}

DeviceJob *DeviceJob::direct_burn(const FoundDevice &target, const QString &config_path,
                                  const QString &file_path, Configs *configs, QObject *parent)
{
    return new DeviceJob(target, config_path, file_path, configs, nullptr, parent);
}

DeviceJob::DeviceJob(const FoundDevice &target, const QString &config_path,
                     const QString &file_path, Configs *configs, PackageCache *packages,
                     QObject *parent)
    : DeviceWorker(parent), device(target), config(config_path), file(file_path),
      configs(configs), packages(packages)
{
    // QThread::finished comes from the worker thread; this lambda runs on the
    // owner's, after the thread is done with everything.
    connect(this, &QThread::finished, this, [this]() { emit job_finished(job_result); });
}

DeviceJob::~DeviceJob()
{
    // The thread reads the members: it must end before they go.
    cancel();
    wait();
}

void DeviceJob::run()
{
    QElapsedTimer clock;
    clock.start();
    JobResult r;
    if (file.isEmpty() && !QFile(config).exists()) {
        // Refused before the port is even opened.
        r.code = burn_config_error;
        r.port = device.port;
        r.detail = QStringLiteral("upgrade configuration \"%1\" does not exist").arg(config);
        LOG << "upgrade file open error!" << config;
    } else {
        DeviceUpgrade job(device, config, configs);
        job.set_package_cache(packages);
        job.set_skip_current(skip_current);
        connect(&job, &DeviceUpgrade::burn_progress, this, &DeviceJob::progress,
                Qt::DirectConnection);
        attach([&job]() { job.cancel(); });
        if (file.isEmpty())
            job.start_device_upgrade();
        else
            job.send_data_to_box(file);
        detach();
        r = job.get_result();
    } // the port closes here, before anyone hears of the end
    r.msec = clock.elapsed();
    job_result = r;
}
