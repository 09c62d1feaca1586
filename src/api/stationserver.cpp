#include "stationserver.h"

#include "apibounds.h"
#include "eventhub.h"
#include "history/historydatabase.h"
#include "history/historyfilter.h"
#include "history/historymodel.h"
#include "history/historysettings.h"
#include "history/historystats.h"
#include "history/historystore.h"
#include "log.h"
#include "process/burnresult.h"
#include "station/burnjson.h"
#include "station/station.h"
#include "station/stationevents.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QThreadPool>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

// The page lives in a static library: its resources are registered by hand.
static void init_page_resources()
{
    Q_INIT_RESOURCE(stationpage);
}

namespace {
const char *const json_type = "application/json; charset=utf-8";

struct Reply
{
    int status = 200;
    QByteArray body;
    const char *type = json_type;
};

Reply error_reply(int status, const QString &text)
{
    return {status,
            QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact),
            json_type};
}

void send(httplib::Response &res, const Reply &reply)
{
    res.status = reply.status;
    res.set_content(reply.body.constData(), size_t(reply.body.size()), reply.type);
}

// Compared as digests, so that neither the length nor the first difference
// shows in the time taken.
bool same_token(const std::string &given, const QByteArray &expected)
{
    const QByteArray a = QCryptographicHash::hash(QByteArray::fromStdString(given),
                                                  QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0 && !expected.isEmpty();
}

QString param(const httplib::Request &req, const char *name)
{
    return req.has_param(name) ? QString::fromStdString(req.get_param_value(name)) : QString();
}

// The ports of a request body: {"all": true} gives an empty list, {"ports":
// [...]} its ports; false for anything else. optional: an empty body is all.
bool ports_of(const std::string &body, bool optional, QStringList *ports, QString *problem)
{
    ports->clear();
    if (optional && QByteArray::fromStdString(body).trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (!document.isObject()) {
        *problem = QStringLiteral("the body is not a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("all")) == QJsonValue(true) && !object.contains(QStringLiteral("ports")))
        return true;
    const QJsonValue list = object.value(QStringLiteral("ports"));
    if (!list.isArray() || list.toArray().isEmpty()
        || (!optional && object.contains(QStringLiteral("all")))) {
        *problem = QStringLiteral("give {\"all\": true} or {\"ports\": [\"...\"]}");
        return false;
    }
    for (const QJsonValue &port : list.toArray()) {
        if (!port.isString() || port.toString().isEmpty()) {
            *problem = QStringLiteral("every port must be a non-empty string");
            return false;
        }
        *ports << port.toString();
    }
    return true;
}

// The filter of a history request; an empty problem when it is sound.
HistoryFilter history_filter(const httplib::Request &req, QString *problem)
{
    HistoryFilter filter;
    filter.serial = param(req, "serial");
    filter.model = param(req, "model");
    filter.station = param(req, "station");
    for (const char *name : {"since", "until"}) {
        const QString text = param(req, name);
        if (text.isEmpty())
            continue;
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            *problem = QStringLiteral("%1 must be a date YYYY-MM-DD, not %2").arg(QLatin1String(name), text);
        (qstrcmp(name, "since") == 0 ? filter.from : filter.to) = date;
    }
    const QString result = param(req, "result");
    if (!result.isEmpty() && !history_result_from_key(result, &filter.result))
        *problem = QStringLiteral("result must be ok, failed, cancelled, interrupted, running or current, not %1")
                       .arg(result);
    return filter;
}

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/station-page/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

struct StationServer::Private
{
    Station *station;
    StationEvents *events;
    HistoryStore *history;
    ApiSettings settings;
    HistorySettings history_settings;
    QString station_name;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    EventHub hub;
    QThreadPool history_pool;
    int bound_port = 0;
    // The page's files, read once: the server's threads never open resources.
    QByteArray page, script, style;

    // Runs call on the station's thread; 503 when it has not answered in time.
    Reply on_station(QObject *context, std::function<Reply()> call)
    {
        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> future = promise->get_future();
        QMetaObject::invokeMethod(
            context, [promise, call]() { promise->set_value(call()); }, Qt::QueuedConnection);
        if (future.wait_for(std::chrono::milliseconds(api_bounds::station_call_msec))
            != std::future_status::ready)
            return error_reply(503, QStringLiteral("the station did not answer in time"));
        try {
            return future.get();
        } catch (const std::future_error &) {
            return error_reply(503, QStringLiteral("the station is closing"));
        }
    }

    // Runs query on a history thread; 503 when it has not answered in time.
    Reply on_history(std::function<Reply()> query)
    {
        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> future = promise->get_future();
        history_pool.start([promise, query]() { promise->set_value(query()); });
        if (future.wait_for(std::chrono::milliseconds(api_bounds::history_query_msec))
            != std::future_status::ready)
            return error_reply(503, QStringLiteral("the history did not answer in time"));
        return future.get();
    }
};

StationServer::StationServer(Station *station, StationEvents *events, HistoryStore *history,
                             const ApiSettings &settings, QObject *parent)
    : QObject(parent), d(new Private)
{
    d->station = station;
    d->events = events;
    d->history = history;
    d->settings = settings;
    d->history_settings = HistorySettings::from_file(settings.settings_path);
    d->station_name = d->history_settings.station.isEmpty() ? QSysInfo::machineHostName()
                                                            : d->history_settings.station;
    d->history_pool.setMaxThreadCount(api_bounds::history_threads);
    init_page_resources();
    d->page = resource(QStringLiteral("index.html"));
    d->script = resource(QStringLiteral("station.js"));
    d->style = resource(QStringLiteral("station.css"));
    connect(events, &StationEvents::line, this,
            [this](const QByteArray &line) { d->hub.publish(line); });
}

StationServer::~StationServer()
{
    stop();
}

int StationServer::port() const
{
    return d->bound_port;
}

QByteArray StationServer::station_json() const
{
    const StationCases *cases = d->station->cases();
    QJsonArray list;
    for (int row = 0; row < cases->size(); ++row) {
        const StationCases::Case &c = cases->at(row);
        if (!d->events->is_attached(c.device.port))
            continue;
        const bool ended = c.state != StationCases::State::waiting
            && c.state != StationCases::State::burning;
        list << QJsonObject{
            {QStringLiteral("port"), c.device.port},
            {QStringLiteral("model"), c.device.dev_info.model_text()},
            {QStringLiteral("serial"), c.device.dev_info.serial_number_text()},
            {QStringLiteral("duplicate_serial"), c.duplicate_serial},
            {QStringLiteral("held"), c.held},
            {QStringLiteral("note"), c.held ? QJsonValue(StationCases::held_text()) : QJsonValue()},
            {QStringLiteral("back_after_burn"), c.back_after_burn},
            {QStringLiteral("flash_version"), c.device.dev_info.flash_version_text()},
            {QStringLiteral("versions"), burn_json::units(c.device)},
            {QStringLiteral("state"), StationCases::state_name(c.state)},
            {QStringLiteral("percent"), c.per_mille / 10},
            {QStringLiteral("code"), ended ? QJsonValue(c.code) : QJsonValue()},
            {QStringLiteral("message"), ended ? QJsonValue(c.message) : QJsonValue()},
            {QStringLiteral("reason"), ended ? QJsonValue(c.reason) : QJsonValue()},
            {QStringLiteral("reason_text"),
             ended ? QJsonValue(burn_reason_text(c.reason)) : QJsonValue()},
            {QStringLiteral("detail"), ended ? QJsonValue(c.detail) : QJsonValue()},
            {QStringLiteral("seconds"), c.elapsed_msec() < 0 ? QJsonValue()
                                                             : QJsonValue(c.elapsed_msec() / 1000.0)},
        };
    }
    QJsonObject counters;
    const QMap<QString, int> outcomes = d->events->outcomes();
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        counters.insert(it.key(), it.value());
    const QJsonObject object{
        {QStringLiteral("station"), d->station_name},
        {QStringLiteral("auto"), d->station->auto_mode()},
        {QStringLiteral("skip_current"), d->station->skips_current()},
        {QStringLiteral("verify_seconds"), d->station->verify_seconds()},
        {QStringLiteral("config"), d->station->config_path()},
        {QStringLiteral("busy"), d->station->has_running_job()},
        {QStringLiteral("language"), d->settings.language},
        {QStringLiteral("counters"), counters},
        {QStringLiteral("cases"), list},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray StationServer::metrics_text() const
{
    QByteArray text;
    text += "# HELP upgrader_burns_total Burns ended, by outcome.\n"
            "# TYPE upgrader_burns_total counter\n";
    const QMap<QString, int> outcomes = d->events->outcomes();
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        text += "upgrader_burns_total{outcome=\"" + it.key().toLatin1() + "\"} "
            + QByteArray::number(it.value()) + '\n';
    text += "# HELP upgrader_burn_duration_seconds How long burns took, verify wait included.\n"
            "# TYPE upgrader_burn_duration_seconds histogram\n";
    const QVector<double> &bounds = StationEvents::duration_buckets();
    const QVector<int> counts = d->events->duration_counts();
    int cumulative = 0;
    for (int i = 0; i < bounds.size(); ++i) {
        cumulative += counts.at(i);
        text += "upgrader_burn_duration_seconds_bucket{le=\"" + QByteArray::number(bounds.at(i))
            + "\"} " + QByteArray::number(cumulative) + '\n';
    }
    text += "upgrader_burn_duration_seconds_bucket{le=\"+Inf\"} "
        + QByteArray::number(d->events->burns_ended()) + '\n';
    text += "upgrader_burn_duration_seconds_sum " + QByteArray::number(d->events->duration_sum_s())
        + '\n';
    text += "upgrader_burn_duration_seconds_count " + QByteArray::number(d->events->burns_ended())
        + '\n';
    text += "# HELP upgrader_cases_attached Cases attached to the station now.\n"
            "# TYPE upgrader_cases_attached gauge\n"
            "upgrader_cases_attached "
        + QByteArray::number(d->events->attached_count()) + '\n';
    text += "# HELP upgrader_burns_running Burns running now.\n"
            "# TYPE upgrader_burns_running gauge\n"
            "upgrader_burns_running "
        + QByteArray::number(d->station->running_burns()) + '\n';
    text += "# HELP upgrader_history_pending_rows History rows kept in the journal until the "
            "database takes them.\n"
            "# TYPE upgrader_history_pending_rows gauge\n"
            "upgrader_history_pending_rows "
        + QByteArray::number(d->history != nullptr ? d->history->rows_in_journal() : 0) + '\n';
    return text;
}

bool StationServer::start(QString *error)
{
    Private *p = d.get();
    if (!p->settings.certificate.isEmpty() || !p->settings.key.isEmpty()) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        auto tls = std::make_unique<httplib::SSLServer>(
            QFile::encodeName(p->settings.certificate).constData(),
            QFile::encodeName(p->settings.key).constData());
        if (!tls->is_valid()) {
            *error = tr("无法用证书 %1 和私钥 %2 提供 HTTPS")
                         .arg(p->settings.certificate, p->settings.key);
            return false;
        }
        p->server = std::move(tls);
#else
        // A build without OpenSSL never serves plain HTTP in place of HTTPS.
        *error = tr("此版本不含 HTTPS 支持，无法用证书 %1 和私钥 %2")
                     .arg(p->settings.certificate, p->settings.key);
        return false;
#endif
    } else {
        p->server = std::make_unique<httplib::Server>();
    }
    httplib::Server &server = *p->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(api_bounds::server_threads); };
    server.set_payload_max_length(api_bounds::max_body_bytes);
    server.set_read_timeout(api_bounds::read_timeout_s, 0);
    server.set_write_timeout(api_bounds::write_timeout_s, 0);
    server.set_keep_alive_timeout(api_bounds::read_timeout_s);
    // The headers and the body go out as two writes: without this, the
    // second waits for the client's delayed acknowledgement (some 40 ms).
    server.set_tcp_nodelay(true);
    // Method, path and status only: the token is in a header, never logged.
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        LOG << "api" << QString::fromStdString(req.method) << QString::fromStdString(req.path)
            << res.status;
    });
    server.set_pre_routing_handler([p](const httplib::Request &req, httplib::Response &res) {
        const bool guarded = req.path.rfind("/api/", 0) == 0 || req.path == "/metrics";
        if (!guarded)
            return httplib::Server::HandlerResponse::Unhandled;
        const std::string header = req.get_header_value("Authorization");
        const std::string scheme = "Bearer ";
        const bool bearer = header.compare(0, scheme.size(), scheme) == 0;
        if (bearer && same_token(header.substr(scheme.size()), p->settings.token))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        // Its body is never read: the connection cannot carry another request.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });

    auto page = [](const QByteArray &body, const char *type) {
        return [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; connect-src 'self'; img-src 'self' data:");
            res.set_content(body.constData(), size_t(body.size()), type);
        };
    };
    server.Get("/", page(p->page, "text/html; charset=utf-8"));
    server.Get("/station.js", page(p->script, "text/javascript; charset=utf-8"));
    server.Get("/station.css", page(p->style, "text/css; charset=utf-8"));

    server.Get("/api/v1/station", [this, p](const httplib::Request &, httplib::Response &res) {
        send(res, p->on_station(this, [this]() { return Reply{200, station_json(), json_type}; }));
    });
    server.Get("/metrics", [this, p](const httplib::Request &, httplib::Response &res) {
        send(res, p->on_station(this, [this]() {
                 return Reply{200, metrics_text(), "text/plain; version=0.0.4; charset=utf-8"};
             }));
    });
    server.Post("/api/v1/burns", [this, p](const httplib::Request &req, httplib::Response &res) {
        QStringList ports;
        QString problem;
        if (!ports_of(req.body, false, &ports, &problem)) {
            send(res, error_reply(400, problem));
            return;
        }
        send(res, p->on_station(this, [p, ports]() {
                 // Only cases attached now: a row stays after its case was
                 // pulled out, to show how its burn ended.
                 const StationCases *cases = p->station->cases();
                 QStringList wanted = ports;
                 for (const QString &port : ports)
                     if (!p->events->is_attached(port))
                         return error_reply(404, QStringLiteral("no case on port %1").arg(port));
                 if (wanted.isEmpty()) {
                     for (int row = 0; row < cases->size(); ++row) {
                         const QString port = cases->device(row).port;
                         if (p->events->is_attached(port)
                             && cases->state(row) != StationCases::State::burning)
                             wanted << port;
                     }
                     if (wanted.isEmpty())
                         return Reply{202, "{\"accepted\":[]}", json_type};
                 }
                 const Station::BurnAnswer answer = p->station->burn_ports(wanted);
                 switch (answer.refusal) {
                 case Station::BurnRefusal::accepted:
                     return Reply{202,
                                  QJsonDocument(QJsonObject{{QStringLiteral("accepted"),
                                                             QJsonArray::fromStringList(answer.accepted)}})
                                      .toJson(QJsonDocument::Compact),
                                  json_type};
                 case Station::BurnRefusal::not_a_case:
                     return error_reply(404, QStringLiteral("no case on port %1").arg(answer.port));
                 case Station::BurnRefusal::burning:
                     return error_reply(409, QStringLiteral("port %1 is burning already").arg(answer.port));
                 case Station::BurnRefusal::refreshing:
                     return error_reply(409, QStringLiteral("the station is looking for cases"));
                 case Station::BurnRefusal::no_config:
                     break;
                 }
                 return error_reply(409, QStringLiteral("the station has no upgrade configuration"));
             }));
    });
    server.Post("/api/v1/cancel", [this, p](const httplib::Request &req, httplib::Response &res) {
        QStringList ports;
        QString problem;
        if (!ports_of(req.body, true, &ports, &problem)) {
            send(res, error_reply(400, problem));
            return;
        }
        send(res, p->on_station(this, [p, ports]() {
                 const int cancelled = p->station->cancel_burns(ports);
                 return Reply{202,
                              QJsonDocument(QJsonObject{{QStringLiteral("cancelled"), cancelled}})
                                  .toJson(QJsonDocument::Compact),
                              json_type};
             }));
    });
    server.Get("/api/v1/events", [p](const httplib::Request &, httplib::Response &res) {
        std::shared_ptr<EventHub::Client> client = p->hub.subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [client](size_t, httplib::DataSink &sink) {
                std::vector<QByteArray> lines;
                if (!client->take(lines, api_bounds::heartbeat_msec))
                    return false;
                QByteArray chunk;
                for (const QByteArray &line : lines)
                    chunk += "data: " + line + "\n\n";
                if (lines.empty())
                    chunk = ": heartbeat\n\n";
                return sink.write(chunk.constData(), size_t(chunk.size()));
            },
            [p, client](bool) { p->hub.unsubscribe(client); });
    });
    server.Get("/api/v1/history", [p](const httplib::Request &req, httplib::Response &res) {
        QString problem;
        const HistoryFilter filter = history_filter(req, &problem);
        int limit = api_bounds::default_history_rows;
        if (req.has_param("limit")) {
            bool number = false;
            limit = param(req, "limit").toInt(&number);
            if (!number || limit < 1 || limit > api_bounds::max_history_rows)
                problem = QStringLiteral("limit must be 1 to %1").arg(api_bounds::max_history_rows);
        }
        if (!problem.isEmpty()) {
            send(res, error_reply(400, problem));
            return;
        }
        const HistorySettings settings = p->history_settings;
        send(res, p->on_history([settings, filter, limit]() {
                 QByteArray rows;
                 int count = 0;
                 // Reading never makes a database.
                 if (!history_is_missing(settings)) {
                     HistoryModel model(settings, nullptr);
                     model.set_counting(false);
                     HistoryStatus status = model.select(filter);
                     while (status.ok && count < limit) {
                         for (int row = 0; row < model.rowCount() && count < limit; ++row, ++count)
                             rows += (count > 0 ? "," : "") + burn_json::history_row(model, row).text();
                         if (model.at_last_page())
                             break;
                         status = model.fetch_next_page();
                     }
                     if (!status.ok)
                         return error_reply(503, QStringLiteral("the history cannot be read: %1")
                                                     .arg(status.detail));
                 }
                 return Reply{200, "{\"rows\":[" + rows + "]}", json_type};
             }));
    });
    server.Get("/api/v1/summary", [p](const httplib::Request &req, httplib::Response &res) {
        QString problem;
        const HistoryFilter filter = history_filter(req, &problem);
        const QString by = param(req, "by");
        if (!by.isEmpty() && !QStringList{"day", "station", "message", "reason"}.contains(by))
            problem = QStringLiteral("by must be day, station, message or reason, not %1").arg(by);
        if (!problem.isEmpty()) {
            send(res, error_reply(400, problem));
            return;
        }
        const HistorySettings settings = p->history_settings;
        send(res, p->on_history([settings, filter]() {
                 HistorySummary figures;
                 if (!history_is_missing(settings)) {
                     const HistoryStatus status = summarize_history(settings, filter, figures);
                     if (!status.ok)
                         return error_reply(503, QStringLiteral("the history cannot be summed up: %1")
                                                     .arg(status.detail));
                 }
                 return Reply{200, QJsonDocument(figures.to_json()).toJson(QJsonDocument::Compact),
                              json_type};
             }));
    });

    const QByteArray host = p->settings.host.toUtf8();
    if (p->settings.port == 0)
        p->bound_port = server.bind_to_any_port(host.constData());
    else if (server.bind_to_port(host.constData(), p->settings.port))
        p->bound_port = p->settings.port;
    else
        p->bound_port = -1;
    if (p->bound_port <= 0) {
        *error = tr("无法在 %1:%2 监听").arg(p->settings.host, QString::number(p->settings.port));
        p->server.reset();
        return false;
    }
    p->listener = std::thread([p]() { p->server->listen_after_bind(); });
    LOG << "api listens on" << p->settings.host << p->bound_port
        << (p->settings.certificate.isEmpty() ? "(HTTP)" : "(HTTPS)");
    return true;
}

void StationServer::stop()
{
    d->hub.close();
    if (d->server)
        d->server->stop();
    if (d->listener.joinable())
        d->listener.join();
    d->server.reset();
    d->history_pool.waitForDone();
}
