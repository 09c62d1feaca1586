/*
 * Gives route handlers their view of a request's headers and query, and short ways to build JSON
 * answers; the query is parsed afresh at each lookup.
 */
#include "httpmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <strings.h>

std::string HttpRequest::header(const char *name) const
{
    for (const auto &field : headers)
        if (strcasecmp(field.first.c_str(), name) == 0)
            return field.second;
    return std::string();
}

namespace {
// '+' is a space in a query, as browsers and curl --data-urlencode send it.
QUrlQuery query_of(const std::string &query)
{
    QString text = QString::fromUtf8(query.data(), int(query.size()));
    // Done on the still encoded text: a real plus arrives as %2B and is decoded only later, so
    // "a+b%2Bc" reads as "a b+c".
    text.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QUrlQuery(text);
}
} // namespace

bool HttpRequest::has_param(const char *name) const
{
    return query_of(query).hasQueryItem(QString::fromLatin1(name));
}

QString HttpRequest::param(const char *name) const
{
    return query_of(query).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

HttpResponse HttpResponse::error(int status, const QString &text)
{
    return json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), text}})
                            .toJson(QJsonDocument::Compact));
}
