#include "historystore.h"

#include "historywriter.h"
#include "log.h"
#include "processend.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace {
// Finished rows whose finish may be told again to correct them (a station
// takes a verification again within its restart window).
constexpr std::size_t corrected_rows_kept = 256;

HistorySettings resolved(HistorySettings settings)
{
    // Fixed at construction: every connection, the window's too, uses the same file.
    if (!settings.is_postgres() && !settings.database.isEmpty())
        settings.database = QFileInfo(settings.database).absoluteFilePath();
    return settings;
}

} // namespace

HistoryStore::HistoryStore(const HistorySettings &settings, const QString &journal_folder,
                           QObject *parent)
    : QObject(parent),
      config(resolved(settings)),
      journal(journal_folder),
      shared(std::make_shared<HistoryStoreShared>())
{
    shared->store = this;
    shared->say_available = [this]() { emit available(); };
    shared->say_unavailable = [this](const QString &reason) { emit unavailable(reason); };
    shared->replay_owed = journal.has_entries();
    std::shared_ptr<HistoryStoreShared> state = shared;
    const HistorySettings config_copy = config;
    const HistoryJournal journal_copy = journal;
    // One thread for the life of the store: the connection belongs to it.
    thread = QThread::create([state, config_copy, journal_copy]() {
        QObject context;
        HistoryWriter writer(state, config_copy, journal_copy, &context);
        QEventLoop loop;
        {
            std::unique_lock<std::mutex> locker(state->mutex);
            if (state->quitting)
                return;
            state->context = &context;
            state->writer = &writer;
            state->loop = &loop;
            state->post_drain();
        }
        loop.exec();
        std::unique_lock<std::mutex> locker(state->mutex);
        state->context = nullptr;
        state->writer = nullptr;
        state->loop = nullptr;
    });
    thread->setObjectName(QStringLiteral("history writer"));
    thread->start();
}

int HistoryStore::end_of_process(int code)
{
    return ::end_of_process(code);
}

HistoryStore::~HistoryStore()
{
    flush(QDeadlineTimer(history_timeouts::exit_server_msec),
          history_timeouts::exit_journal_msec);
    {
        std::unique_lock<std::mutex> locker(shared->mutex);
        shared->store = nullptr;
        shared->quitting = true;
        shared->yield = true;
        if (shared->loop != nullptr) {
            QEventLoop *loop = shared->loop;
            QMetaObject::invokeMethod(shared->context, [loop]() { loop->quit(); },
                                      Qt::QueuedConnection);
        }
    }
    if (thread->wait(history_timeouts::exit_thread_msec)) {
        delete thread;
        return;
    }
    // Stuck in a server that does not answer: the process's end takes it.
    process_end_left_running();
    LOG_AT << "history: the store's thread is still waiting for" << config.describe()
           << "; left to the end of the process";
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void HistoryStore::interrupt()
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    shared->interrupted = true;
    shared->changed.notify_all();
}

void HistoryStore::open()
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    shared->reopen = true;
    shared->post_drain();
}

qint64 HistoryStore::begin(const BurnRecord &record)
{
    StoreOp op;
    op.row = record;
    op.row.finished = false;
    if (op.row.station.isEmpty())
        op.row.station = config.station;
    if (!op.row.started_at.isValid())
        op.row.started_at = QDateTime::currentDateTimeUtc();

    std::unique_lock<std::mutex> locker(shared->mutex);
    op.key = shared->next_key++;
    shared->begun.insert(op.key, op.row);
    shared->push(op);
    return op.key;
}

void HistoryStore::finish(qint64 key, const BurnRecord &record)
{
    StoreOp op;
    op.finish = true;
    op.key = key;
    op.row = record;
    op.row.finished = true;
    if (!op.row.finished_at.isValid())
        op.row.finished_at = QDateTime::currentDateTimeUtc();

    std::unique_lock<std::mutex> locker(shared->mutex);
    BurnRecord started;
    bool known = false;
    const auto begun = shared->begun.constFind(key);
    if (begun != shared->begun.constEnd()) {
        started = *begun;
        known = true;
        shared->begun.erase(begun);
        shared->finished.insert(key, started);
        shared->finished_order.push_back(key);
        if (shared->finished_order.size() > corrected_rows_kept) {
            shared->finished.remove(shared->finished_order.front());
            shared->finished_order.pop_front();
        }
    } else if (shared->finished.contains(key)) {
        // Told again: the same row, corrected.
        started = shared->finished.value(key);
        known = true;
    }
    if (known) {
        op.row.started_at = started.started_at;
        op.row.station = started.station;
        op.row.port = started.port;
    } else if (op.row.station.isEmpty()) {
        op.row.station = config.station;
    }
    shared->push(op);
}

