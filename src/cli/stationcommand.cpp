/*
 * Runs a station without a window until it is interrupted. execute() checks the options and
 * settings first, then builds the history, the station, its events and the HTTP server, and
 * connects the events to the output before serve() looks for the first case. serve() holds the
 * event loop, in which refreshes, hang-ups, activity changes and the interrupt are handled by
 * lambdas sharing a few local flags. The API's tokens and folder are read by read_access() both at
 * the start and at a hang-up, so the same rules hold each time. After serve() the server is
 * stopped, the history flushed and the exit status chosen.
 */
#include "stationcommand.h"

#include "api/stationserver.h"
#include "burncommand.h"
#include "burnrun.h"
#include "history/historysettings.h"
#include "history/historystore.h"
#include "interruptnotifier.h"
#include "log.h"
#include "output.h"
#include "package/bundlefiles.h"
#include "process/burnresult.h"
#include "history/historytimeouts.h"
#include "station/station.h"
#include "station/stationevents.h"
#include "utilities/configs.h"
#include "utilities/rawsetting.h"
#include "device/timeouts.h"
#include "api/apibounds.h"
#include "text/qtcompat.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

namespace {
// A token file holds one line; anything near this is not one.
constexpr qint64 max_token_bytes = 4096;
const QString api_group = QStringLiteral("api");

// HOST:PORT, [IPv6]:PORT, or PORT alone for this machine only.
bool parse_listen(const QString &text, QString *host, int *port)
{
    QString port_text = text;
    *host = QStringLiteral("127.0.0.1");
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // [::1]:8080 splits into [::1] and 8080, and the brackets then come off. Without a colon the
    // whole text is the port, so 8080 keeps the host 127.0.0.1.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        *host = text.left(colon);
        port_text = text.mid(colon + 1);
        if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
            *host = host->mid(1, host->size() - 2);
        // A host left empty, as in :8080, is refused rather than read as the default.
        if (host->isEmpty())
            return false;
    }
    bool number = false;
    *port = port_text.toInt(&number);
    // Empty or non-numeric text leaves number false. Port 0 passes, and execute() announces
    // server.port(), not the number parsed here.
    return number && *port >= 0 && *port <= 65535;
}
} // namespace

StationCommand::StationCommand(QObject *parent) : Command(QStringLiteral("station"), parent) {}

QString StationCommand::description() const
{
    return tr("无窗口的工位：列出已连接的收纳盒，自动模式下烧录新插入的，可经 HTTP 接受命令");
}

void StationCommand::add_options(OptionList &parser) const
{
    parser.addOptions({
        QCommandLineOption(QStringLiteral("config"), tr("解压的升级包中的 7K30A_upg.ini"),
                           tr("文件")),
        QCommandLineOption(QStringLiteral("auto"),
                           tr("自动模式：新插入的收纳盒自动烧录一次；拔出后再插入会再次烧录")),
        QCommandLineOption(QStringLiteral("skip-current"),
                           tr("跳过已是最新的收纳盒：各单元版本已与升级包一致的不烧录")),
        QCommandLineOption(QStringLiteral("verify"),
                           tr("烧录后验证：等待收纳盒重启（最多给定秒数）并找回它，再查询各单元版本是否与升级包一致"),
                           tr("秒数")),
        QCommandLineOption(QStringLiteral("listen"),
                           tr("在此地址提供 HTTP 接口（默认主机 127.0.0.1），需要令牌"),
                           QStringLiteral("HOST:PORT")),
        QCommandLineOption(QStringLiteral("token-file"),
                           tr("接口令牌所在的文件（默认：设置中的 api/token）"), tr("文件")),
    });
}

