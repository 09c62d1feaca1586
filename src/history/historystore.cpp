#include "historystore.h"

#include "historydatabase.h"
#include "historysql.h"
#include "historyworker.h"
#include "log.h"
#include "process/devicejob.h"
#include "historytimeouts.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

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

// What a write came to; refused: the database turned these values down, and
// would again, while the connection is fine.
struct Written
{
    bool ok = true;
    bool refused = false;
    QString detail;
};

Written query_failed(QSqlDatabase &db, const QSqlQuery &query, const QString &where)
{
    return {false, history_statement_refused(db.driverName(), query.lastError()),
            history_query_failure(query, where).detail};
}

// The writer's statements, prepared once per connection: SQLite compiles the
// triggers on burns into every statement that writes it, which takes longer
// than writing the row.
class Statements
{
public:
    // The statement of `text`, prepared when first asked for, with `values`
    // bound to its ? marks in order.
    QSqlQuery &bound(const QString &text, const QVariantList &values)
    {
        auto found = prepared.find(text);
        if (found == prepared.end()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(text); // a failure shows in exec()
            found = prepared.emplace(text, query).first;
        }
        for (int i = 0; i < values.size(); ++i)
            found->second.bindValue(i, values.at(i));
        return found->second;
    }

    // A failed statement is prepared anew the next time.
    Written failed(QSqlQuery &query, const QString &where)
    {
        const Written written = query_failed(db, query, where);
        prepared.erase(query.lastQuery());
        return written;
    }

    // Before the connection closes.
    void clear()
    {
        prepared.clear();
        db = QSqlDatabase();
    }

    QSqlDatabase db;

private:
    std::map<QString, QSqlQuery> prepared;
};

Written insert_row(Statements &statements, const BurnRecord &record, qint64 *id)
{
    QSqlDatabase &db = statements.db;
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    QSqlQuery &query = statements.bound(
        history_sql(postgres ? QStringLiteral("postgres_burn_insert") : QStringLiteral("burn_insert")),
        burn_values(record));
    if (!query.exec())
        return statements.failed(query, QStringLiteral("insert of the row started at %1 on %2")
                                             .arg(history_time_text(record.started_at),
                                                  record.port));
    const QVariant key = postgres ? (query.next() ? query.value(0) : QVariant())
                                  : query.lastInsertId();
    query.finish();
    if (!key.isValid())
        return statements.failed(query, QStringLiteral("no id for the row started at %1 on %2")
                                             .arg(history_time_text(record.started_at),
                                                  record.port));
    *id = key.toLongLong();
    return {};
}

Written update_row(Statements &statements, qint64 id, const BurnRecord &record, bool *updated)
{
    QSqlQuery &query = statements.bound(history_sql(QStringLiteral("burn_update")),
                                        burn_values(record) << id);
    if (!query.exec())
        return statements.failed(query, QStringLiteral("update of row %1").arg(id));
    *updated = query.numRowsAffected() > 0;
    query.finish();
    return {};
}

// Its writer is still there: the row's alive_at, by the database's clock.
Written mark_alive(Statements &statements, qint64 id)
{
    const bool postgres = statements.db.driverName() == QLatin1String("QPSQL");
    QSqlQuery &query = statements.bound(
        history_sql(postgres ? QStringLiteral("postgres_burn_alive") : QStringLiteral("sqlite_burn_alive")),
        {id});
    if (!query.exec())
        return statements.failed(query, QStringLiteral("liveness of row %1").arg(id));
    query.finish();
    return {};
}

// The row of a burn: see burn_find in queries.sql.
Written find_row(Statements &statements, const BurnRecord &record, qint64 *id)
{
    QSqlQuery &query =
        statements.bound(history_sql(QStringLiteral("burn_find")),
                         {history_time_text(record.started_at), record.station, record.port});
    if (!query.exec())
        return statements.failed(query, QStringLiteral("look-up of the row started at %1 on %2")
                                             .arg(history_time_text(record.started_at),
                                                  record.port));
    *id = query.next() ? query.value(0).toLongLong() : 0;
    query.finish(); // a statement left reading would hold SQLite's snapshot
    return {};
}

// The started row, unless it is there already (a journal replayed before).
Written store_begin(Statements &statements, const BurnRecord &record)
{
    qint64 id = 0;
    Written status = find_row(statements, record, &id);
    if (status.ok && id == 0)
        status = insert_row(statements, record, &id);
    return status;
}

