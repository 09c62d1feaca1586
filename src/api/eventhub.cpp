/*
 * Spreads each published line over per-client queues and keeps the latest frames for clients that
 * resume. publish() numbers a line, stores it in recent, queues it for each live client and wakes
 * that client, which collects it with take(). The hub's mutex guards the list, the ids and recent;
 * each client's own mutex guards its queue. Where both are needed the hub's is locked first, an
 * order new code must keep.
 */
#include "eventhub.h"

#include "apibounds.h"

#include <QRandomGenerator>

#include <chrono>

bool EventHub::Client::take(std::vector<QByteArray> &frames, int wait_msec)
{
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait_for(lock, std::chrono::milliseconds(wait_msec),
                   [this] { return ended || !queue.empty(); });
    // The end wins over queued frames, which are not handed out any more. A wait that merely timed
    // out returns true with no frames.
    if (ended)
        return false;
    frames.assign(queue.begin(), queue.end());
    queue.clear();
    return true;
}

void EventHub::Client::set_wake(std::function<void()> function)
{
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake = std::move(function);
        // Frames may have been queued before the function was set, such as those subscribe()
        // replays; without this they would lie there until the next event.
        now = ended || !queue.empty();
    }
    if (now)
        notify();
}

void EventHub::Client::notify()
{
    ready.notify_one();
    std::function<void()> function;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied so that the call runs without the client's mutex, which take() locks. During
        // publish() and close() the hub's mutex is still held, so the function must not call back
        // into the hub.
        function = wake;
    }
    if (function)
        function();
}

EventHub::EventHub()
    : run_id(QByteArray::number(QRandomGenerator::system()->generate64(), 36))
{
}

QByteArray EventHub::frame(const QByteArray &id, const QByteArray &line)
{
    QByteArray text;
    if (!id.isEmpty())
        text += "id: " + id + '\n';
    return text + "data: " + line + "\n\n";
}

std::shared_ptr<EventHub::Client> EventHub::subscribe(const QByteArray &last_event_id,
                                                      const QByteArray &reset_line)
{
    auto client = std::make_shared<Client>();
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        client->ended = true;
        return client;
    }
    if (!last_event_id.isEmpty()) {
        const int dash = last_event_id.lastIndexOf('-');
        bool number = false;
        const std::uint64_t seen = dash < 0 ? 0 : last_event_id.mid(dash + 1).toULongLong(&number);
        const std::uint64_t oldest = recent.empty() ? last_id + 1 : recent.front().id;
        // Resumable when every event after the one it saw is still kept.
        const bool resumable = number && last_event_id.left(dash) == run_id && seen <= last_id
            && seen + 1 >= oldest;
        // With ids 5 to 9 kept, a client that saw 4 resumes, as 4 + 1 reaches the oldest; one that
        // saw 3 has lost event 4 and gets the reset line. One that saw 9 resumes with nothing
        // queued.
        if (resumable) {
            for (const Kept &kept : recent)
                if (kept.id > seen)
                    client->queue.push_back(kept.frame);
        } else {
            client->queue.push_back(frame(QByteArray(), reset_line));
        }
    }
    clients.insert(client);
    return client;
}

void EventHub::unsubscribe(const std::shared_ptr<Client> &client)
{
    std::lock_guard<std::mutex> lock(mutex);
    clients.erase(client);
}

void EventHub::publish(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++last_id;
    const QByteArray text = frame(run_id + '-' + QByteArray::number(qulonglong(last_id)), line);
    recent.push_back({last_id, text});
    while (int(recent.size()) > api_bounds::kept_events)
        recent.pop_front();
    for (const auto &client : clients) {
        {
            std::lock_guard<std::mutex> client_lock(client->mutex);
            if (client->ended)
                continue;
            if (int(client->queue.size()) >= api_bounds::max_queued_events) {
                // The client stays listed until unsubscribe(), but later lines skip it.
                client->ended = true;
                client->queue.clear();
            } else {
                client->queue.push_back(text);
            }
        }
        client->notify();
    }
}

void EventHub::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    for (const auto &client : clients) {
        {
            std::lock_guard<std::mutex> client_lock(client->mutex);
            client->ended = true;
        }
        client->notify();
    }
}

std::size_t EventHub::client_count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return clients.size();
}
