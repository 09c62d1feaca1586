/*
 * Serves a station over HTTP: its page, its state and metrics, burn, cancel and configuration
 * requests, an event stream and the history. The transport's thread first passes each head to
 * gate, then each whole request to dispatch, which finds its route and runs the handler there, on
 * the station's thread or in a small history pool. Work sent to another thread has a deadline and
 * must claim its exchange before it starts, so a request already answered with 503 does nothing
 * afterwards. Tokens and the bundles path are shared between threads under access_lock. stop() has
 * to end the transport before it gives up the history pool.
 */
#include "stationserver.h"

#include "apiaccess.h"
#include "apibounds.h"
#include "bundleswitch.h"
#include "eventhub.h"
#include "httptransport.h"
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
#include "station/burnrequest.h"
#include "station/station.h"
#include "station/stationevents.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <mutex>

// The page lives in a static library: its resources are registered by hand.
static void init_page_resources()
{
    // The macro may not be used inside a namespace, so this function stands outside the anonymous
    // one below.
    Q_INIT_RESOURCE(stationpage);
}

namespace {
// The ports of a request body: {"all": true} gives an empty list, {"ports":
// [...]} its ports; false for anything else. optional: an empty body is all.
// The body is read as JSON whatever its content type (curl -d sends a form type).
bool ports_of(const std::string &body, bool optional, QStringList *ports, QString *problem)
{
    // An empty list means every port to the callers, so it may only come with a true result. After
    // a failure the list can be half filled: ["a", 5] leaves "a" in it.
    ports->clear();
    if (optional && QByteArray::fromStdString(body).trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // Text that does not parse gives a null document, so this one test refuses broken JSON as well
    // as an array.
    if (!document.isObject()) {
        *problem = QStringLiteral("the body is not a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    // Only the JSON value true counts, not 1 or "true". When ports is there as well, the checks
    // below decide.
    if (object.value(QStringLiteral("all")) == QJsonValue(true) && !object.contains(QStringLiteral("ports")))
        return true;
    const QJsonValue list = object.value(QStringLiteral("ports"));
    // An empty array is refused because the empty list would reach the station as all ports. With
    // both keys, {"all": true, "ports": ["a"]} is refused where the body is required, and means
    // port a alone where it is optional.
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
HistoryFilter history_filter(const HttpRequest &req, QString *problem)
{
    HistoryFilter filter;
    filter.serial = req.param("serial");
    filter.model = req.param("model");
    filter.station = req.param("station");
    // Both dates go through the same checks, and an empty one sets no bound. Each problem replaces
    // the one before, so the client is told of the last one found.
    for (const char *name : {"since", "until"}) {
        const QString text = req.param(name);
        if (text.isEmpty())
            continue;
        // A date must exist as well as fit the pattern: 2024-02-30 is invalid. It is still stored
        // in the filter, so callers must look at problem before they use the result.
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            *problem = QStringLiteral("%1 must be a date YYYY-MM-DD, not %2").arg(QLatin1String(name), text);
        (qstrcmp(name, "since") == 0 ? filter.from : filter.to) = date;
    }
    const QString result = req.param("result");
    if (!result.isEmpty() && !history_result_from_key(result, &filter.result))
        *problem = QStringLiteral("result must be ok, failed, cancelled, interrupted, running or current, not %1")
                       .arg(result);
    return filter;
}

// Gives an empty array when the resource is not there; the page is then served with an empty body,
// not as an error.
QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/station-page/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// no-store makes the browser fetch the page's files anew each time. The content policy limits
// scripts, styles and connections to this server, so inline script in the page would not run;
// images may also be data: URLs.
HttpResponse page(const QByteArray &body, const char *type)
{
    HttpResponse response;
    response.type = type;
    response.body = body;
    response.headers = {{"Cache-Control", "no-store"},
                        {"Content-Security-Policy",
                         "default-src 'self'; connect-src 'self'; img-src 'self' data:"}};
    return response;
}

// The HTTP status of a burn request's refusal.
int burn_status(Station::BurnRefusal refusal)
{
    // There is no default on purpose of the flow below: a refusal without a case of its own ends
    // up as 409, a conflict with the station's present state.
    switch (refusal) {
    case Station::BurnRefusal::accepted:
        return 202;
    case Station::BurnRefusal::stopping:
        return 503;
    case Station::BurnRefusal::not_a_case:
        return 404;
    case Station::BurnRefusal::refreshing:
    case Station::BurnRefusal::no_config:
    case Station::BurnRefusal::burning:
        break;
    }
    return 409;
}
} // namespace

// Holds all the server's state and its handlers. The transport's callbacks keep a plain pointer to
// it, so it must live until the transport has stopped.
struct StationServer::Private
{
    // Where a route's handler runs: on the server's thread (it reads only
    // what never changes), on the station's, or on a history thread.
    enum class Runs { server, station, history };
    using Handle = HttpResponse (Private::*)(const HttpRequest &);
    // A history handler needs nothing of the server: a query that outlives
    // the server's stop goes on safely, its answer going nowhere.
    using HistoryHandle = HttpResponse (*)(const HistorySettings &, const HttpRequest &);
    // One line of the routing table. Routes that run on the server's or the station's thread set
    // handle; history routes leave it null and set history_handle, and dispatch picks by runs
    // which of the two is called.
    struct Route
    {
        const char *method;
        const char *path;
        Runs runs;
        Handle handle;
        // Refused with 503 as soon as the station is stopping.
        bool starts_work = false;
        HistoryHandle history_handle = nullptr;
        // On the station: how long it may take, and what goes out instead
        // when it takes longer (null: the usual 503).
        int station_msec = api_bounds::station_call_msec;
        HttpResponse (*late)() = nullptr;
    };

    StationServer *owner = nullptr;
    Station *station;
    StationEvents *events;
    // May be null: the metrics then report no pending rows.
    HistoryStore *history;
    ApiSettings settings;
    // The server's threads read token, read_token and bundles while a
    // hang-up may set them.
    std::mutex access_lock;
    // Set in the constructor and not changed after it. Each query takes a copy, so no lock is
    // needed.
    HistorySettings history_settings;
    QString station_name;
    HttpTransport transport;
    EventHub hub;
    // Owned here until stop(): a query that outlives its bound is let go
    // with its pool, and ends by the history's own time-outs.
    QThreadPool *history_pool = new QThreadPool;
    // Counts the history requests queued or running. It is shared with each task, because a task
    // may still count itself out after this object is gone.
    std::shared_ptr<std::atomic<int>> history_waiting = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> stopping{false};
    // Stays 0 until start() has succeeded.
    int bound_port = 0;
    // The page's files, read once: the server's thread never opens resources.
    QByteArray page, script, style;
    // Filled in the constructor before the transport starts and left alone afterwards, so the
    // server's thread searches it without a lock.
    std::vector<Route> routes;

    // Stopping is known from two sources: the flag set here and an optional callback in the
    // settings, which may be empty. Called from the server's and the station's threads.
    bool is_stopping() const { return stopping.load() || (settings.stopping && settings.stopping()); }

    // The handlers: a request in, its answer out.
    HttpResponse get_page(const HttpRequest &) { return ::page(page, "text/html; charset=utf-8"); }
    // The :: is needed in these handlers: the member page hides the free function of that name.
    HttpResponse get_script(const HttpRequest &) { return ::page(script, "text/javascript; charset=utf-8"); }
    HttpResponse get_style(const HttpRequest &) { return ::page(style, "text/css; charset=utf-8"); }
    HttpResponse get_station(const HttpRequest &) { return HttpResponse::json(200, owner->station_json()); }
    HttpResponse get_metrics(const HttpRequest &)
    {
        // json() only serves to fill in status and body; the type is then replaced by the one for
        // the Prometheus text format.
        HttpResponse response = HttpResponse::json(200, owner->metrics_text());
        response.type = "text/plain; version=0.0.4; charset=utf-8";
        return response;
    }
    HttpResponse get_health(const HttpRequest &)
    {
        // Runs on the station's thread, so an "ok" also proves that this thread still handles its
        // events. If it does not within the route's bound, health_late's answer goes out.
        return is_stopping() || station->is_stopping() ? plain(503, "stopping\n") : plain(200, "ok\n");
    }
    // Called when the deadline is set, not when it passes: the text has to be ready beforehand, as
    // the station's thread may be the one that hangs.
    static HttpResponse health_late() { return plain(503, "not answering\n"); }
    static HttpResponse plain(int status, const QByteArray &text)
    {
        HttpResponse response = HttpResponse::json(status, text);
        response.type = "text/plain; charset=utf-8";
        return response;
    }
    HttpResponse put_config(const HttpRequest &req);
    HttpResponse post_burns(const HttpRequest &req);
    HttpResponse post_cancel(const HttpRequest &req);
    HttpResponse get_events(const HttpRequest &);
    static HttpResponse get_history(const HistorySettings &history_settings, const HttpRequest &req);
    static HttpResponse get_summary(const HistorySettings &history_settings, const HttpRequest &req);

    bool gate(const HttpRequest &head, HttpResponse *refusal);
    void dispatch(HttpRequest request, const std::shared_ptr<HttpExchange> &exchange);
    void run_on_station(const Route &route, HttpRequest request, const std::shared_ptr<HttpExchange> &exchange);
    void run_on_history(const Route &route, HttpRequest request, const std::shared_ptr<HttpExchange> &exchange);
};

namespace {
void log_answer(const HttpRequest &req, const HttpResponse &res)
{
    // Method, path and status only: the token is in a header, never logged.
    LOG << "api" << QString::fromStdString(req.method) << QString::fromStdString(req.path) << res.status;
}

// Gives the answer; when it goes nowhere (its deadline's 503 went first, or
// the client or the server went), says what was done all the same.
void deliver(const std::shared_ptr<HttpExchange> &exchange, const HttpRequest &req, const HttpResponse &res)
{
    // Logged before the answer is given, so every handled request leaves this line, delivered or
    // not. The second line below adds up to 1024 bytes of the body, for instance which ports were
    // accepted.
    log_answer(req, res);
    if (!exchange->answer(res))
        LOG << "api answer given to nobody:" << QString::fromStdString(req.method)
            << QString::fromStdString(req.path) << res.status << res.body.left(1024);
}
} // namespace

HttpResponse StationServer::Private::post_burns(const HttpRequest &req)
{
    QStringList ports;
    QString problem;
    if (!ports_of(req.body, false, &ports, &problem))
        return HttpResponse::error(400, problem);
    // Whether the station is stopping is asked again here: dispatch asked on the server's thread,
    // and the stop may have begun while the call waited in the queue.
    const Station::BurnAnswer answer = burn_request::burn(station, events, ports, is_stopping());
    const int status = burn_status(answer.refusal);
    // The status comes from burn_status, the words from here; a new refusal needs a look at both.
    // answer.port is only used for the two refusals that concern a single port.
    switch (answer.refusal) {
    case Station::BurnRefusal::accepted:
        return HttpResponse::json(status, QJsonDocument(QJsonObject{{QStringLiteral("accepted"),
                                                                     QJsonArray::fromStringList(answer.accepted)}})
                                              .toJson(QJsonDocument::Compact));
    case Station::BurnRefusal::stopping:
        return HttpResponse::error(status, QStringLiteral("the station is stopping"));
    case Station::BurnRefusal::not_a_case:
        return HttpResponse::error(status, QStringLiteral("no case on port %1").arg(answer.port));
    case Station::BurnRefusal::burning:
        return HttpResponse::error(status, QStringLiteral("port %1 is burning already").arg(answer.port));
    case Station::BurnRefusal::refreshing:
        return HttpResponse::error(status, QStringLiteral("the station is looking for cases"));
    case Station::BurnRefusal::no_config:
        break;
    }
    return HttpResponse::error(status, QStringLiteral("the station has no upgrade configuration"));
}

// Its route does not set starts_work, so burns can still be cancelled while the station is
// stopping.
HttpResponse StationServer::Private::post_cancel(const HttpRequest &req)
{
    QStringList ports;
    QString problem;
    // The body is optional here: an empty one, or only white space, cancels on every port.
    if (!ports_of(req.body, true, &ports, &problem))
        return HttpResponse::error(400, problem);
    const int cancelled = station->cancel_burns(ports);
    return HttpResponse::json(202, QJsonDocument(QJsonObject{{QStringLiteral("cancelled"), cancelled}})
                                       .toJson(QJsonDocument::Compact));
}

HttpResponse StationServer::Private::put_config(const HttpRequest &req)
{
    QString bundles;
    {
        // The path is copied and the lock let go before the choice is made, so gate and set_access
        // do not wait while the configuration is checked.
        std::lock_guard<std::mutex> lock(access_lock);
        bundles = settings.bundles;
    }
    // Two steps: choose looks at the request and finds the configuration without being given the
    // station, then apply hands it over. The 200 of the first only means go on; the client gets
    // the status of the second.
    const bundle_switch::Answer choice =
        bundle_switch::choose(QByteArray::fromStdString(req.body), bundles, settings.config_check);
    if (choice.status != 200)
        return HttpResponse::json(choice.status, choice.body);
    const bundle_switch::Answer done = bundle_switch::apply(station, choice.config);
    return HttpResponse::json(done.status, bundle_switch::body_of(done));
}

// Runs on the server's thread and gives back a subscription in place of a body. The lines come
// from StationEvents::line, which the constructor connects to the hub.
HttpResponse StationServer::Private::get_events(const HttpRequest &req)
{
    HttpResponse response;
    response.type = "text/event-stream";
    response.headers = {{"Cache-Control", "no-store"}};
    // A client coming back first gets what it missed, or a reset.
    response.events = hub.subscribe(
        QByteArray::fromStdString(req.header("Last-Event-ID")),
        burn_json::stamped(JsonLine().add(QStringLiteral("event"), QStringLiteral("reset")), station_name).text());
    return response;
}

HttpResponse StationServer::Private::get_history(const HistorySettings &history_settings, const HttpRequest &req)
{
    QString problem;
    const HistoryFilter filter = history_filter(req, &problem);
    int limit = api_bounds::default_history_rows;
    // A limit that is not a number, or lies outside 1 to max_history_rows, is refused and not cut
    // to fit, so a client never takes a shortened list for the one it asked for.
    if (req.has_param("limit")) {
        bool number = false;
        limit = req.param("limit").toInt(&number);
        if (!number || limit < 1 || limit > api_bounds::max_history_rows)
            problem = QStringLiteral("limit must be 1 to %1").arg(api_bounds::max_history_rows);
    }
    if (!problem.isEmpty())
        return HttpResponse::error(400, problem);
    QByteArray rows;
    int count = 0;
    // Reading never makes a database.
    if (!history_is_missing(history_settings)) {
        HistoryModel model(history_settings, nullptr);
        model.set_counting(false);
        HistoryStatus status = model.select(filter);
        // row starts again at 0 on each page while count runs on, so the limit holds across pages:
        // with a limit of 250 and pages of 100 rows, it takes 100, 100 and 50.
        while (status.ok && count < limit) {
            // The comma depends on count and not on row, or the first row of a second page would
            // follow the last one without a comma.
            for (int row = 0; row < model.rowCount() && count < limit; ++row, ++count)
                rows += (count > 0 ? "," : "") + burn_json::history_row(model, row).text();
            if (model.at_last_page())
                break;
            status = model.fetch_next_page();
        }
        // A failure on a later page drops the rows already read: the client gets a 503, not a list
        // that looks complete.
        if (!status.ok)
            return HttpResponse::error(503, QStringLiteral("the history cannot be read: %1").arg(status.detail));
    }
    // Each row is JSON text already, so the list is joined by hand and not parsed and written
    // again. Without a database this gives {"rows":[]}.
    return HttpResponse::json(200, "{\"rows\":[" + rows + "]}");
}

HttpResponse StationServer::Private::get_summary(const HistorySettings &history_settings, const HttpRequest &req)
{
    QString problem;
    const HistoryFilter filter = history_filter(req, &problem);
    const QString by = req.param("by");
    if (!by.isEmpty() && !QStringList{"day", "station", "message", "reason"}.contains(by))
        problem = QStringLiteral("by must be day, station, message or reason, not %1").arg(by);
    if (!problem.isEmpty())
        return HttpResponse::error(400, problem);
    HistorySummary figures;
    // Without a database the figures stay as they were constructed and go out with 200: no history
    // yet is not an error.
    if (!history_is_missing(history_settings)) {
        const HistoryStatus status = summarize_history(history_settings, filter, figures);
        if (!status.ok)
            return HttpResponse::error(503, QStringLiteral("the history cannot be summed up: %1").arg(status.detail));
    }
    return HttpResponse::json(200, QJsonDocument(figures.to_json()).toJson(QJsonDocument::Compact));
}

bool StationServer::Private::gate(const HttpRequest &head, HttpResponse *refusal)
{
    // Both tokens are copied under one lock, so a change by set_access cannot pair a new token
    // with an old read token. The check itself runs without the lock.
    QByteArray token, read_token;
    {
        std::lock_guard<std::mutex> lock(access_lock);
        token = settings.token;
        read_token = settings.read_token;
    }
    const api_access::Verdict verdict =
        api_access::check(head.method, head.path, head.header("Authorization"), token, read_token);
    if (verdict == api_access::Verdict::allowed)
        return true;
    // 403 is for a known read token used for more than reading. Every other refusal is a 401,
    // which HTTP requires to name the scheme in WWW-Authenticate.
    if (verdict == api_access::Verdict::forbidden) {
        *refusal = HttpResponse::error(403, QStringLiteral("the read token may only read"));
    } else {
        *refusal = HttpResponse();
        refusal->status = 401;
        refusal->type = "text/plain";
        refusal->headers = {{"WWW-Authenticate", "Bearer"}};
    }
    // A refused request never reaches dispatch or deliver, so it has to be logged here.
    log_answer(head, *refusal);
    return false;
}

void StationServer::Private::dispatch(HttpRequest request, const std::shared_ptr<HttpExchange> &exchange)
{
    const Route *route = nullptr;
    // Path and method must both match exactly. A known path with another method, such as DELETE
    // /metrics, gets the same 404 as an unknown one.
    for (const Route &candidate : routes)
        if (request.path == candidate.path && request.method == candidate.method)
            route = &candidate;
    if (route == nullptr) {
        return deliver(exchange, request, HttpResponse::error(404, QStringLiteral("no such resource: %1 %2")
                                                                    .arg(QString::fromStdString(request.method),
                                                                         QString::fromStdString(request.path))));
    }
    // Refuses early, without troubling the station's thread. Routes that start no work, such as
    // the state and the health check, go on answering during a stop.
    if (route->starts_work && is_stopping())
        return deliver(exchange, request, HttpResponse::error(503, QStringLiteral("the station is stopping")));
    switch (route->runs) {
    case Runs::server:
        // No deadline is set for these: they run at once on the server's own thread. For the same
        // reason they must stay short, since every connection waits meanwhile.
        if (exchange->claim())
            deliver(exchange, request, (this->*route->handle)(request));
        return;
    case Runs::station:
        return run_on_station(*route, std::move(request), exchange);
    case Runs::history:
        return run_on_history(*route, std::move(request), exchange);
    }
}

void StationServer::Private::run_on_station(const Route &route, HttpRequest request,
                                            const std::shared_ptr<HttpExchange> &exchange)
{
    // The station's thread never waits on a device: only a machine stalled
    // as a whole misses this bound, and then the call is withdrawn.
    exchange->deadline(route.station_msec,
                       route.late != nullptr
                           ? route.late()
                           : HttpResponse::error(503, QStringLiteral("the station did not answer in time")));
    // Only the member pointer goes into the call, not a reference to the route.
    const Handle handle = route.handle;
    // Queued on owner, so the handler runs in the event loop of owner's thread, one call after
    // another with the station's other work. Qt drops calls still queued when owner is destroyed,
    // so this is not used after that.
    QMetaObject::invokeMethod(
        owner,
        [this, handle, request = std::move(request), exchange]() {
            // Without the claim, a burn could start after its client had been told 503 and had
            // perhaps asked again.
            if (!exchange->claim())
                return;
            deliver(exchange, request, (this->*handle)(request));
        },
        Qt::QueuedConnection);
}

void StationServer::Private::run_on_history(const Route &route, HttpRequest request,
                                            const std::shared_ptr<HttpExchange> &exchange)
{
    // Each thread may have one query running and some waiting: 2 threads with 3 queued each would
    // allow 2 * (1 + 3) = 8 requests.
    const int queue = api_bounds::history_threads * (1 + api_bounds::history_queued_per_thread);
    std::shared_ptr<std::atomic<int>> waiting = history_waiting;
    // fetch_add gives the value before the addition, and counting and testing in one step lets no
    // two requests take the last place. With room for 8, the ninth sees 8, takes itself off again
    // and is told when to retry.
    if (waiting->fetch_add(1) >= queue) {
        --*waiting;
        HttpResponse busy = HttpResponse::error(503, QStringLiteral("the history is busy; ask again later"));
        busy.headers = {{"Retry-After", std::to_string(api_bounds::history_retry_after_s)}};
        return deliver(exchange, request, busy);
    }
    exchange->deadline(api_bounds::history_query_msec,
                       HttpResponse::error(503, QStringLiteral("the history did not answer in time")));
    const HistoryHandle handle = route.history_handle;
    // Everything the task needs is copied or shared into it, and this is left out on purpose: the
    // query may outlive the server. Capturing a member here would break stop().
    history_pool->start([settings = history_settings, handle, request = std::move(request), exchange, waiting]() {
        // A query whose deadline passed while it waited is skipped, but its place is given back
        // below all the same.
        if (exchange->claim())
            deliver(exchange, request, handle(settings, request));
        --*waiting;
    });
}

StationServer::StationServer(Station *station, StationEvents *events, HistoryStore *history,
                             const ApiSettings &settings, QObject *parent)
    : QObject(parent), d(new Private)
{
    d->owner = this;
    d->station = station;
    d->events = events;
    d->history = history;
    d->settings = settings;
    d->history_settings = HistorySettings::from_file(settings.settings_path);
    // Kept as a copy because get_events reads it on the server's thread.
    d->station_name = events->station_name();
    d->history_pool->setMaxThreadCount(api_bounds::history_threads);
    init_page_resources();
    d->page = resource(QStringLiteral("index.html"));
    d->script = resource(QStringLiteral("station.js"));
    d->style = resource(QStringLiteral("station.css"));
    using R = Private::Runs;
    // The fields after the handler are starts_work, history_handle, station_msec and late, in that
    // order. Only the burns route sets starts_work, and only the health check has its own bound
    // and late answer.
    d->routes = {
        {"GET", "/", R::server, &Private::get_page},
        {"GET", "/station.js", R::server, &Private::get_script},
        {"GET", "/station.css", R::server, &Private::get_style},
        {"GET", "/healthz", R::station, &Private::get_health, false, nullptr, api_bounds::health_call_msec,
         &Private::health_late},
        {"GET", "/api/v1/station", R::station, &Private::get_station},
        {"GET", "/metrics", R::station, &Private::get_metrics},
        {"POST", "/api/v1/burns", R::station, &Private::post_burns, true},
        {"POST", "/api/v1/cancel", R::station, &Private::post_cancel},
        {"PUT", "/api/v1/config", R::station, &Private::put_config},
        {"GET", "/api/v1/events", R::server, &Private::get_events},
        {"GET", "/api/v1/history", R::history, nullptr, false, &Private::get_history},
        {"GET", "/api/v1/summary", R::history, nullptr, false, &Private::get_summary},
    };
    // With this as context the connection ends with the server object, so no line is published to
    // a hub that is gone.
    connect(events, &StationEvents::line, this,
            [this](const QByteArray &line) { d->hub.publish(line); });
}

StationServer::~StationServer()
{
    // Does little when stop() was called before: the pool pointer is null by then.
    stop();
}

// Can be called while the server runs: the next request head is checked against the new tokens.
// Address, certificate and history settings are not touched.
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

void StationServer::set_stopping()
{
    // Only turns new burns away and makes the health check say so. Connections stay open and other
    // requests are answered until stop().
    d->stopping = true;
}

// Reads the station and its cases without a lock, so it must be called on the station's thread, as
// its route does.
QByteArray StationServer::station_json() const
{
    const StationCases *cases = d->station->cases();
    QJsonArray list;
    for (int row = 0; row < cases->size(); ++row) {
        const StationCases::Case &c = cases->at(row);
        // The list can hold cases whose port is no longer attached; those are left out.
        if (!d->events->is_attached(c.device.port))
            continue;
        // The outcome fields mean something only once a burn has ended. Before that they are sent
        // as null and not left out, so a client finds the same keys in every case.
        const bool ended = c.state != StationCases::State::waiting
            && c.state != StationCases::State::burning;
        // percent comes from thousandths, so 500 gives 50. seconds comes from milliseconds, so
        // 1500 gives 1.5, and a negative elapsed time is sent as null.
        list << QJsonObject{
            {QStringLiteral("port"), c.device.port},
            {QStringLiteral("model"), c.device.dev_info.model_text()},
            {QStringLiteral("serial"), c.device.dev_info.serial_number_text()},
            {QStringLiteral("duplicate_serial"), c.duplicate_serial},
            {QStringLiteral("held"), c.held},
            {QStringLiteral("note"), c.held ? QJsonValue(StationCases::held_text()) : QJsonValue()},
            {QStringLiteral("back_after_burn"), c.back_after_burn},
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

// Like station_json, for the station's thread only: it gathers the figures there and leaves the
// writing to the free function.
QByteArray StationServer::metrics_text() const
{
    MetricsFigures figures;
    figures.station = d->station_name;
    figures.version = QCoreApplication::applicationVersion();
    figures.bundle = d->station->config_path();
    figures.outcomes = d->events->outcomes();
    figures.failure_reasons = d->events->failure_reasons();
    // Bounds and counts are matched by index in the text, so both must come from StationEvents.
    figures.duration_bounds = StationEvents::duration_buckets();
    figures.duration_counts = d->events->duration_counts();
    figures.duration_sum_s = d->events->duration_sum_s();
    figures.burns_ended = d->events->burns_ended();
    figures.cases_attached = d->events->attached_count();
    figures.burns_running = d->station->running_burns();
    figures.auto_mode = d->station->auto_mode();
    figures.last_burn_msec = d->events->last_burn_time().toMSecsSinceEpoch();
    figures.history_pending_rows = d->history != nullptr ? d->history->rows_in_journal() : 0;
    // Without the :: the name would mean this member, which takes no argument.
    return ::metrics_text(figures);
}

bool StationServer::start(QString *error)
{
    // The callbacks below hold this plain pointer; stop() ends the transport's thread before d is
    // destroyed. The limits on connections are left at 0, which selects those of apibounds.h.
    Private *p = d.get();
    HttpTransport::Options options;
    options.host = p->settings.host;
    options.port = p->settings.port;
    options.certificate = p->settings.certificate;
    options.key = p->settings.key;
    QString detail;
    const HttpTransport::Failure failure = p->transport.start(
        options, [p](const HttpRequest &head, HttpResponse *refusal) { return p->gate(head, refusal); },
        [p](HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
            p->dispatch(std::move(request), exchange);
        },
        &detail);
    // Each failure sets *error and returns before bound_port is set, so port() still gives 0.
    // error must not be null.
    switch (failure) {
    case HttpTransport::Failure::none:
        break;
    case HttpTransport::Failure::no_tls:
        *error = tr("此版本不含 HTTPS 支持，无法用证书 %1 和私钥 %2")
                     .arg(p->settings.certificate, p->settings.key);
        return false;
    case HttpTransport::Failure::tls:
        *error = tr("无法用证书 %1 和私钥 %2 提供 HTTPS").arg(p->settings.certificate, p->settings.key);
        return false;
    case HttpTransport::Failure::in_use:
        *error = tr("无法在 %1:%2 监听：地址已被占用").arg(p->settings.host, QString::number(p->settings.port));
        return false;
    // These two have no words of their own, so what the system said is added to the message.
    case HttpTransport::Failure::not_an_address:
    case HttpTransport::Failure::other:
        *error = tr("无法在 %1:%2 监听").arg(p->settings.host, QString::number(p->settings.port)) + QStringLiteral(": ") + detail;
        return false;
    }
    // Asked of the transport and not taken from the settings, where 0 stands for any free port.
    p->bound_port = p->transport.port();
    LOG << "api listens on" << p->settings.host << p->bound_port
        << (p->settings.certificate.isEmpty() ? "(HTTP)" : "(HTTPS)");
    return true;
}

void StationServer::stop()
{
    // The order matters: the flag turns new burns away, then the event streams are closed, then
    // the transport's thread ends. Only after that can no request reach run_on_history any more,
    // and the pool may go.
    d->stopping = true;
    d->hub.close();
    d->transport.stop();
    // A second call, such as the destructor's after an explicit stop, ends here.
    if (d->history_pool == nullptr)
        return;
    // Drops the queries not yet started; only the running ones are waited for.
    d->history_pool->clear();
    // waitForDone gives false when the time is up. The pool is deleted only when idle, because its
    // destructor waits for running tasks without a bound and would hold up the stop.
    if (d->history_pool->waitForDone(api_bounds::history_stop_msec))
        delete d->history_pool;
    else
        // Left to end by the history's own time-outs: its queries hold
        // nothing of the server.
        LOG << "api history queries still running at stop; their answers go nowhere";
    d->history_pool = nullptr;
}