// The finished row over its started one: by id when known, else by its
// start; inserted whole when neither finds it, so nothing is lost.
Written store_finish(Statements &statements, qint64 id, const BurnRecord &record)
{
    bool updated = false;
    Written status;
    if (id > 0)
        status = update_row(statements, id, record, &updated);
    if (status.ok && !updated) {
        qint64 found = 0;
        status = find_row(statements, record, &found);
        if (status.ok && found > 0)
            status = update_row(statements, found, record, &updated);
        if (status.ok && !updated)
            status = insert_row(statements, record, &found);
    }
    return status;
}

const QString begin_op = QStringLiteral("begin");
const QString finish_op = QStringLiteral("finish");

// A burn's start, station and port: what tells one burn from another.
QString burn_of(const QJsonObject &entry)
{
    const BurnRecord row = burn_record_from_json(entry.value(QStringLiteral("row")).toObject());
    return QStringList{history_time_text(row.started_at), row.station, row.port}.join(QLatin1Char('\n'));
}

// The entries with each burn once, in the place of its first entry: its
// last end when it has one (the whole row), else its start. A burn is then
// written once instead of a row and then its change (the counts' triggers
// run for each), and the rows keep the order of their starts.
QList<QJsonObject> each_burn_once(const QList<QJsonObject> &entries)
{
    QHash<QString, int> place; // a burn: its place in kept
    QList<QJsonObject> kept;
    for (const QJsonObject &entry : entries) {
        const QString burn = burn_of(entry);
        const bool finish = entry.value(QStringLiteral("op")).toString() == finish_op;
        if (!place.contains(burn)) {
            place.insert(burn, kept.size());
            kept << entry;
        } else if (finish) {
            kept[place.value(burn)] = entry;
        }
    }
    return kept;
}

// One journal entry, written to the database.
Written apply_entry(Statements &statements, const QJsonObject &entry)
{
    const QString op = entry.value(QStringLiteral("op")).toString();
    const BurnRecord row = burn_record_from_json(entry.value(QStringLiteral("row")).toObject());
    if (op == finish_op)
        return store_finish(statements, 0, row);
    return store_begin(statements, row); // apply_batch() let nothing else through
}

// The rows, whole, in one statement (PostgreSQL).
Written insert_rows(Statements &statements, const QList<BurnRecord> &records)
{
    QJsonArray rows;
    const QStringList &columns = burn_columns();
    for (const BurnRecord &record : records) {
        const QVariantList values = burn_values(record);
        QJsonObject row;
        for (int i = 0; i < columns.size() && i < values.size(); ++i)
            row.insert(columns.at(i), values.at(i).isNull() // a null int would say 0
                                          ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue::fromVariant(values.at(i)));
        rows.append(row);
    }
    QSqlQuery &query = statements.bound(
        history_sql(QStringLiteral("postgres_burn_insert_many")),
        {QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))});
    if (!query.exec())
        return statements.failed(query, QStringLiteral("insert of %1 rows from the journal")
                                             .arg(records.size()));
    query.finish();
    return {};
}

// The entries of a batch on PostgreSQL, whose counts' trigger costs the same
// for one row as for hundreds: the rows not there yet go in together, after
// the changes of the rows that are. Each burn is in the batch once.
Written apply_entries_together(Statements &statements, const QList<QJsonObject> &entries,
                               int from, int to)
{
    QList<BurnRecord> fresh;
    for (int i = from; i < to; ++i) {
        const QJsonObject &entry = entries.at(i);
        const BurnRecord row = burn_record_from_json(entry.value(QStringLiteral("row")).toObject());
        qint64 id = 0;
        Written written = find_row(statements, row, &id);
        if (written.ok && id == 0)
            fresh << row;
        else if (written.ok && entry.value(QStringLiteral("op")).toString() == finish_op)
            written = store_finish(statements, id, row);
        if (!written.ok)
            return written;
    }
    return fresh.isEmpty() ? Written() : insert_rows(statements, fresh);
}

// Entries [from, to) in one transaction; *at: the index that failed.
// together: the batch has each burn once, and where the database refuses
// one of its entries, which one is not known (*at stays -1).
Written apply_entries(Statements &statements, const QList<QJsonObject> &entries, int from,
                      int to, int *at, bool together = false)
{
    QSqlDatabase &db = statements.db;
    const HistoryStatus locked = begin_history_write(db);
    if (!locked.ok)
        return {false, false, locked.detail};
    if (together) {
        const Written written = apply_entries_together(statements, entries, from, to);
        if (!written.ok) {
            db.rollback();
            return written;
        }
    } else {
        for (int i = from; i < to; ++i) {
            const Written written = apply_entry(statements, entries.at(i));
            if (!written.ok) {
                db.rollback();
                *at = i;
                return written;
            }
        }
    }
    if (!db.commit()) {
        const QString error = db.lastError().text();
        db.rollback();
        return {false, false, QStringLiteral("cannot commit: %1").arg(error)};
    }
    return {};
}

} // namespace

