#ifndef EVENTHUB_H
#define EVENTHUB_H

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Hands every event line to each client of the event stream, as ready
// frames of the stream ("id: RUN-N\ndata: LINE\n\n"). publish() is called on
// the station's thread and never waits on a client: a client that falls too
// far behind is cut instead. The clients' threads wait in take().
//
// The last events are kept with their ids, so that a client that comes back
// with the id it saw last (Last-Event-ID) first gets what it missed. The ids
// count up within this run, which a random part names: an id of another run,
// or one older than what is kept, gets a reset event first, after which the
// client reads the station afresh.
class EventHub
{
public:
    class Client
    {
    public:
        // The frames published since the last take, waiting up to wait_msec
        // for one; false when the client is to end (cut, or the hub closed).
        bool take(std::vector<QByteArray> &frames, int wait_msec);
        // Called (on the publishing thread, without a lock held) whenever
        // take() has something new: frames, or the end. For a server that
        // does not wait in take().
        void set_wake(std::function<void()> wake);

    private:
        friend class EventHub;
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<QByteArray> queue;
        bool ended = false;
        std::function<void()> wake;
        void notify();
    };

    EventHub();

    // A new client. last_event_id: the id it saw last (empty: a fresh
    // client, which gets only what comes from now on); reset_line: the event
    // it gets first when that id cannot be resumed.
    std::shared_ptr<Client> subscribe(const QByteArray &last_event_id = QByteArray(),
                                      const QByteArray &reset_line = QByteArray());
    void unsubscribe(const std::shared_ptr<Client> &client);
    void publish(const QByteArray &line);
    // Every client ends; no new one starts.
    void close();
    std::size_t client_count() const;
    // The id of this run, the part before "-" in every event id.
    QByteArray run() const { return run_id; }

private:
    struct Kept
    {
        std::uint64_t id;
        QByteArray frame;
    };
    static QByteArray frame(const QByteArray &id, const QByteArray &line);

    const QByteArray run_id;
    mutable std::mutex mutex;
    std::set<std::shared_ptr<Client>> clients;
    std::deque<Kept> recent;
    std::uint64_t last_id = 0;
    bool closed = false;
};

#endif // EVENTHUB_H
