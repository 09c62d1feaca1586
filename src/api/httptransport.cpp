/*
 * Runs an HTTP or HTTPS server on one thread of its own, over Boost.Asio and Beast. start()
 * listens and launches the loop; accepted() applies the caps and makes an HttpConnection, which
 * reads a head, asks the gate, reads the body and passes the request to the handler with an
 * Exchange. Answers may come from other threads: the Exchange lets one through and posts it by way
 * of the Outlet to the server's thread, where answer() writes it or starts an event stream. stop()
 * shuts the Outlet first, then closes the connections and ends the loop.
 */
#include "httptransport.h"

#include "apibounds.h"
#include "log.h"

#include <QFile>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
// A build without OpenSSL's headers (a cross build) serves plain HTTP only
// and refuses a certificate, never serving HTTP in place of HTTPS.
#if __has_include(<openssl/ssl.h>)
#define UPGRADER_API_TLS 1
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <future>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
// Whether the server still takes answers, and where they go: shared with
// every exchange, which may outlive the server.
struct Outlet
{
    std::mutex mutex;
    bool open = true;
    // Borrowed from Private and left pointing at it after stop(), so it may be used only while
    // open is true.
    asio::io_context *io = nullptr;

    template <class F>
    bool post(F &&work)
    {
        // Held over the post as well: stop() clears open under the same mutex, so once it has done
        // so no further work reaches the loop through here.
        std::lock_guard<std::mutex> lock(mutex);
        if (!open)
            return false;
        asio::post(*io, std::forward<F>(work));
        return true;
    }
};

// A stream's length is unknown, so its head has no Content-Length and the end of the connection
// marks the end of the body.
std::string head_text(const HttpResponse &response, bool keep_alive, bool stream)
{
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + ' '
        + std::string(http::obsolete_reason(http::int_to_status(unsigned(response.status)))) + "\r\n";
    text += "Content-Type: " + response.type.toStdString() + "\r\n";
    for (const auto &field : response.headers)
        text += field.first + ": " + field.second + "\r\n";
    if (!stream)
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    text += "\r\n";
    return text;
}
} // namespace

class HttpConnection;

struct HttpTransport::Private
{
    // Declared first, reset in stop(): the connections its handlers hold
    // end while the counts below are still there.
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
    std::optional<tcp::acceptor> acceptor;
#ifdef UPGRADER_API_TLS
    std::optional<asio::ssl::context> tls;
#endif
    std::optional<asio::steady_timer> retry;
    std::thread thread;
    std::shared_ptr<Outlet> outlet = std::make_shared<Outlet>();
    Gate gate;
    Handler handler;
    int bound_port = 0;
    int per_address = api_bounds::connections_per_address;
    int total = api_bounds::connections_total;

    // On the server's thread only.
    std::map<std::string, int> open_by_address;
    // Not owned: the constructor puts a connection in and its destructor takes it out through
    // ended(). stop() uses the set to reach the connections that nothing but a pending handler
    // holds.
    std::set<HttpConnection *> connections;
    // Connections waiting for an answer from another thread: held here, so
    // that they end with the server and not in another thread's hands.
    std::set<std::shared_ptr<HttpConnection>> waiting;
    std::map<std::string, std::chrono::steady_clock::time_point> refusals_logged;
    // Atomic because connection_count() reads it from the caller's thread.
    std::atomic<int> open_count{0};
    // What a client sends after its refusal goes here, unread.
    char discard[4096];

    void accept();
    void accepted(tcp::socket socket);
    void refuse(tcp::socket &socket, const std::string &address, const char *why);
    void ended(HttpConnection *connection, const std::string &address);
};

