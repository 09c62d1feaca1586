#include "stationserver.h"

#include "apiaccess.h"
#include "apibounds.h"
#include "bundleswitch.h"
#include "eventhub.h"
#include "metricstext.h"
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

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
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
    // The server's threads read token, read_token and bundles while a
    // hang-up may set them.
    std::mutex access_lock;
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
    Reply on_station(QObject *context, std::function<Reply()> call,
                     int wait_msec = api_bounds::station_call_msec)
    {
        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> future = promise->get_future();
        QMetaObject::invokeMethod(
            context, [promise, call]() { promise->set_value(call()); }, Qt::QueuedConnection);
        if (future.wait_for(std::chrono::milliseconds(wait_msec)) != std::future_status::ready)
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
    d->station_name = events->station_name();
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

void StationServer::set_access(const QByteArray &token, const QByteArray &read_token,
                               const QString &bundles)
{
    std::lock_guard<std::mutex> lock(d->access_lock);
    d->settings.token = token;
    d->settings.read_token = read_token;
    d->settings.bundles = bundles;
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
            {QStringLiteral("flash_version"), c.device.dev_info.flash_version_text()},
            {QStringLiteral("units"), burn_json::units(c.device)},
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
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("bundle"), d->station->bundle().to_json()},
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
    MetricsFigures figures;
    figures.station = d->station_name;
    figures.version = QCoreApplication::applicationVersion();
    figures.bundle = d->station->config_path();
    figures.outcomes = d->events->outcomes();
    figures.failure_reasons = d->events->failure_reasons();
    figures.duration_bounds = StationEvents::duration_buckets();
    figures.duration_counts = d->events->duration_counts();
    figures.duration_sum_s = d->events->duration_sum_s();
    figures.burns_ended = d->events->burns_ended();
    figures.cases_attached = d->events->attached_count();
    figures.burns_running = d->station->running_burns();
    figures.auto_mode = d->station->auto_mode();
    figures.last_burn_msec = d->events->last_burn_time().toMSecsSinceEpoch();
    figures.history_pending_rows = d->history != nullptr ? d->history->rows_in_journal() : 0;
    return ::metrics_text(figures);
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
        QByteArray token, read_token;
        {
            std::lock_guard<std::mutex> lock(p->access_lock);
            token = p->settings.token;
            read_token = p->settings.read_token;
        }
        const api_access::Verdict verdict = api_access::check(
            req.method, req.path, req.get_header_value("Authorization"), token, read_token);
        if (verdict == api_access::Verdict::allowed)
            return httplib::Server::HandlerResponse::Unhandled;
        if (verdict == api_access::Verdict::forbidden) {
            send(res, error_reply(403, QStringLiteral("the read token may only read")));
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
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

    server.Get("/healthz", [this, p](const httplib::Request &, httplib::Response &res) {
        const Reply answer = p->on_station(
            this,
            [p]() {
                return p->station->is_stopping() ? Reply{503, "stopping\n", "text/plain; charset=utf-8"}
                                                 : Reply{200, "ok\n", "text/plain; charset=utf-8"};
            },
            api_bounds::health_call_msec);
        send(res, answer.status == 200 ? answer : Reply{503, "not answering\n", "text/plain; charset=utf-8"});
    });
    server.Put("/api/v1/config", [this, p](const httplib::Request &req, httplib::Response &res) {
        QString bundles;
        {
            std::lock_guard<std::mutex> lock(p->access_lock);
            bundles = p->settings.bundles;
        }
        const bundle_switch::Answer choice = bundle_switch::choose(
            QByteArray::fromStdString(req.body), bundles, p->settings.config_check);
        if (choice.status != 200) {
            send(res, Reply{choice.status, choice.body, json_type});
            return;
        }
        send(res, p->on_station(this, [p, choice]() {
                 const bundle_switch::Answer done = bundle_switch::apply(p->station, choice.config);
                 return Reply{done.status, bundle_switch::body_of(done), json_type};
             }));
    });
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
    server.Get("/api/v1/events", [p](const httplib::Request &req, httplib::Response &res) {
        std::shared_ptr<EventHub::Client> client = p->hub.subscribe(
            QByteArray::fromStdString(req.get_header_value("Last-Event-ID")),
            burn_json::stamped(JsonLine().add(QStringLiteral("event"), QStringLiteral("reset")),
                               p->station_name)
                .text());
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [client](size_t, httplib::DataSink &sink) {
                std::vector<QByteArray> frames;
                if (!client->take(frames, api_bounds::heartbeat_msec))
                    return false;
                QByteArray chunk;
                for (const QByteArray &frame : frames)
                    chunk += frame;
                if (frames.empty())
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
        if (!by.isEmpty() && !QStringList{"day", "station", "message"}.contains(by))
            problem = QStringLiteral("by must be day, station or message, not %1").arg(by);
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
        *error = tr("无法在 %1:%2 监听").arg(p->settings.host).arg(p->settings.port);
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