int StationCommand::execute(const QCommandLineParser &parser, const Session &session)
{
    if (no_arguments(parser, session) != exit_status::ok)
        return exit_status::usage;
    const QString config = parser.value(QStringLiteral("config"));
    if (config.isEmpty())
        return usage_error(session, tr("缺少 --config：解压的升级包中的 %1").arg(bundle_files::config_name));
    const QString bad_config = BurnCommand::config_error(config);
    if (!bad_config.isEmpty())
        return usage_error(session, bad_config);

    int verify_after_s = 0;
    if (!BurnCommand::verify_option(parser, session, &verify_after_s))
        return exit_status::usage;

    ApiSettings api;
    const QSettings ini(session.settings_path, QSettings::IniFormat);
    // --listen, or else [api] listen= of the settings: a line changes the
    // address there, without editing the service's unit.
    const QString address = parser.isSet(QStringLiteral("listen"))
        ? parser.value(QStringLiteral("listen"))
        : ini.value(api_group + QStringLiteral("/listen")).toString().trimmed();
    // An empty address means no API: the server object is still made, but never started, and api
    // keeps its defaults.
    const bool listen = !address.isEmpty();
    if (listen) {
        const QString problem = read_api(parser, session, address, &api);
        if (!problem.isEmpty())
            return usage_error(session, problem);
    }
    const HistorySettings history_settings = HistorySettings::from_file(session.settings_path);
    const QString station_name = history_settings.station.isEmpty() ? QSysInfo::machineHostName()
                                                                     : history_settings.station;

    // The journal, for when the database is not there, lies where the window keeps it.
    HistoryStore history(history_settings, QDir::currentPath(), nullptr);
    // Each object from here on is given pointers to earlier ones. Declared in this order they are
    // destroyed in reverse, the server first and the history last, so no pointer outlives its
    // target.
    Station station(session.configs, &history, nullptr);
    station.set_config_path(QFileInfo(config).absoluteFilePath());
    station.set_skip_current(parser.isSet(QStringLiteral("skip-current")));
    station.set_verify_after_s(verify_after_s);
    StationEvents events(&station, station_name, nullptr);
    Output *output = session.output;
    // JSON output passes on each line the events produce; the human form shows only cases attached
    // and burns ended.
    if (output->is_json()) {
        connect(&events, &StationEvents::line, output,
                [output](const QByteArray &line) { output->line(QString::fromUtf8(line)); });
    } else {
        connect(&events, &StationEvents::case_attached, output,
                [output](const FoundDevice &device) { output->device(device); });
        connect(&events, &StationEvents::burn_ended, output, &Output::result);
    }

    StationServer server(&station, &events, &history, api, nullptr);
    if (listen) {
        QString error;
        // A server that cannot start ends the command here, before serve() has looked for a case.
        if (!server.start(&error))
            return usage_error(session, error);
        if (output->is_json())
            output->line(burn_json::stamped(JsonLine()
                                                .add(QStringLiteral("event"), QStringLiteral("listening"))
                                                .add(QStringLiteral("host"), api.host)
                                                .add(QStringLiteral("port"), server.port()),
                                            station_name));
        else
            output->message(tr("HTTP 接口在 %1:%2").arg(api.host, QString::number(server.port())));
    }

    const bool cancelled_any = serve(parser, session, &station, &server, listen, config);
    // serve() has returned, so its burns have ended or were cut short; the history is flushed
    // after that, to take in their results too.
    server.stop();
    const HistoryLoss loss = BurnRun::flush_history(session, &history);
    LOG << "station ends" << (cancelled_any ? "after cancelling burns" : "idle");
    // Cancelled burns decide the status before a history loss does: with both, the run ends as
    // interrupted.
    if (cancelled_any)
        return exit_status::interrupted;
    // A burn that is in no history is a failure of the run.
    return loss.empty() ? exit_status::ok : exit_status::failed;
}