// One call of begin() or finish(), waiting for the store's thread.
struct StoreOp
{
    quint64 seq = 0;
    bool finish = false;
    qint64 key = 0;
    BurnRecord row;

    QJsonObject entry() const
    {
        return {{QStringLiteral("op"), finish ? finish_op : begin_op},
                {QStringLiteral("row"), burn_record_to_json(row)}};
    }
};

// What the callers and the store's thread share, under the mutex.
struct HistoryStore::Shared
{
    // Standard ones, not Qt's: the thread sanitizer sees what they order.
    std::mutex mutex;
    std::condition_variable changed;   // an op left the queue
    std::deque<StoreOp> queue; // not kept anywhere yet, in the order of the calls
    quint64 next_seq = 1;
    qint64 next_key = 1;
    QHash<qint64, BurnRecord> begun; // key -> the started row, until finished
    // The last rows finished (key -> the started row), so that a finish
    // told again corrects its row instead of adding one; bounded.
    QHash<qint64, BurnRecord> finished;
    std::deque<qint64> finished_order;
    QObject *context = nullptr;      // the store thread's, while its loop runs
    Writer *writer = nullptr;
    QEventLoop *loop = nullptr;
    bool drain_posted = false;
    bool connect_now = true;  // a new row: no waiting for the back-off
    bool reopen = false;      // open(): connect again even when connected
    bool quitting = false;
    // The journal there was at the start is still to be written back to a
    // database that answers; flush() waits for it.
    bool replay_owed = false;
    std::atomic<bool> yield{false}; // flush() needs the journal: a replay stops
    // interrupt(): the replay stops for good, and flush() no longer waits for it.
    std::atomic<bool> interrupted{false};
    HistoryStore *store = nullptr;  // for its signals; null once it is going
    QString reason;
    int journal_rows = 0;

    // Wakes the store's thread; the mutex is held.
    void post_drain();
    // Queues a new row's op, numbered in call order, and has it written at
    // once, whatever the back-off; the mutex is held.
    void push(StoreOp &op);
    // Queues a signal of the store to its own thread; the mutex is held.
    template <typename Fn>
    void notify(Fn &&fn)
    {
        if (store != nullptr)
            QMetaObject::invokeMethod(store, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
};

// The store's thread: the connection, the journal, the retries.
class HistoryStore::Writer
{
public:
    Writer(std::shared_ptr<Shared> shared, const HistorySettings &config,
           const HistoryJournal &journal, QObject *context)
        : shared(std::move(shared)),
          config(config),
          journal(journal),
          context(context),
          connection_name(QStringLiteral("burn_history_writer_%1").arg(quintptr(this), 0, 16))
    {
        alive_timer.setInterval(history_timeouts::alive_refresh_msec);
        QObject::connect(&alive_timer, &QTimer::timeout, context, [this]() { refresh_alive(); });
        alive_timer.start();
    }
    ~Writer()
    {
        if (state == State::open)
            close_database();
    }

    // Keeps every queued op, in order, until one has to wait.
    void drain();
    // Says that the rows this process has begun and not finished are still
    // running (history_timeouts::alive_refresh_msec).
    void refresh_alive();

private:
    enum class State { closed, open, failed };

    void connect_database();
    void close_database();
    void replay_journal();
    void failed(const QString &detail);
    // 0 when op is kept (database, journal or rejected file), else when to try again.
    int keep(const StoreOp &op);
    Written write(const StoreOp &op);
    // Writes queued ops to the open database until one fails (that one waits for drain()).
    void write_queued();
    // The oldest op not kept yet, left queued; false when there is none.
    bool next_op(StoreOp *op) const;
    void done(const StoreOp &op);
    // Waits, as long as the database makes a writer wait, for its write lock; gives it back.
    HistoryStatus database_takes_writes();
    // Why the journal did not reach the database: detail, named with both.
    QString journal_write_failure(const QString &detail) const;
    HistoryStatus apply_batch(const QList<QJsonObject> &entries, QHash<int, QString> *refused);
    void schedule(int msec);

    const std::shared_ptr<Shared> shared;
    const HistorySettings config;
    const HistoryJournal journal;
    QObject *const context;
    const QString connection_name;

    State state = State::closed;
    Statements statements; // of the open connection
    bool replay_pending = true;
    int backoff_msec = history_timeouts::reconnect_first_msec;
    QDeadlineTimer next_connect{0};
    QHash<qint64, qint64> ids; // key -> database id, for rows begun in the database
    QTimer alive_timer;        // refresh_alive(), on the store's thread
    bool retry_posted = false;
    QDeadlineTimer retry_at;
    bool waiting_logged = false;
};

void HistoryStore::Shared::post_drain()
{
    if (drain_posted || context == nullptr)
        return;
    drain_posted = true;
    Writer *target = writer;
    QMetaObject::invokeMethod(context, [target]() { target->drain(); }, Qt::QueuedConnection);
}

void HistoryStore::Shared::push(StoreOp &op)
{
    op.seq = next_seq++;
    queue.push_back(op);
    connect_now = true;
    post_drain();
}

void HistoryStore::Writer::drain()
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

void HistoryStore::Writer::done(const StoreOp &op)
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    // flush() may have taken it over, and put it back, meanwhile.
    const auto kept = std::find_if(shared->queue.begin(), shared->queue.end(),
                                   [&op](const StoreOp &queued) { return queued.seq == op.seq; });
    if (kept != shared->queue.end())
        shared->queue.erase(kept);
    shared->changed.notify_all();
}

bool HistoryStore::Writer::next_op(StoreOp *op) const
{
    std::unique_lock<std::mutex> locker(shared->mutex);
    if (shared->queue.empty())
        return false;
    *op = shared->queue.front();
    return true;
}

void HistoryStore::Writer::write_queued()
{
    StoreOp op;
    while (next_op(&op) && write(op).ok)
        done(op);
}

void HistoryStore::Writer::schedule(int msec)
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

void HistoryStore::Writer::connect_database()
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

void HistoryStore::Writer::close_database()
{
    statements.clear();
    close_history_database(connection_name);
}

void HistoryStore::Writer::replay_journal()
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
    HistoryStore *store = shared->store;
    shared->notify([store]() { emit store->available(); });
}