HistoryLoss HistoryStore::flush(QDeadlineTimer server_deadline, int journal_wait_msec)
{
    std::deque<StoreOp> left;
    {
        std::unique_lock<std::mutex> locker(shared->mutex);
        shared->post_drain();
        // The journal first, then this process's own rows; an interrupted
        // process leaves the journal to the next one.
        while (!shared->queue.empty() || (shared->replay_owed && !shared->interrupted))
            if (server_deadline.isForever())
                shared->changed.wait(locker);
            else if (shared->changed.wait_for(
                         locker, std::chrono::milliseconds(std::max<qint64>(
                                     0, server_deadline.remainingTime())))
                     == std::cv_status::timeout)
                break;
        if (shared->queue.empty()) {
            if (!shared->replay_owed)
                return {};
            locker.unlock();
            HistoryLoss pending;
            pending.journal_pending = journal.entry_count();
            LOG_AT << "history:" << pending.journal_pending << "journal entries still pending in"
                   << journal.path() << ", not written back to" << config.describe() << "in time";
            return pending;
        }
        // The store's thread may be stuck on the server: the rest goes to the
        // journal from here. One it writes meanwhile too is found again on replay.
        left.swap(shared->queue);
        shared->yield = true;
    }
    QList<QJsonObject> entries;
    for (const StoreOp &op : left)
        entries << op.entry();
    const HistoryStatus kept = journal.append(entries, journal_wait_msec);
    shared->yield = false;
    if (kept.ok) {
        QString text;
        {
            std::unique_lock<std::mutex> locker(shared->mutex);
            shared->journal_rows += int(entries.size());
            LOG_AT << "history:" << entries.size() << "queued rows put into" << journal.path();
            LOG_AT << "history:" << journal.entry_count() << "journal entries pending in"
                   << journal.path();
            // Said here when the store's thread has not said it yet (still waiting).
            if (shared->reason.isEmpty()) {
                shared->reason = QStringLiteral("%1 did not take %2 rows in time; rows are kept in %3")
                                     .arg(config.describe(), QString::number(entries.size()),
                                          journal.path());
                text = shared->reason;
            }
        }
        if (!text.isEmpty())
            emit unavailable(text);
        // Interrupted: the journal the process found is left to the next
        // one too, and the caller says how much waits there.
        HistoryLoss pending;
        if (shared->interrupted)
            pending.journal_pending = journal.entry_count();
        return pending;
    }

    // Counted in burns: a burn's begin and finish are two entries, one burn.
    HistoryLoss loss;
    QSet<qint64> burns;
    for (const StoreOp &op : left) {
        if (!burns.contains(op.key)) {
            burns.insert(op.key);
            loss.serials << op.row.serial;
        }
        LOG_AT << "history row kept nowhere:"
               << QJsonDocument(op.entry()).toJson(QJsonDocument::Compact);
    }
    loss.burns = int(burns.size());
    LOG_AT << "history:" << loss.burns << "burns kept nowhere (" << left.size()
           << "entries):" << kept.detail << "serial numbers:" << log_list(loss.serials);
    {
        // Still tried while the process lives; lost only if it ends now.
        std::unique_lock<std::mutex> locker(shared->mutex);
        shared->queue.insert(shared->queue.begin(), left.begin(), left.end());
        shared->post_drain();
    }
    emit rows_lost(loss.burns, loss.serials);
    return loss;
}

QString HistoryStore::unavailable_reason() const
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    return shared->reason;
}

int HistoryStore::rows_in_journal() const
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    return shared->journal_rows;
}