QString StationCommand::read_access(const QCommandLineParser &parser, const Session &session,
                                    ApiSettings *api)
{
    QSettings settings(session.settings_path, QSettings::IniFormat);
    // A folder of bundles may be named outside ASCII.
    qtcompat::read_ini_as_utf8(settings);
    // Read from their lines, verbatim: QSettings would cut a token at ';'
    // or ',' and eat its quotes, and a part of a token is never used.
    api->token = raw_ini_value(session.settings_path, api_group, QStringLiteral("token")).value;
    api->read_token = raw_ini_value(session.settings_path, api_group, QStringLiteral("read_token")).value;
    api->bundles = settings.value(api_group + QStringLiteral("/bundles")).toString();
    QString token_source = tr("设置中的 [api] token=");
    // The file replaces only the full token; read_token and the bundle folder still come from the
    // settings.
    if (parser.isSet(QStringLiteral("token-file"))) {
        const QString path = parser.value(QStringLiteral("token-file"));
        const QString problem = file_problem(path, tr("令牌文件"));
        if (!problem.isEmpty())
            return problem;
        QFile file(path);
        // The size is tested before anything is read: 4096 bytes still pass, 4097 do not.
        if (!file.open(QIODevice::ReadOnly) || file.size() > max_token_bytes)
            return tr("令牌文件 %1 无法读取或过大").arg(path);
        // One line: its newline is not part of the token; nothing else is dropped.
        api->token = file.readAll();
        // The newline has to go first, or the carriage return before it would not be at the end.
        // abc followed by CR LF becomes abc; of two newlines one stays in the token.
        if (api->token.endsWith('\n'))
            api->token.chop(1);
        if (api->token.endsWith('\r'))
            api->token.chop(1);
        token_source = tr("令牌文件 %1").arg(path);
    }
    QString bad = token_problem(api->token);
    if (!bad.isEmpty())
        return tr("%1 中的令牌含有不能放进 HTTP 头的字符 %2").arg(token_source, bad);
    bad = token_problem(api->read_token);
    if (!bad.isEmpty())
        return tr("%1 中的令牌含有不能放进 HTTP 头的字符 %2").arg(tr("设置中的 [api] read_token="), bad);
    // Only the full token is required; an empty read_token is accepted. At a hang-up this refusal
    // keeps the token in use from being replaced by an empty one.
    if (api->token.isEmpty())
        return tr("--listen 需要令牌：设置中的 [api] token= 或 --token-file");
    return QString();
}

QString StationCommand::read_api(const QCommandLineParser &parser, const Session &session,
                                 const QString &address, ApiSettings *api)
{
    if (!parse_listen(address, &api->host, &api->port))
        return tr("--listen 须是 主机:端口 或 端口，而不是“%1”").arg(address);
    // api is filled in place, so after a problem it may be half filled; execute() gives up then
    // and does not use it.
    const QString problem = read_access(parser, session, api);
    if (!problem.isEmpty())
        return problem;
    const QSettings ini(session.settings_path, QSettings::IniFormat);
    api->certificate = ini.value(api_group + QStringLiteral("/certificate")).toString();
    api->key = ini.value(api_group + QStringLiteral("/key")).toString();
    // Both set or both empty pass; one without the other is refused.
    if (api->certificate.isEmpty() != api->key.isEmpty())
        return tr("HTTPS 需要 [api] certificate= 和 key= 两者");
    // The server gets the same check that --config passed, so a bundle is judged alike wherever it
    // is named.
    api->config_check = [](const QString &path) { return BurnCommand::config_error(path); };
    api->language = session.language;
    api->settings_path = session.settings_path;
    // The function itself is handed over, not its present result, so that it can be asked at a
    // later time.
    api->stopping = &InterruptNotifier::requested;
    return QString();
}