QString HistoryStore::Writer::journal_write_failure(const QString &detail) const
{
    return QStringLiteral("%1: writing the journal %2: %3")
        .arg(config.describe(), journal.path(), detail);
}

HistoryStatus HistoryStore::Writer::database_takes_writes()
{
    QSqlDatabase db = QSqlDatabase::database(connection_name, false);
    const HistoryStatus locked = begin_history_write(db);
    if (locked.ok)
        db.rollback();
    return locked;
}

HistoryStatus HistoryStore::Writer::apply_batch(const QList<QJsonObject> &entries,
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

void HistoryStore::Writer::failed(const QString &detail)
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
    HistoryStore *store = shared->store;
    shared->notify([store, text]() { emit store->unavailable(text); });
}

Written HistoryStore::Writer::write(const StoreOp &op)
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

void HistoryStore::Writer::refresh_alive()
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

int HistoryStore::Writer::keep(const StoreOp &op)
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

HistoryStore::HistoryStore(const HistorySettings &settings, const QString &journal_folder,
                           QObject *parent)
    : QObject(parent),
      config(resolved(settings)),
      journal(journal_folder),
      shared(std::make_shared<Shared>())
{
    shared->store = this;
    shared->replay_owed = journal.has_entries();
    std::shared_ptr<Shared> state = shared;
    const HistorySettings config_copy = config;
    const HistoryJournal journal_copy = journal;
    // One thread for the life of the store: the connection belongs to it.
    thread = QThread::create([state, config_copy, journal_copy]() {
        QObject context;
        Writer writer(state, config_copy, journal_copy, &context);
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

namespace {
std::atomic<int> left_running{0};
} // namespace

int HistoryStore::end_of_process(int code)
{
    // The window's readers were asked to stop when it closed.
    const int readers = HistoryWorker::wait_for_all(history_timeouts::exit_reader_msec);
    if (readers > 0)
        LOG_AT << "history:" << readers
               << "reader threads still inside the database; left to the end of the process";
    // Burns and probes were cancelled and given their time by their owners.
    const int workers = DeviceWorker::running_threads();
    if (workers > 0)
        LOG_AT << workers << "device worker threads still running; left to the end of the process";
    if (left_running.load() > 0 || readers > 0 || workers > 0) {
        // What was to be said is said: the log flushes each line.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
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
    ++left_running;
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
