#include "historywriter.h"

#include "historydatabase.h"
#include "log.h"

#include <QSqlDatabase>

#include <algorithm>

using namespace history_rows;

void HistoryStoreShared::post_drain()
{
    if (drain_posted || context == nullptr)
        return;
    drain_posted = true;
    HistoryWriter *target = writer;
    QMetaObject::invokeMethod(context, [target]() { target->drain(); }, Qt::QueuedConnection);
}

void HistoryStoreShared::push(StoreOp &op)
{
    op.seq = next_seq++;
    queue.push_back(op);
    connect_now = true;
    post_drain();
}

void HistoryWriter::drain()
{
    bool now = false;
    bool reopen = false;
    {
        std::unique_lock<std::mutex> locker(shared->mutex);
        shared->drain_posted = false;
        now = shared->connect_now;
        reopen = shared->reopen;
        shared->connect_now = false;
        shared->reopen = false;
    }
    if (reopen || (state != State::open && (now || next_connect.hasExpired())))
        connect_database();
    else if (state == State::open && replay_pending)
        replay_journal();

    StoreOp op;
    while (next_op(&op)) {
        const int later = keep(op);
        if (later > 0) {
            schedule(later);
            return;
        }
        done(op);
    }
    // Nothing queued: the journal still goes to the database as soon as it can.
    if (state != State::open)
        schedule(std::max<qint64>(1, next_connect.remainingTime()));
    else if (replay_pending)
        schedule(history_timeouts::journal_retry_msec); // another process replays it meanwhile
}

void HistoryWriter::done(const StoreOp &op)
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    // flush() may have taken it over, and put it back, meanwhile.
    const auto kept = std::find_if(shared->queue.begin(), shared->queue.end(),
                                   [&op](const StoreOp &queued) { return queued.seq == op.seq; });
    if (kept != shared->queue.end())
        shared->queue.erase(kept);
    shared->changed.notify_all();
}

bool HistoryWriter::next_op(StoreOp *op) const
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    if (shared->queue.empty())
        return false;
    *op = shared->queue.front();
    return true;
}

void HistoryWriter::write_queued()
{
    StoreOp op;
    while (next_op(&op) && write(op).ok)
        done(op);
}

void HistoryWriter::schedule(int msec)
{
    if (retry_posted && retry_at.remainingTime() <= msec)
        return;
    retry_posted = true;
    retry_at = QDeadlineTimer(msec);
    QTimer::singleShot(msec, context, [this]() {
        retry_posted = false;
        drain();
    });
}

void HistoryWriter::connect_database()
{
    if (state == State::open)
        close_database();
    state = State::closed;
    const HistoryStatus status = open_history_database(config, connection_name);
    if (!status.ok) {
        failed(status.detail);
        return;
    }
    state = State::open;
    statements.db = QSqlDatabase::database(connection_name, false);
    backoff_msec = history_timeouts::reconnect_first_msec;
    replay_pending = true;
    replay_journal();
}

void HistoryWriter::close_database()
{
    statements.clear();
    close_history_database(connection_name);
}

void HistoryWriter::replay_journal()
{
    // The journal's lock holds up every process that shares the folder, and
    // one at its exit waits only seconds for it: the database's own wait (a
    // busy file, a slow server) is had before the lock is taken, not under it.
    if (journal.has_entries()) {
        write_queued();
        const HistoryStatus writable = database_takes_writes();
        if (!writable.ok) {
            failed(journal_write_failure(writable.detail));
            return;
        }
    }
    const HistoryJournal::Replayed replayed = journal.replay(
        [this](const QList<QJsonObject> &entries, QHash<int, QString> *refused) {
            return apply_batch(entries, refused);
        },
        [this]() { return shared->yield.load() || shared->interrupted.load(); });
    if (replayed.written > 0 || replayed.rejected > 0)
        LOG_AT << "history: wrote" << replayed.written << "journal entries from" << journal.path()
               << "to" << config.describe() << "," << replayed.rejected << "refused";
    if (replayed.busy || replayed.stopped)
        return; // tried again when the lock is free or flush() is done
    if (!replayed.status.ok) {
        failed(replayed.status.detail);
        return;
    }
    replay_pending = false;
    std::unique_lock<std::mutex> locker(shared->mutex);
    shared->replay_owed = false;
    shared->changed.notify_all();
    const bool was_unavailable = !shared->reason.isEmpty();
    shared->reason.clear();
    if (was_unavailable)
        LOG_AT << "history database available again:" << config.describe();
    const auto say = shared->say_available;
    shared->notify([say]() { say(); });
}

QString HistoryWriter::journal_write_failure(const QString &detail) const
{
    return QStringLiteral("%1: writing the journal %2: %3")
        .arg(config.describe(), journal.path(), detail);
}

HistoryStatus HistoryWriter::database_takes_writes()
{
    QSqlDatabase db = QSqlDatabase::database(connection_name, false);
    const HistoryStatus locked = begin_history_write(db);
    if (locked.ok)
        db.rollback();
    return locked;
}