bool StationCommand::serve(const QCommandLineParser &parser, const Session &session,
                           Station *station, StationServer *server, bool listen,
                           const QString &config)
{
    const bool automatic = parser.isSet(QStringLiteral("auto"));
    // The loop is also the context of the connections below. They end with it on return, so no
    // lambda runs later on locals it captured by reference.
    QEventLoop loop;
    bool cancelled_any = false;
    bool ending = false;
    // Cases attached at the start are listed; automatic mode then burns
    // only those plugged in from now on, as the station page does.
    connect(station, &Station::refreshed, &loop, [&](int) {
        // A refresh can still finish after the interrupt; without the test of ending it would
        // switch automatic mode on again during the stop.
        if (automatic && !ending)
            station->set_auto_mode(true);
    });
    // A hang-up reads the bundle again, once no burn runs: a burn keeps the
    // bundle it started with.
    bool reload_pending = false;
    // Called at a hang-up and at each change of activity, so a reload held back by a running burn
    // is tried again when that burn ends. Several hang-ups in the meantime make one reload.
    auto reload = [&]() {
        if (!reload_pending || ending || station->running_burns() > 0)
            return;
        // Cleared before the check, so a bundle that fails it is reported once and not tried again
        // until the next hang-up.
        reload_pending = false;
        const QString path = station->config_path();
        const QString problem = BurnCommand::config_error(path);
        if (!problem.isEmpty()) {
            LOG << "station keeps its bundle: it cannot be read again:" << problem;
            session.output->message(problem);
            return;
        }
        LOG << "station reads its bundle again";
        station->set_config_path(path);
    };
    session.interrupt->set_hangup_reloads(true);
    connect(session.interrupt, &InterruptNotifier::hung_up, &loop, [&]() {
        if (listen) {
            // A token that cannot be read keeps the ones in use: the API stays shut to strangers.
            ApiSettings access;
            // Read into a struct of its own, so a failure half-way leaves the server's settings
            // untouched.
            const QString problem = read_access(parser, session, &access);
            if (problem.isEmpty()) {
                LOG << "station reads its API settings again";
                // Only the tokens and the bundle folder change here; the address and TLS files
                // stay as they were at the start.
                server->set_access(access.token, access.read_token, access.bundles);
            } else {
                LOG << "station keeps its API settings:" << problem;
                session.output->message(problem);
            }
        }
        reload_pending = true;
        if (station->running_burns() > 0)
            LOG << "station reads its bundle again once" << station->running_burns() << "burns end";
        reload();
    });
    connect(station, &Station::activity_changed, &loop, [&]() {
        reload();
        if (ending && !station->has_running_job())
            loop.quit();
    });
    // Burns that have not ended by then are cut short, so that the process
    // ends within its bound whatever its cases and clients do.
    QTimer stop_bound;
    stop_bound.setSingleShot(true);
    connect(&stop_bound, &QTimer::timeout, &loop, [&]() {
        LOG << "station still busy" << api_bounds::station_stop_msec << "ms after the interrupt: cutting it short";
        station->cancel_and_wait(QDeadlineTimer(timeouts::worker_exit_msec));
        loop.quit();
    });
    connect(session.interrupt, &InterruptNotifier::interrupted, &loop, [&]() {
        // Set before the calls below: a signal they raise may run the activity handler at once,
        // and it must already see that the station is ending.
        ending = true;
        server->set_stopping();
        station->set_stopping();
        // Counted before stop(), which can bring the number down; afterwards a cancelled burn
        // might be missed and the exit status be wrong.
        cancelled_any = station->running_burns() > 0;
        LOG << "station interrupted with" << station->running_burns() << "burns running";
        station->stop();
        // With no job left nothing more need happen, so the loop ends now. Otherwise the last
        // activity change or stop_bound ends it, whichever comes first.
        if (!station->has_running_job())
            loop.quit();
        else
            stop_bound.start(api_bounds::station_stop_msec);
    });
    LOG << "station starts with" << config << (automatic ? "in automatic mode" : "");
    station->refresh();
    // quit() has no effect on a loop that is not running yet, so an interrupt that came before
    // this point must keep it from starting, or it would wait for a quit already spent.
    if (!session.interrupt->is_interrupted())
        loop.exec();
    // The loop runs once more, for stop_drain_msec at the longest, so that events still waiting
    // are handled before execute() stops the server.
    if (ending) {
        QTimer::singleShot(api_bounds::stop_drain_msec, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return cancelled_any;
}