// One client's connection: TLS handshake, request head, body, answer, and
// again while the client keeps it alive; or an event stream until either ends.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    // Fills just one of tls and plain, which decides the kind of stream for the connection's whole
    // life. From then on the connection lives by the shared pointers in its pending handlers, or
    // by its place in the server's waiting set.
    HttpConnection(HttpTransport::Private *server, tcp::socket socket, std::string address)
        : server(server), address(std::move(address)), heartbeat(*server->io)
    {
#ifdef UPGRADER_API_TLS
        if (server->tls) {
            tls.emplace(std::move(socket), *server->tls);
            server->connections.insert(this);
            return;
        }
#endif
        plain.emplace(std::move(socket));
        server->connections.insert(this);
    }
    ~HttpConnection() { server->ended(this, address); }

    void start()
    {
        // Set before the handshake and not renewed by read_head(false), so handshake and first
        // head share these 10 seconds.
        lowest().expires_after(std::chrono::seconds(api_bounds::head_deadline_s));
#ifdef UPGRADER_API_TLS
        if (tls) {
            tls->async_handshake(asio::ssl::stream_base::server,
                                 [self = shared_from_this()](beast::error_code ec) {
                                     // On a failed handshake nothing new is started: the handler's
                                     // pointer is the last one, and the connection ends with it.
                                     if (!ec)
                                         self->read_head(false);
                                 });
            return;
        }
#endif
        read_head(false);
    }

    void close()
    {
        if (streaming && !closed) {
            // Let go of it once this call is over, not in the middle of it.
            asio::post(*server->io, [self = shared_from_this()]() { self->server->waiting.erase(self); });
        }
        closed = true;
        heartbeat.cancel();
        // The hub may still hold the client; without its wake function it posts no more work for
        // this connection.
        if (events)
            events->set_wake(nullptr);
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    // On the server's thread: the answer of the exchange now pending.
    void answer(HttpResponse response)
    {
        // The callers hold a shared pointer of their own meanwhile, so giving up the server's hold
        // cannot destroy the connection under this call.
        server->waiting.erase(shared_from_this());
        if (closed)
            return;
        if (response.events) {
            start_stream(std::move(response));
            return;
        }
        const bool keep = keep_alive && !response.close;
        // Kept in a member since the asynchronous write only refers to the bytes; they must stay
        // untouched until its handler runs.
        outbox = head_text(response, keep, false);
        outbox.append(response.body.constData(), size_t(response.body.size()));
        lowest().expires_after(std::chrono::seconds(api_bounds::write_timeout_s));
        const bool unread = response.close;
        asio_write([self = shared_from_this(), keep, unread](beast::error_code ec) {
            if (ec)
                return self->close();
            if (keep)
                self->read_head(true);
            else if (unread)
                self->linger();
            else
                self->close();
        });
    }

    bool is_closed() const { return closed.load(); }

private:
    // The answer went out before the request was read whole: what the client
    // still sends is read and dropped for a moment, so that the close does
    // not reset the connection under the answer before the client read it.
    void linger()
    {
        beast::error_code ignored;
        // Only the sending side is shut: the client sees the answer end, while its own bytes can
        // still be taken in.
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        // drain() does not renew this, so it bounds all the reads together. When it runs out, the
        // read fails and the connection closes.
        lowest().expires_after(std::chrono::milliseconds(api_bounds::linger_msec));
        drain();
    }

    void drain()
    {
        // All connections share this one buffer, which does no harm as its contents are not looked
        // at.
        lowest().async_read_some(asio::buffer(server->discard),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec)
                                         return self->close();
                                     self->drain();
                                 });
    }

    class Exchange;

#ifdef UPGRADER_API_TLS
    // Time limits and the socket belong to the TCP layer, which lies under the TLS stream when
    // there is one.
    beast::tcp_stream &lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
#else
    beast::tcp_stream &lowest() { return *plain; }
