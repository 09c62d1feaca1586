#include "eventhub.h"

#include "apibounds.h"

#include <chrono>

bool EventHub::Client::take(std::vector<QByteArray> &lines, int wait_msec)
{
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait_for(lock, std::chrono::milliseconds(wait_msec),
                   [this] { return ended || !queue.empty(); });
    if (ended)
        return false;
    lines.assign(queue.begin(), queue.end());
    queue.clear();
    return true;
}

void EventHub::Client::set_wake(std::function<void()> function)
{
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake = std::move(function);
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
        function = wake;
    }
    if (function)
        function();
}

std::shared_ptr<EventHub::Client> EventHub::subscribe()
{
    auto client = std::make_shared<Client>();
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        client->ended = true;
    else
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
    for (const auto &client : clients) {
        {
            std::lock_guard<std::mutex> client_lock(client->mutex);
            if (client->ended)
                continue;
            if (int(client->queue.size()) >= api_bounds::max_queued_events) {
                client->ended = true;
                client->queue.clear();
            } else {
                client->queue.push_back(line);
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
