#ifndef EVENTHUB_H
#define EVENTHUB_H

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Hands every event line to each client of the event stream. publish() is
// called on the station's thread and never waits on a client: a client that
// falls too far behind is cut instead. The clients' threads wait in take().
class EventHub
{
public:
    class Client
    {
    public:
        // The lines published since the last take, waiting up to wait_msec
        // for one; false when the client is to end (cut, or the hub closed).
        bool take(std::vector<QByteArray> &lines, int wait_msec);
        // Called (on the publishing thread, without a lock held) whenever
        // take() has something new: lines, or the end. For a server that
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

    std::shared_ptr<Client> subscribe();
    void unsubscribe(const std::shared_ptr<Client> &client);
    void publish(const QByteArray &line);
    // Every client ends; no new one starts.
    void close();
    std::size_t client_count() const;

private:
    mutable std::mutex mutex;
    std::set<std::shared_ptr<Client>> clients;
    bool closed = false;
};

#endif // EVENTHUB_H