#endif

    // Whichever stream this connection has: plain or TLS.
    template <class F>
    void on_stream(F &&use)
    {
#ifdef UPGRADER_API_TLS
        // The return matters: plain is empty on a TLS connection and must not be reached.
        if (tls)
            return use(*tls);
#endif
        use(*plain);
    }

    template <class F>
    void asio_write(F &&done)
    {
        on_stream([&](auto &stream) {
            asio::async_write(stream, asio::buffer(outbox),
                              [done](beast::error_code ec, std::size_t) { done(ec); });
        });
    }

    template <class F>
    void read_header(F &&done)
    {
        // Beast may read past the head into buffer. The body's read therefore has to go on with
        // the same buffer and parser.
        on_stream([&](auto &stream) { http::async_read_header(stream, buffer, *parser, done); });
    }

    template <class F>
    void read_body(F &&done)
    {
        on_stream([&](auto &stream) { http::async_read(stream, buffer, *parser, done); });
    }

    void read_head(bool again)
    {
        if (closed)
            return;
        // The first head runs on the deadline set in start(); each later one gets a fresh
        // deadline, which also limits how long a kept connection may idle.
        if (again)
            lowest().expires_after(std::chrono::seconds(api_bounds::head_deadline_s));
        // A Beast parser takes a single message, so each request gets a new one.
        parser.emplace();
        parser->header_limit(std::uint32_t(api_bounds::max_head_bytes));
        // The body's size is judged after the token: an unknown client gets
        // 401 whatever it announces.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        read_header([self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->head_read(ec);
        });
    }

    void head_read(beast::error_code ec)
    {
        // Also the usual end of a kept connection: the client closed it, or the deadline passed
        // with no further request.
        if (ec)
            return close();
        const auto &message = parser->get();
        request = HttpRequest();
        request.method = std::string(message.method_string());
        const std::string target(message.target());
        const auto mark = target.find('?');
        // "/a?b=1" gives the path "/a" and the query "b=1". Without a question mark, mark is npos
        // and the whole target is the path.
        request.path = target.substr(0, mark);
        if (mark != std::string::npos)
            request.query = target.substr(mark + 1);
        for (const auto &field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.peer = address;
        keep_alive = message.keep_alive();

        HttpResponse refusal;
        // Asked before the body is read, and on the server's thread, so a gate that waits would
        // hold up all connections.
        if (server->gate && !server->gate(request, &refusal)) {
            refusal.close = true;
            return answer(std::move(refusal));
        }
        const auto length = parser->content_length();
        // An announced length is judged here: 65536 bytes pass, 65537 do not. A chunked body
        // announces none and runs into the parser's limit during read_body() instead.
        if (length && *length > api_bounds::max_body_bytes)
            return refuse_body();
        parser->body_limit(std::uint64_t(api_bounds::max_body_bytes));
        // A request without a body is complete after its head, and there is nothing to wait for.
        if (parser->is_done())
            return dispatch();
        lowest().expires_after(std::chrono::seconds(api_bounds::body_deadline_s));
        read_body([self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit)
                return self->refuse_body();
            if (ec)
                return self->close();
            self->dispatch();
        });
    }

    void refuse_body()
    {
        HttpResponse response = HttpResponse::error(
            413, QStringLiteral("the body is over %1 bytes").arg(api_bounds::max_body_bytes));
        response.close = true;
        answer(std::move(response));
    }

    void dispatch();

    void start_stream(HttpResponse response)
    {
        // Nothing is read while it streams: the server holds it until it ends.
        server->waiting.insert(shared_from_this());
        events = response.events;
        // The head goes out as the first outbox; frames that arrive meanwhile collect in pending,
        // so they cannot overtake it.
        outbox = head_text(response, false, true);
        streaming = true;
        std::weak_ptr<HttpConnection> weak = shared_from_this();
        std::shared_ptr<Outlet> outlet = server->outlet;
        // Called on the publisher's thread, so it merely posts pump() to the server's. It holds
        // the connection weakly: the connection owns events, and events owns this function, so a
        // shared pointer would keep both alive in a circle.
        events->set_wake([weak, outlet]() {
            outlet->post([weak]() {
                if (auto self = weak.lock())
                    self->pump();
            });
        });
        arm_heartbeat();
        flush();
    }

    void arm_heartbeat()
    {
        heartbeat.expires_after(std::chrono::milliseconds(api_bounds::heartbeat_msec));
        // Held weakly so that a waiting timer does not keep a finished connection alive.
        heartbeat.async_wait([weak = std::weak_ptr<HttpConnection>(shared_from_this())](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->closed)
                return;
            // Lines already waiting show life by themselves. A line that starts with a colon is a
            // comment in an event stream, which clients ignore.
            if (self->pending.empty())
                self->pending = ": heartbeat\n\n";
            self->flush();
            self->arm_heartbeat();
        });
    }

    void pump()
    {
        if (closed)
            return;
        // The hub's frames are whole, their "id:" lines included.
        std::vector<QByteArray> frames;
        // The wait is 0 because this thread serves all connections and must not block.
        if (!events->take(frames, 0)) {
            // Does not close at once: flush() first sends what is in outbox and pending, and
            // closes when both are empty.
            ended_stream = true;
        } else {
            for (const QByteArray &frame : frames)
                pending += frame.toStdString();
        }
        flush();
    }

    void flush()
    {
        // Keeps to one write at a time, since two at once on a stream would mix their bytes. The
        // write under way calls flush() again when it is done, so nothing is left behind.
        if (writing || closed)
            return;
        if (outbox.empty()) {
            if (pending.empty()) {
                if (ended_stream)
                    close();
                return;
            }
            // Takes all the lines collected so far in one write and leaves pending empty for the
            // next ones.
            outbox.swap(pending);
        }
        writing = true;
        // Counted anew for each write; between writes no operation is pending, so a quiet stream
        // is not cut by it.
        lowest().expires_after(std::chrono::seconds(api_bounds::write_timeout_s));
        asio_write([self = shared_from_this()](beast::error_code ec) {
            self->writing = false;
            self->outbox.clear();
            if (ec)
                return self->close();
            self->flush();
        });
    }

    HttpTransport::Private *const server;
    const std::string address;
    std::optional<beast::tcp_stream> plain;
