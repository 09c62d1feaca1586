#ifndef HISTORYWRITER_H
#define HISTORYWRITER_H

// The inside of HistoryStore (historystore.h): what its callers and its
// writer thread share, and the writer thread itself, which owns the one
// writing connection. Only the store includes it.

#include "burnrecord.h"
#include "historyjournal.h"
#include "historyrowwrites.h"
#include "historysettings.h"
#include "historystatus.h"
#include "historytimeouts.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class HistoryWriter;

// One call of begin() or finish(), waiting for the store's thread.
struct StoreOp
{
    quint64 seq = 0;
    bool finish = false;
    qint64 key = 0;
    BurnRecord row;

    QJsonObject entry() const
    {
        return {{QStringLiteral("op"),
                 finish ? history_rows::finish_op : history_rows::begin_op},
                {QStringLiteral("row"), burn_record_to_json(row)}};
    }
};

// What the callers and the store's thread share, under the mutex.
struct HistoryStoreShared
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
    HistoryWriter *writer = nullptr;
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
    QObject *store = nullptr;  // the store, for its signals; null once it is going
    // Emit the store's available() and unavailable(); called on its thread.
    std::function<void()> say_available;
    std::function<void(const QString &reason)> say_unavailable;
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
class HistoryWriter
{
public:
    HistoryWriter(std::shared_ptr<HistoryStoreShared> shared, const HistorySettings &config,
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
    ~HistoryWriter()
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
    history_rows::Written write(const StoreOp &op);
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

    const std::shared_ptr<HistoryStoreShared> shared;
    const HistorySettings config;
    const HistoryJournal journal;
    QObject *const context;
    const QString connection_name;

    State state = State::closed;
    history_rows::Statements statements; // of the open connection
    bool replay_pending = true;
    int backoff_msec = history_timeouts::reconnect_first_msec;
    QDeadlineTimer next_connect{0};
    QHash<qint64, qint64> ids; // key -> database id, for rows begun in the database
    QTimer alive_timer;        // refresh_alive(), on the store's thread
    bool retry_posted = false;
    QDeadlineTimer retry_at;
    bool waiting_logged = false;
};


#endif // HISTORYWRITER_H
