#ifndef HTTPTRANSPORT_H
#define HTTPTRANSPORT_H

#include "httpmessage.h"

#include <QString>

#include <functional>
#include <memory>

// One request between the transport and whoever answers it. Thread-safe:
// the answer may come from any thread, once.
class HttpExchange
{
public:
    virtual ~HttpExchange() = default;
    // Sends the answer; false when it goes nowhere: the deadline's answer
    // went first, the connection ended or the server stopped.
    virtual bool answer(HttpResponse response) = 0;
    // Unless answered by then, fallback goes out after msec; a call not yet
    // claimed is withdrawn by it.
    virtual void deadline(int msec, HttpResponse fallback) = 0;
    // To be called before the work of the answer starts: false when it is
    // withdrawn (its deadline passed, the connection or the server ended),
    // and the work must not be done.
    virtual bool claim() = 0;
};

// An HTTP/1.1 server (HTTPS with a certificate) on one thread of its own,
// event-driven: an open connection costs a socket and a few kilobytes, never
// a thread. The bounds of apibounds.h hold for every client before its
// request reaches a handler.
class HttpTransport
{
public:
    struct Options
    {
        QString host;
        int port = 0;          // 0: any free port
        QString certificate;   // both set: HTTPS
        QString key;
        int per_address = 0;   // connections from one address; 0: apibounds
        int total = 0;         // connections in all; 0: apibounds
    };
    // Called on the server's thread with the head alone: a response refuses
    // the request before its body is read (the connection then ends).
    using Gate = std::function<bool(const HttpRequest &head, HttpResponse *refusal)>;
    // Called on the server's thread with each request read whole; the
    // answer goes through the exchange, now or later, from any thread.
    using Handler = std::function<void(HttpRequest request, std::shared_ptr<HttpExchange> exchange)>;

    HttpTransport();
    ~HttpTransport();

    enum class Failure { none, no_tls, tls, not_an_address, in_use, other };
    // Binds and starts serving; the failure otherwise, and what the system
    // said of it in detail.
    Failure start(const Options &options, Gate gate, Handler handler, QString *detail);
    int port() const;
    // Closes every connection and the listening socket and ends the server's
    // thread, within a bound whatever the clients do; answers given later go
    // nowhere.
    void stop();
    // Connections open now (for tests and benchmarks).
    int connection_count() const;

private:
    friend class HttpConnection;
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HTTPTRANSPORT_H