#ifdef UPGRADER_API_TLS
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
#endif
    // Kept across requests, as it may already hold the beginning of the next one.
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    HttpRequest request;
    bool keep_alive = false;
    // Atomic because Exchange::claim() reads it, through is_closed(), on the handler's thread.
    std::atomic<bool> closed{false};
    std::string outbox;  // being written
    std::string pending; // event lines waiting for the write under way
    std::shared_ptr<EventHub::Client> events;
    bool streaming = false;
    bool ended_stream = false;
    bool writing = false;
    asio::steady_timer heartbeat;
};

// The handler's end of one request, usable from other threads. Its state moves from open, perhaps
// over claimed, to answered or withdrawn, and those two are final: whichever of answer() and the
// deadline gets there first supplies the response, and the other does nothing. A claimed exchange
// can still be withdrawn by its deadline.
class HttpConnection::Exchange : public HttpExchange
{
public:
    Exchange(std::weak_ptr<HttpConnection> connection, std::shared_ptr<Outlet> outlet)
        : connection(std::move(connection)), outlet(std::move(outlet))
    {
    }

    bool answer(HttpResponse response) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state == State::answered || state == State::withdrawn)
                return false;
            state = State::answered;
        }
        // True means that the answer was handed to the server's thread, not that the client
        // received it.
        return deliver(std::move(response));
    }

    void deadline(int msec, HttpResponse fallback) override
    {
        auto self = std::static_pointer_cast<Exchange>(shared());
        outlet->post([self, msec, fallback]() {
            auto owner = self->connection.lock();
            if (!owner)
                return;
            // Made on the server's thread and owned by its own wait handler. It is not cancelled
            // by an answer, so the exchange lives on until the time is up and the state check
            // below ends it.
            auto timer = std::make_shared<asio::steady_timer>(*owner->server->io);
            timer->expires_after(std::chrono::milliseconds(msec));
            timer->async_wait([self, timer, fallback](beast::error_code ec) {
                if (ec)
                    return;
                {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    if (self->state == State::answered || self->state == State::withdrawn)
                        return;
                    self->state = State::withdrawn;
                }
                if (auto owner = self->connection.lock())
                    owner->answer(fallback);
            });
        });
    }

    bool claim() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::open)
            return false;
        auto owner = connection.lock();
        // Work for a client that has gone is turned down here, before it begins. A second claim
        // fails as well, by the test above.
        if (!owner || owner->is_closed()) {
            state = State::withdrawn;
            return false;
        }
        state = State::claimed;
        return true;
    }

    // Set by dispatch() right after creation; deadline() needs it to keep the exchange alive.
    // Weak, so that the exchange does not own itself.
    std::weak_ptr<HttpExchange> self_ref;

private:
    std::shared_ptr<HttpExchange> shared() { return self_ref.lock(); }

    bool deliver(HttpResponse response)
    {
        std::weak_ptr<HttpConnection> weak = connection;
        if (weak.expired())
            return false;
        return outlet->post([weak, response]() {
            // Locked again on the server's thread, as the connection may have ended between the
            // post and this call.
            if (auto owner = weak.lock())
                owner->answer(response);
        });
    }

    enum class State { open, claimed, answered, withdrawn };
    std::mutex mutex;
    State state = State::open;
    std::weak_ptr<HttpConnection> connection;
    std::shared_ptr<Outlet> outlet;
};

