/*
 * Runs history queries and CSV exports away from the caller's thread. start() moves a worker into
 * a new thread, and slots invoked there through queued calls answer by signals. select() and
 * more() share one paging model, so a page request continues from wherever the last select left
 * it. The request numbers and the cancel flag are atomics because other threads set them while a
 * slot runs. A mutex-guarded count of threads lets the process end wait for them.
 */
#include "historyworker.h"

#include "historycsv.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Worker threads started and not finished yet, for the end of the process.
std::mutex running_mutex;
std::condition_variable running_changed;
int running_threads = 0;

void register_types()
{
    // A static initializer runs once, however many workers are made; queued signals can carry
    // these types only once registered.
    static const bool registered = [] {
        qRegisterMetaType<HistoryFilter>();
        qRegisterMetaType<HistoryStatus>();
        qRegisterMetaType<HistoryRows>();
        qRegisterMetaType<HistorySummary>();
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

HistoryWorker::HistoryWorker(const HistorySettings &settings) : config(settings)
{
    register_types();
}

HistoryWorker *HistoryWorker::start(const HistorySettings &settings, QThread **thread)
{
    auto *worker = new HistoryWorker(settings);
    auto *own = new QThread;
    own->setObjectName(QStringLiteral("history reader"));
    worker->own_thread = own;
    worker->moveToThread(own);
    connect(own, &QThread::finished, worker, &QObject::deleteLater);
    connect(own, &QThread::finished, own, &QObject::deleteLater);
    // Emitted by the thread itself as it ends: counted out there, whether or
    // not an event loop is left to deliver anything.
    connect(
        own, &QThread::finished, own,
        []() {
            std::lock_guard<std::mutex> locker(running_mutex);
            --running_threads;
            running_changed.notify_all();
        },
        Qt::DirectConnection);
    {
        // Counted before start(): a thread that ended at once would otherwise be subtracted before
        // it was added.
        std::lock_guard<std::mutex> locker(running_mutex);
        ++running_threads;
    }
    own->start();
    if (thread != nullptr)
        *thread = own;
    return worker;
}

void HistoryWorker::stop()
{
    cancel_export = 1;
    // The largest quint64 exceeds any ordinary request number, so queued select(), more() and
    // summarize() calls return at their first check.
    newest_select = ~quint64(0);
    newest_summary = ~quint64(0);
    if (own_thread != nullptr)
        own_thread->quit();
}

int HistoryWorker::wait_for_all(int msec)
{
    std::unique_lock<std::mutex> locker(running_mutex);
    // The wait releases the mutex, so ending threads can lower the count meanwhile.
    running_changed.wait_for(locker, std::chrono::milliseconds(msec),
                             []() { return running_threads == 0; });
    return running_threads;
}

HistoryModel *HistoryWorker::reader()
{
    if (rows_reader == nullptr) {
        rows_reader = new HistoryModel(config, this);
        rows_reader->set_counting(false);
    }
    return rows_reader;
}

void HistoryWorker::select(quint64 request, const HistoryFilter &filter)
{
    if (request < newest_select)
        return;
    HistoryModel *model = reader();
    const HistoryStatus status = model->select(filter);
    emit selected(request, status, model->stored_rows(), model->at_last_page());
    // Checked again because a newer select may have been numbered while the page was read;
    // counting for the old one would only delay it.
    if (!status.ok || request < newest_select)
        return;
    // The first page is out; the count may take longer on a big table.
    if (model->at_last_page()) {
        emit counted(request, model->rowCount());
        return;
    }
    if (model->count().ok)
        emit counted(request, model->matching_rows());
}

void HistoryWorker::more(quint64 request)
{
    // Shares select()'s number: with newest_select at 5, a page asked for under 4 is dropped,
    // since the filter has changed.
    if (request < newest_select)
        return;
    HistoryModel *model = reader();
    const HistoryStatus status = model->fetch_next_page();
    emit more_rows(request, status, status.ok ? model->stored_rows() : HistoryRows(),
                   !status.ok || model->at_last_page());
}

void HistoryWorker::summarize(quint64 request, const HistoryFilter &filter)
{
    if (request < newest_summary)
        return;
    HistorySummary summary;
    const HistoryStatus status = summarize_history(config, filter, summary);
    emit summarized(request, status, summary);
}

void HistoryWorker::export_csv(const HistoryFilter &filter, const QString &path)
{
    cancel_export = 0;
    // A model of its own, so that exporting does not move the page position more() continues from.
    HistoryModel model(config, nullptr);
    model.set_counting(false);
    qint64 written = 0;
    HistoryStatus status = model.select(filter);
    if (status.ok)
        status = write_history_csv(path, model, &written, [this](qint64 rows) {
            emit export_progress(rows);
            return cancel_export == 0;
        });
    emit exported(status, written, path);
}