HistoryStatus HistoryWriter::apply_batch(const QList<QJsonObject> &entries,
                                                QHash<int, QString> *refused)
{
    // Rows of running burns go first: a long journal does not hold them up.
    write_queued();
    const auto failure = [this](const Written &written) {
        return HistoryStatus::failure(journal_write_failure(written.detail));
    };
    // Entries that are not burns never reach the database: set aside whole.
    QList<QJsonObject> burns;
    QList<int> index_of; // in entries, of each of burns
    for (int i = 0; i < entries.size(); ++i) {
        const QString problem = burn_entry_problem(entries.at(i));
        if (problem.isEmpty()) {
            burns << entries.at(i);
            index_of << i;
        } else {
            refused->insert(i, QStringLiteral("not a burn: %1").arg(problem));
        }
    }
    // Where the database refuses an entry, it is found entry by entry below,
    // each start written as it came.
    const QList<QJsonObject> once = each_burn_once(burns);
    const bool postgres = statements.db.driverName() == QLatin1String("QPSQL");
    if (once.size() < burns.size() || postgres) {
        int at = -1;
        const Written written = apply_entries(statements, once, 0, once.size(), &at, postgres);
        if (written.ok)
            return {};
        if (!written.refused)
            return failure(written);
    }
    int from = 0;
    while (from < burns.size()) {
        int at = -1;
        Written written = apply_entries(statements, burns, from, burns.size(), &at);
        if (written.ok)
            return {};
        if (!written.refused || at < 0)
            return failure(written);
        // The entries before the refused one again, without it.
        if (at > from) {
            int again = -1;
            const Written before = apply_entries(statements, burns, from, at, &again);
            if (!before.ok)
                return failure(before);
        }
        refused->insert(index_of.at(at), written.detail);
        from = at + 1;
    }
    return {};
}

void HistoryWriter::failed(const QString &detail)
{
    LOG_AT << "history database unavailable:" << detail;
    if (state == State::open)
        close_database();
    state = State::failed;
    next_connect = QDeadlineTimer(backoff_msec);
    backoff_msec = std::min(backoff_msec * 2, history_timeouts::reconnect_max_msec);
    const QString text = QStringLiteral("%1; rows are kept in %2").arg(detail, journal.path());
    std::unique_lock<std::mutex> locker(shared->mutex);
    // Nothing to wait for at the end while the database does not answer.
    shared->replay_owed = false;
    shared->changed.notify_all();
    if (!shared->reason.isEmpty())
        return;
    shared->reason = text;
    const auto say = shared->say_unavailable;
    shared->notify([say, text]() { say(text); });
}

Written HistoryWriter::write(const StoreOp &op)
{
    if (!op.finish) {
        qint64 id = 0;
        const Written written = insert_row(statements, op.row, &id);
        if (!written.ok)
            return written;
        ids.insert(op.key, id);
        // The row is kept; without its liveness it reads as interrupted
        // until the next refresh, and writing it again would make two.
        const Written alive = mark_alive(statements, id);
        if (!alive.ok)
            LOG_AT << "history: cannot say row" << id << "is running:" << alive.detail;
        return written;
    }
    const Written written = store_finish(statements, ids.value(op.key, 0), op.row);
    if (written.ok)
        ids.remove(op.key);
    return written;
}

void HistoryWriter::refresh_alive()
{
    if (state != State::open)
        return;
    for (const qint64 id : qAsConst(ids)) {
        // A failure is no burn's: the next write finds a broken connection.
        const Written written = mark_alive(statements, id);
        if (!written.ok) {
            LOG_AT << "history: cannot say the running rows are alive:" << written.detail;
            return;
        }
    }
}

int HistoryWriter::keep(const StoreOp &op)
{
    if (state == State::open) {
        Written written = write(op);
        // A server connection goes stale when the server restarts; a file's does not.
        if (!written.ok && !written.refused && config.is_postgres()) {
            LOG_AT << "history: reconnecting after:" << written.detail;
            connect_database();
            if (state == State::open)
                written = write(op);
        }
        if (written.ok)
            return 0;
        if (written.refused) {
            bool busy = false;
            const HistoryStatus moved = journal.reject(op.entry(), 0, &busy);
            if (moved.ok) {
                LOG_AT << "history row refused by the database, moved to" << journal.rejected_path()
                       << ":" << written.detail;
                return 0;
            }
            return busy ? history_timeouts::journal_lock_retry_msec
                        : history_timeouts::journal_retry_msec;
        }
        if (state == State::open)
            failed(written.detail);
    }
    bool busy = false;
    const HistoryStatus kept = journal.append({op.entry()}, 0, &busy);
    if (kept.ok) {
        waiting_logged = false;
        if (op.finish)
            ids.remove(op.key); // the burn has ended: its row is no longer said alive
        std::unique_lock<std::mutex> locker(shared->mutex);
        ++shared->journal_rows;
        return 0;
    }
    if (busy)
        return history_timeouts::journal_lock_retry_msec;
    if (!waiting_logged)
        LOG_AT << "history rows wait in memory, the journal cannot take them:" << kept.detail;
    waiting_logged = true;
    return history_timeouts::journal_retry_msec;
}