void HttpConnection::dispatch()
{
    // The handler's time is not the client's fault, so no stream deadline runs; a handler that
    // wants a bound sets one through deadline().
    lowest().expires_never();
    request.body = std::move(parser->get().body());
    auto exchange = std::make_shared<Exchange>(weak_from_this(), server->outlet);
    exchange->self_ref = exchange;
    // No read or write is pending now, so without this hold the connection would end when the
    // current handler returns, and the exchange would find nobody to answer.
    server->waiting.insert(shared_from_this());
    server->handler(std::move(request), exchange);
}

void HttpTransport::Private::accept()
{
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
        // stop() closes the acceptor, which ends the loop here; other errors go on to the retry
        // below.
        if (ec == asio::error::operation_aborted || !acceptor->is_open())
            return;
        if (ec) {
            // Out of file descriptors, most likely: the queue waits a little.
            LOG << "api cannot accept:" << QString::fromStdString(ec.message());
            retry->expires_after(std::chrono::milliseconds(api_bounds::accept_retry_msec));
            retry->async_wait([this](beast::error_code ec) {
                if (!ec)
                    accept();
            });
            return;
        }
        accepted(std::move(socket));
        accept();
    });
}

void HttpTransport::Private::accepted(tcp::socket socket)
{
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // The client has already gone; the socket closes as it goes out of scope.
    if (ec)
        return;
    const std::string address = peer.address().to_string();
    if (open_count.load() >= total)
        return refuse(socket, address, "connections in all");
    int &from_address = open_by_address[address];
    if (from_address >= per_address)
        return refuse(socket, address, "connections from this address");
    // Counted before the connection is made; its destructor takes both counts back through
    // ended().
    ++from_address;
    ++open_count;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<HttpConnection>(this, std::move(socket), address)->start();
}

void HttpTransport::Private::refuse(tcp::socket &socket, const std::string &address, const char *why)
{
    // The lookup by [] creates an entry of 0 for an address without open connections, so it is
    // removed again; otherwise refused addresses would pile up in the map.
    if (open_by_address[address] == 0)
        open_by_address.erase(address);
    beast::error_code ignored;
    socket.close(ignored);
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::seconds(api_bounds::refusal_log_interval_s);
    auto last = refusals_logged.find(address);
    // Refusals at 0, 30 and 70 seconds are logged at 0 and 70: the one at 30 returns here without
    // renewing the time.
    if (last != refusals_logged.end() && now - last->second < interval)
        return;
    // Addresses not refused within the interval are forgotten, so that the
    // record stays as small as the set of addresses refused lately.
    for (auto it = refusals_logged.begin(); it != refusals_logged.end();)
        it = now - it->second >= interval ? refusals_logged.erase(it) : std::next(it);
    refusals_logged[address] = now;
    LOG << "api refuses a connection from" << QString::fromStdString(address) << ": over"
        << (std::string(why) == "connections in all" ? total : per_address) << why
        << "(logged once a minute per address)";
}

void HttpTransport::Private::ended(HttpConnection *connection, const std::string &address)
{
    connections.erase(connection);
    auto it = open_by_address.find(address);
    if (it != open_by_address.end() && --it->second <= 0)
        open_by_address.erase(it);
    --open_count;
}

HttpTransport::HttpTransport() : d(new Private) {}

HttpTransport::~HttpTransport()
{
    // Harmless after an explicit stop(), which leaves the outlet shut so that a second call
    // returns at once.
    stop();
}

int HttpTransport::port() const
{
    return d->bound_port;
}

int HttpTransport::connection_count() const
{
    return d->open_count.load();
}

HttpTransport::Failure HttpTransport::start(const Options &options, Gate gate, Handler handler,
                                             QString *detail)
{
    d->gate = std::move(gate);
    d->handler = std::move(handler);
    // Zero or less keeps the default from apibounds.h.
    if (options.per_address > 0)
        d->per_address = options.per_address;
    if (options.total > 0)
        d->total = options.total;
    d->outlet->io = d->io.get();
    d->retry.emplace(*d->io);

    // Either path alone asks for TLS. With the other one missing its text stays empty and the
    // start fails, rather than going on without encryption.
    if (!options.certificate.isEmpty() || !options.key.isEmpty()) {
#ifndef UPGRADER_API_TLS
        return Failure::no_tls;
#else
        QFile certificate(options.certificate), key(options.key);
        QByteArray certificate_pem, key_pem;
        if (certificate.open(QIODevice::ReadOnly))
            certificate_pem = certificate.readAll();
        if (key.open(QIODevice::ReadOnly))
            key_pem = key.readAll();
        boost::system::error_code ec;
        d->tls.emplace(asio::ssl::context::tls_server);
        // Leaves TLS 1.2 and later.
        d->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                                | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1
                                | asio::ssl::context::no_tlsv1_1,
                            ec);
        if (!ec)
            d->tls->use_certificate_chain(asio::buffer(certificate_pem.constData(), size_t(certificate_pem.size())), ec);
        if (!ec)
            d->tls->use_private_key(asio::buffer(key_pem.constData(), size_t(key_pem.size())),
                                    asio::ssl::context::pem, ec);
        // Overwrites the key's bytes but keeps the length, so the test for an empty key still
        // works afterwards.
        key_pem.fill('\0');
        if (certificate_pem.isEmpty() || key_pem.isEmpty() || ec) {
            *detail = QString::fromStdString(ec.message());
            d->tls.reset();
            return Failure::tls;
        }
#endif
    }

