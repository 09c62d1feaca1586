#ifndef HTTPMESSAGE_H
#define HTTPMESSAGE_H

#include "eventhub.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// One request as a route handler sees it: the transport has read its head
// and body within their bounds.
struct HttpRequest
{
    std::string method;
    std::string path;   // without the query
    std::string query;  // after the '?', still encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string peer;   // the client's address

    // The first header of this name (any case); empty when absent.
    std::string header(const char *name) const;
    bool has_param(const char *name) const;
    // The decoded value of a query parameter; empty when absent.
    QString param(const char *name) const;
};

// What a handler answers: a body, or an event stream that the transport
// feeds from the hub's client until either ends.
struct HttpResponse
{
    int status = 200;
    QByteArray type = "application/json; charset=utf-8";
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<EventHub::Client> events;
    // The connection ends after this answer (its request was not read whole).
    bool close = false;

    static HttpResponse json(int status, const QByteArray &body);
    // {"error": text}
    static HttpResponse error(int status, const QString &text);
};

#endif // HTTPMESSAGE_H