#ifndef _WIN32
    // Room for every connection the caps allow, and the process's own files.
    struct rlimit files;
    const rlim_t wanted = rlim_t(d->total) + 256;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
        // With the default cap 4096 + 256 = 4352 descriptors are wanted. The soft limit is raised
        // no further than the hard one, and a failure here does not stop the start.
        files.rlim_cur = std::min(wanted, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif

    boost::system::error_code ec;
    const auto address = asio::ip::make_address(options.host.toStdString(), ec);
    if (ec) {
        *detail = QString::fromStdString(ec.message());
        return Failure::not_an_address;
    }
    const tcp::endpoint endpoint(address, quint16(options.port));
    d->acceptor.emplace(*d->io);
    // Each step runs only if the one before left ec clear, so the check at the end sees the first
    // failure.
    d->acceptor->open(endpoint.protocol(), ec);
    // SO_REUSEADDR only: a port in TIME_WAIT is taken again, one that
    // another station listens on is not (no SO_REUSEPORT).
    if (!ec)
        d->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        d->acceptor->bind(endpoint, ec);
    if (!ec)
        d->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *detail = QString::fromStdString(ec.message());
        d->acceptor.reset();
        return ec == asio::error::address_in_use ? Failure::in_use : Failure::other;
    }
    // Read back from the socket because port 0 lets the system choose one.
    d->bound_port = d->acceptor->local_endpoint().port();
    // Must be queued before the thread starts: run() returns at once when the loop has no work.
    d->accept();
    d->thread = std::thread([this]() { d->io->run(); });
    return Failure::none;
}

// Ends the server in a fixed order: no more answers from outside, sockets closed on the server's
// thread, the loop stopped and joined, then the remains destroyed here. It must not be called on
// the server's thread, which it joins.
void HttpTransport::stop()
{
    {
        std::lock_guard<std::mutex> lock(d->outlet->mutex);
        if (!d->outlet->open || !d->io)
            return;
        d->outlet->open = false;
    }
    // The server's thread runs nothing that waits: it closes every socket
    // and ends its loop within one handler's time.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    Private *p = d.get();
    asio::post(*d->io, [p, closed]() {
        beast::error_code ignored;
        if (p->acceptor)
            p->acceptor->close(ignored);
        if (p->retry)
            p->retry->cancel();
        // Walks a copy, because connections take themselves out of the set as they end.
        for (HttpConnection *connection : std::set<HttpConnection *>(p->connections))
            connection->close();
        closed->set_value();
    });
    // After a start() that failed there is no thread; the posted work never runs and is dropped
    // with the loop.
    if (d->thread.joinable()) {
        if (done.wait_for(std::chrono::milliseconds(api_bounds::stop_msec)) != std::future_status::ready)
            LOG << "api server thread did not close its connections within" << api_bounds::stop_msec << "ms";
        d->io->stop();
        d->thread.join();
    }
    // Its thread has ended: what is left is closed here, and the connections
    // end with the loop's handlers.
    for (HttpConnection *connection : std::set<HttpConnection *>(d->connections))
        if (!connection->is_closed())
            connection->close();
    // Connections still held here end now, while the loop that their timers and sockets belong to
    // exists.
    d->waiting.clear();
    d->acceptor.reset();
    d->retry.reset();
    // Comes last, since the acceptor and the timer need the loop. Handlers that never ran are
    // destroyed with it, and with them the last hold on their connections.
    d->io.reset();
}
