// The headless station and its HTTP API, through a real HTTP client against
// the real command line and box-sim cases; the status page in a real browser.
#include "boxsim.h"
#include "clirun.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {
const QByteArray token = "s3cret-token-for-the-line";
// Generous bounds for things that must happen; never timing checks.
constexpr int reply_wait_msec = 30000;
constexpr int burn_wait_msec = 60000;

struct Answer
{
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};
} // namespace

class TestStationApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listen_needs_a_token();
    void https_with_certificate_and_key();
    void unauthorized_data();
    void unauthorized();
    void lists_the_cases();
    void bad_requests_data();
    void bad_requests();
    void burns_cancels_and_streams_events();
    void history_and_summary();
    void metrics();
    void slow_client_is_cut_and_holds_up_nobody();
    void status_page_in_a_browser();
    void status_page_in_english();
    void automatic_mode_burns_what_is_plugged_in();
    void twin_plugged_in_during_a_restart();
    void sigterm_cancels_running_burns();

private:
    Answer request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                   const QByteArray &bearer = token);
    // The status page as headless Chromium shows it, or why it could not.
    QString dump_page(int at_port);
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    // Reads the event stream until condition holds for one of its events
    // from the first'th on.
    bool wait_for_event(const std::function<bool(const QJsonObject &)> &condition,
                        int first = 0, int timeout_msec = burn_wait_msec);

    QTemporaryDir work;
    BoxSim sim;
    std::unique_ptr<CliRun> cli;
    QString settings;
    QString config;
    QString token_file;
    int port = 0;
    QStringList ports;
    QStringList serials;
    QNetworkAccessManager network;
    QNetworkReply *events = nullptr;
    QByteArray events_pending;
    QList<QJsonObject> events_seen;
};

Answer TestStationApi::request(const QByteArray &method, const QString &path,
                               const QByteArray &body, const QByteArray &bearer)
{
    QNetworkRequest req{QUrl(url(path))};
    if (!bearer.isNull())
        req.setRawHeader("Authorization", "Bearer " + bearer);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A fresh connection each time: a kept-alive one may meet the server's
    // idle cut just as a slow machine reuses it.
    req.setRawHeader("Connection", "close");
    QNetworkReply *reply = network.sendCustomRequest(req, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(reply_wait_msec, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

bool TestStationApi::wait_for_event(const std::function<bool(const QJsonObject &)> &condition,
                                    int first, int timeout_msec)
{
    QElapsedTimer clock;
    clock.start();
    int checked = first;
    while (clock.elapsed() < timeout_msec) {
        for (; checked < events_seen.size(); ++checked)
            if (condition(events_seen.at(checked)))
                return true;
        QTest::qWait(50);
    }
    return false;
}

void TestStationApi::initTestCase()
{
    QVERIFY(work.isValid());
    config = test_bundle::write(work.filePath(QStringLiteral("bundle")), 20 * 1024);
    QVERIFY(!config.isEmpty());
    // The first case takes its time over every packet: its burn is still
    // running while the test asks again and cancels it.
    QVERIFY2(sim.start(BoxSim::cases(2, {{0, {"--ack-delay-ms", "150"}}})), qPrintable(sim.output()));
    ports = sim.device_paths();
    settings = work.filePath(QStringLiteral("upgrader.ini"));
    QVERIFY(test_files::write(settings, test_files::extra_ports_ini(ports)
                                            + "[history]\ndatabase=" + work.filePath("history.db").toUtf8()
                                            + "\nstation=line-1\n"));
    token_file = work.filePath(QStringLiteral("token"));
    QVERIFY(test_files::write(token_file, token + "\n"));

    cli = std::make_unique<CliRun>(work.path());
    cli->start({"station", "--config", config, "--json", "--settings", settings, "--log",
                work.filePath("station.log"), "--listen", "127.0.0.1:0", "--token-file", token_file});
    QVERIFY2(cli->wait_for_line([](const QJsonObject &line) {
        return line.value("event") == "listening";
    }), qPrintable(cli->standard_error()));
    port = cli->events("listening").value(0).value("port").toInt();
    QVERIFY(port > 0);
    QVERIFY2(cli->wait_for_line([this](const QJsonObject &) {
        return cli->events("case").size() >= 2;
    }), cli->standard_output() + cli->standard_error().toUtf8());
    for (const QJsonObject &line : cli->events("case")) {
        QCOMPARE(line.value("action").toString(), QStringLiteral("attached"));
        serials << line.value("serial").toString();
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{"7K30A20201210001", "7K30A20201210002"}));

    QNetworkRequest req{QUrl(url("/api/v1/events"))};
    req.setRawHeader("Authorization", "Bearer " + token);
    events = network.get(req);
    connect(events, &QNetworkReply::readyRead, this, [this]() {
        events_pending += events->readAll();
        int end;
        while ((end = events_pending.indexOf("\n\n")) >= 0) {
            const QByteArray block = events_pending.left(end);
            events_pending.remove(0, end + 2);
            if (block.startsWith("data: "))
                events_seen << QJsonDocument::fromJson(block.mid(6)).object();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(events->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200,
                             reply_wait_msec);
    QVERIFY(events->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/event-stream"));
}

void TestStationApi::cleanupTestCase()
{
    if (events != nullptr)
        events->abort();
    if (cli)
        cli->send_signal(SIGTERM);
}

void TestStationApi::listen_needs_a_token()
{
    CliRun run(work.path());
    const QString bare = work.filePath(QStringLiteral("bare.ini"));
    QVERIFY(test_files::write(bare, test_files::extra_ports_ini({})));
    QCOMPARE(run.run({"station", "--config", config, "--settings", bare, "--log",
                      work.filePath("bare.log"), "--listen", "127.0.0.1:0"}),
             2);
    QVERIFY(run.standard_error().contains("token"));
}

void TestStationApi::https_with_certificate_and_key()
{
    const QString cert = work.filePath(QStringLiteral("cert.pem"));
    const QString key = work.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "1", "-subj", "/CN=127.0.0.1"});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, "openssl is missing (scripts/install-deps.sh)");
    const QString tls_settings = work.filePath(QStringLiteral("tls.ini"));
    QVERIFY(test_files::write(tls_settings, test_files::extra_ports_ini({}) + "[api]\ntoken=" + token
                                                + "\ncertificate=" + cert.toUtf8() + "\nkey=" + key.toUtf8()
                                                + "\n[history]\ndatabase=" + work.filePath("tls.db").toUtf8()
                                                + "\n"));
    CliRun station(work.path());
    station.start({"station", "--config", config, "--json", "--settings", tls_settings, "--log",
                   work.filePath("tls.log"), "--listen", "127.0.0.1:0"});
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) { return line.value("event") == "listening"; }),
             qPrintable(station.standard_error()));
    const QString address = QStringLiteral("https://127.0.0.1:%1/api/v1/station")
                                .arg(station.events("listening").value(0).value("port").toInt());
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-sk", "-o", "-", "-w", "\n%{http_code}", "-H",
                                        "Authorization: Bearer " + QString::fromLatin1(token), address});
    QVERIFY(curl.waitForFinished(reply_wait_msec));
    const QByteArray answer = curl.readAllStandardOutput();
    QVERIFY2(answer.endsWith("\n200"), answer.constData());
    QVERIFY(answer.contains("\"cases\""));
    QVERIFY(station.send_signal(SIGINT));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(station.exit_code(), 0);

    // A key that is no key: said, and nothing listens.
    QVERIFY(test_files::write(key, "not a key\n"));
    CliRun broken(work.path());
    QCOMPARE(broken.run({"station", "--config", config, "--settings", tls_settings, "--log",
                         work.filePath("tls.log"), "--listen", "127.0.0.1:0"}),
             2);
    QVERIFY2(broken.standard_error().contains(key), qPrintable(broken.standard_error()));
}

void TestStationApi::unauthorized_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("bearer");
    QTest::newRow("no token") << QByteArray("GET") << "/api/v1/station" << QByteArray();
    QTest::newRow("wrong token") << QByteArray("GET") << "/api/v1/station" << QByteArray("s3cret");
    QTest::newRow("longer token") << QByteArray("GET") << "/metrics" << token + "x";
    QTest::newRow("burn without token") << QByteArray("POST") << "/api/v1/burns" << QByteArray();
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/v1/nothing" << QByteArray();
}

void TestStationApi::unauthorized()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, bearer);
    const Answer answer = request(method, path, "{\"all\": true}", bearer);
    QCOMPARE(answer.status, 401);
    QVERIFY(answer.body.isEmpty());
    // Nothing was started by it.
    QVERIFY(cli->events("result").isEmpty());
}

void TestStationApi::lists_the_cases()
{
    const Answer answer = request("GET", "/api/v1/station");
    QCOMPARE(answer.status, 200);
    const QJsonObject station = answer.json();
    QCOMPARE(station.value("station").toString(), QStringLiteral("line-1"));
    QCOMPARE(station.value("auto").toBool(), false);
    QVERIFY(station.value("config").toString().endsWith("7K30A_upg.ini"));
    QCOMPARE(station.value("counters").toObject().value("ok").toInt(), 0);
    const QJsonArray cases = station.value("cases").toArray();
    QCOMPARE(cases.size(), 2);
    QStringList listed;
    for (const QJsonValue &c : cases) {
        listed << c.toObject().value("serial").toString();
        QCOMPARE(c.toObject().value("state").toString(), QStringLiteral("waiting"));
        QVERIFY(ports.contains(c.toObject().value("port").toString()));
        QCOMPARE(c.toObject().value("versions").toObject().value("rx").toString(), QStringLiteral("v1.0.0.2"));
    }
    listed.sort();
    QCOMPARE(listed, serials);
}

void TestStationApi::bad_requests_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("not JSON") << "/api/v1/burns" << QByteArray("all") << 400;
    QTest::newRow("empty object") << "/api/v1/burns" << QByteArray("{}") << 400;
    QTest::newRow("no ports") << "/api/v1/burns" << QByteArray("{\"ports\": []}") << 400;
    QTest::newRow("port not a string") << "/api/v1/burns" << QByteArray("{\"ports\": [3]}") << 400;
    QTest::newRow("all false") << "/api/v1/burns" << QByteArray("{\"all\": false}") << 400;
    QTest::newRow("cancel not JSON") << "/api/v1/cancel" << QByteArray("[") << 400;
    QTest::newRow("not a case") << "/api/v1/burns" << QByteArray("{\"ports\": [\"/dev/ttyNONE\"]}") << 404;
    QTest::newRow("over 64 KiB") << "/api/v1/burns"
                                 << "{\"ports\": [\"" + QByteArray(65 * 1024, 'a') + "\"]}" << 413;
}

void TestStationApi::bad_requests()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QCOMPARE(request("POST", path, body).status, status);
    QCOMPARE(request("GET", "/api/v1/station").json().value("busy").toBool(), false);
}

void TestStationApi::burns_cancels_and_streams_events()
{
    const QString slow = ports.at(0);
    Answer answer = request("POST", "/api/v1/burns", "{\"ports\": [\"" + slow.toUtf8() + "\"]}");
    QCOMPARE(answer.status, 202);
    QCOMPARE(answer.json().value("accepted").toArray(), QJsonArray{slow});
    // It answers once the burn runs: asked again, the port is busy.
    QCOMPARE(request("POST", "/api/v1/burns", "{\"ports\": [\"" + slow.toUtf8() + "\"]}").status, 409);
    QVERIFY(wait_for_event([&](const QJsonObject &e) {
        return e.value("event") == "progress" && e.value("port") == slow;
    }));
    QCOMPARE(request("POST", "/api/v1/cancel", "{\"ports\": [\"" + slow.toUtf8() + "\"]}").status, 202);
    QVERIFY(wait_for_event([&](const QJsonObject &e) {
        return e.value("event") == "result" && e.value("port") == slow;
    }));
    QJsonObject cancelled;
    for (const QJsonObject &e : qAsConst(events_seen))
        if (e.value("event") == "result")
            cancelled = e;
    QCOMPARE(cancelled.value("code").toInt(), -11);

    answer = request("POST", "/api/v1/burns", "{\"all\": true}");
    QCOMPARE(answer.status, 202);
    QCOMPARE(answer.json().value("accepted").toArray().size(), 2);
    QVERIFY(wait_for_event([&](const QJsonObject &) {
        int ok = 0;
        for (const QJsonObject &e : qAsConst(events_seen))
            ok += e.value("event") == "result" && e.value("code").toInt() == 0;
        return ok == 2;
    }));
    // The stream and the command line tell the same objects.
    const QList<QJsonObject> printed = cli->events("result");
    QCOMPARE(printed.size(), 3);
    QList<QJsonObject> streamed;
    for (const QJsonObject &e : qAsConst(events_seen))
        if (e.value("event") == "result")
            streamed << e;
    QCOMPARE(streamed, printed);
    for (const QString &key : {"port", "model", "serial", "mode", "package", "code", "message", "detail", "seconds"})
        QVERIFY2(printed.last().contains(key), qPrintable(key));

    const QJsonObject station = request("GET", "/api/v1/station").json();
    QCOMPARE(station.value("counters").toObject().value("ok").toInt(), 2);
    QCOMPARE(station.value("counters").toObject().value("cancelled").toInt(), 1);
    for (const QJsonValue &c : station.value("cases").toArray()) {
        QCOMPARE(c.toObject().value("state").toString(), QStringLiteral("succeeded"));
        QCOMPARE(c.toObject().value("percent").toInt(), 100);
        QCOMPARE(c.toObject().value("code").toInt(), 0);
    }
}

void TestStationApi::history_and_summary()
{
    // The rows reach the database behind the burns.
    QJsonArray rows;
    QTRY_VERIFY_WITH_TIMEOUT(
        (rows = request("GET", "/api/v1/history?serial=" + serials.at(0)).json().value("rows").toArray())
                .size() >= 1,
        reply_wait_msec);
    for (const QJsonValue &row : rows) {
        QCOMPARE(row.toObject().value("serial").toString(), serials.at(0));
        QCOMPARE(row.toObject().value("station").toString(), QStringLiteral("line-1"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(request("GET", "/api/v1/history?result=ok&limit=10").json().value("rows").toArray().size(),
                              2, reply_wait_msec);
    QCOMPARE(request("GET", "/api/v1/history?limit=1").json().value("rows").toArray().size(), 1);
    QCOMPARE(request("GET", "/api/v1/history?since=yesterday").status, 400);
    // The outcome keys are the command line's, cancels included.
    QCOMPARE(request("GET", "/api/v1/history?result=cancelled").status, 200);
    QCOMPARE(request("GET", "/api/v1/history?result=bogus").status, 400);
    QCOMPARE(request("GET", "/api/v1/history?limit=0").status, 400);
    QCOMPARE(request("GET", "/api/v1/history?serial=%27%20OR%201%3D1--").json().value("rows").toArray().size(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(request("GET", "/api/v1/summary").json().value("burns").toInt(), 3,
                              reply_wait_msec);
    const QJsonObject summary = request("GET", "/api/v1/summary?by=station").json();
    QCOMPARE(summary.value("successes").toInt(), 2);
    QCOMPARE(request("GET", "/api/v1/summary?by=week").status, 400);
    // Any first day: the earliest there is, and one before 1970.
    for (const char *since : {"0001-01-01", "1969-12-31"})
        QCOMPARE(request("GET", QStringLiteral("/api/v1/summary?since=") + QLatin1String(since)).json().value("burns").toInt(), 3);
    QCOMPARE(request("GET", "/api/v1/history?since=0001-01-01").json().value("rows").toArray().size(), 3);
    // Failures by reason: every row's reason is a key.
    QCOMPARE(request("GET", "/api/v1/summary?by=reason").status, 200);
    for (const QJsonValue &row : request("GET", "/api/v1/history").json().value("rows").toArray())
        QVERIFY(row.toObject().contains("reason") && row.toObject().contains("reason_text"));
}

void TestStationApi::metrics()
{
    const Answer answer = request("GET", "/metrics");
    QCOMPARE(answer.status, 200);
    const QByteArray text = answer.body;
    for (const QByteArray &line :
         {QByteArray("upgrader_burns_total{outcome=\"ok\"} 2"),
          QByteArray("upgrader_burns_total{outcome=\"cancelled\"} 1"),
          QByteArray("upgrader_burns_total{outcome=\"failed\"} 0"),
          QByteArray("upgrader_burns_total{outcome=\"current\"} 0"),
          QByteArray("upgrader_burn_duration_seconds_bucket{le=\"+Inf\"} 3"),
          QByteArray("upgrader_burn_duration_seconds_count 3"),
          QByteArray("upgrader_cases_attached 2"), QByteArray("upgrader_burns_running 0"),
          QByteArray("# TYPE upgrader_burn_duration_seconds histogram")})
        QVERIFY2(text.contains(line + "\n"), line.constData());
    QVERIFY(text.contains("upgrader_history_pending_rows "));
}

void TestStationApi::slow_client_is_cut_and_holds_up_nobody()
{
    // As many half-sent requests as the server must hold open at once.
    constexpr int slow_clients = 64;
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < slow_clients; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(slow.back()->waitForConnected(reply_wait_msec));
        slow.back()->write("GET /api/v1/station HTTP/1.1\r\nHost: x\r\nAuthor");
        QVERIFY(slow.back()->waitForBytesWritten(reply_wait_msec));
    }
    // Others are answered meanwhile.
    QCOMPARE(request("GET", "/api/v1/station").status, 200);
    // The server cuts them after its read time-out, far inside this bound.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(slow.begin(), slow.end(), [](const auto &socket) {
                                 return socket->state() == QAbstractSocket::UnconnectedState;
                             }),
                             reply_wait_msec);
    // Cut, not served: the request never came whole.
    for (const auto &socket : slow)
        QVERIFY(!socket->readAll().contains(" 200 "));
}

QString TestStationApi::dump_page(int at_port)
{
    QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty())
        browser = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
    if (browser.isEmpty())
        return QStringLiteral("chromium is missing (scripts/install-deps.sh)");
    QTemporaryDir profile;
    QProcess chromium;
    chromium.start(browser, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--user-data-dir=" + profile.path(),
                             "--virtual-time-budget=5000", "--dump-dom",
                             QStringLiteral("http://127.0.0.1:%1/#token=%2")
                                 .arg(at_port)
                                 .arg(QString::fromLatin1(token))});
    if (!chromium.waitForFinished(90000))
        return QStringLiteral("chromium did not end");
    return QString::fromUtf8(chromium.readAllStandardOutput());
}

void TestStationApi::status_page_in_a_browser()
{
    // The browser's time budget is virtual, the server's answers are not: on
    // a loaded machine a first dump may end before the cases arrived.
    QString dom;
    for (int attempt = 0; attempt < 3; ++attempt) {
        dom = dump_page(port);
        if (std::all_of(serials.cbegin(), serials.cend(),
                        [&](const QString &serial) { return dom.contains(serial); }))
            break;
    }
    for (const QString &serial : qAsConst(serials))
        QVERIFY2(dom.contains(serial), qPrintable(dom.left(2000) + QStringLiteral("\nstation: ")
                                                  + cli->standard_error().right(3000)));
    QVERIFY2(dom.contains(QStringLiteral("state-succeeded")), qPrintable(dom.left(2000)));
    QVERIFY(dom.contains(QStringLiteral("烧录成功")));
    QVERIFY(dom.contains(QStringLiteral("序列号")));
    QVERIFY(!dom.contains(QString::fromLatin1(token)));
}

void TestStationApi::status_page_in_english()
{
    CliRun english(work.path());
    english.start({"station", "--config", config, "--json", "--settings", settings, "--lang", "en",
                   "--log", work.filePath("en.log"), "--listen", "127.0.0.1:0", "--token-file",
                   token_file});
    QVERIFY(english.wait_for_line([&](const QJsonObject &) {
        return !english.events("listening").isEmpty() && english.events("case").size() >= 2;
    }));
    QString dom;
    for (int attempt = 0; attempt < 3; ++attempt) {
        dom = dump_page(english.events("listening").value(0).value("port").toInt());
        if (std::all_of(serials.cbegin(), serials.cend(),
                        [&](const QString &serial) { return dom.contains(serial); }))
            break;
    }
    QVERIFY2(dom.contains(QStringLiteral("Serial number")), qPrintable(dom.left(2000)));
    QVERIFY(dom.contains(QStringLiteral("Waiting")));
    for (const QString &serial : qAsConst(serials))
        QVERIFY(dom.contains(serial));
    QVERIFY(!dom.contains(QStringLiteral("序列号")));
    QVERIFY(english.send_signal(SIGTERM));
    QVERIFY(english.wait(burn_wait_msec));
    QVERIFY2(english.exit_code() == 0, qPrintable(english.standard_error()));
}

void TestStationApi::automatic_mode_burns_what_is_plugged_in()
{
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("links"))));
    const QString link = work.filePath(QStringLiteral("links/case9"));
    const QString auto_settings = work.filePath(QStringLiteral("auto.ini"));
    QVERIFY(test_files::write(auto_settings, test_files::extra_ports_ini({link}) + "[history]\ndatabase="
                                                 + work.filePath("auto.db").toUtf8() + "\n"));
    const QString log = work.filePath(QStringLiteral("auto.log"));
    CliRun station(work.path());
    station.start({"station", "--config", config, "--auto", "--json", "--settings", auto_settings,
                   "--log", log});
    // Only what is plugged in once the mode is on gets burned.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(test_files::read(log)).contains("station automatic mode on"),
                             reply_wait_msec);
    BoxSim plugged;
    QVERIFY2(plugged.start({"--device", "--link", link, "--plug-after-ms", "300", "--serial",
                            "7K30A20201210009"}),
             qPrintable(plugged.output()));
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) {
        return line.value("event") == "result";
    }, burn_wait_msec), qPrintable(station.standard_error()));
    const QJsonObject attached = station.events("case").value(0);
    QCOMPARE(attached.value("action").toString(), QStringLiteral("attached"));
    QCOMPARE(attached.value("port").toString(), link);
    QCOMPARE(attached.value("serial").toString(), QStringLiteral("7K30A20201210009"));
    QCOMPARE(station.events("result").value(0).value("code").toInt(), 0);
    QVERIFY(!station.events("progress", {link}).isEmpty());

    // Pulled out: the station says so.
    plugged.stop();
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "case" && line.value("action") == "detached";
    }, burn_wait_msec));
    QCOMPARE(station.events("case").last().value("port").toString(), link);

    // Idle, a hang-up ends it as SIGTERM would, with status 0.
    QVERIFY(station.send_signal(SIGHUP));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(station.exit_code(), 0);
    QStringList bad;
    station.json_lines(&bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
}

void TestStationApi::twin_plugged_in_during_a_restart()
{
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("links"))));
    const QString link = work.filePath(QStringLiteral("links/restarting"));
    const QString twin = work.filePath(QStringLiteral("links/twin"));
    const QString twin_settings = work.filePath(QStringLiteral("twin.ini"));
    QVERIFY(test_files::write(twin_settings, test_files::extra_ports_ini({link, twin}) + "[history]\ndatabase="
                                                 + work.filePath("twin.db").toUtf8() + "\n"));
    const QString log = work.filePath(QStringLiteral("twin.log"));
    CliRun station(work.path());
    station.start({"station", "--config", config, "--auto", "--verify", "30", "--json", "--settings",
                   twin_settings, "--log", log, "--listen", "127.0.0.1:0", "--token-file", token_file});
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) { return line.value("event") == "listening"; },
                                   reply_wait_msec),
             qPrintable(station.standard_error()));
    const int at_port = station.events("listening").value(0).value("port").toInt();
    const auto get = [this, at_port](const QString &path) {
        const int shared = port;
        port = at_port;
        const Answer answer = request("GET", path);
        port = shared;
        return answer;
    };
    const auto listed = [&get]() {
        QHash<QString, QJsonObject> cases;
        for (const QJsonValue &value : get("/api/v1/station").json().value("cases").toArray())
            cases.insert(value.toObject().value("port").toString(), value.toObject());
        return cases;
    };
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(test_files::read(log)).contains("station automatic mode on"),
                             reply_wait_msec);

    // Burned, it hangs up to apply the package and stays away 8 s; it comes
    // back with its old versions.
    const QString serial = QStringLiteral("7K30A20201210055");
    BoxSim burned;
    QVERIFY2(burned.start({"--device", "--link", link, "--plug-after-ms", "300", "--serial", serial,
                           "--apply-ms", "200", "--reboot-ms", "8000"}),
             qPrintable(burned.output()));
    QVERIFY(burned.wait_for_event(QStringLiteral("0 apply "), 1, burn_wait_msec));
    // Meanwhile a twin, carrying the bundle's versions, is plugged in elsewhere.
    BoxSim plugged_twin;
    QVERIFY2(plugged_twin.start({"--device", "--link", twin, "--serial", serial, "--rx-ver", "1.0.0.4"}),
             qPrintable(plugged_twin.output()));
    // Listed at once, marked, and left to the technician.
    QTRY_VERIFY_WITH_TIMEOUT(listed().contains(twin), reply_wait_msec);
    QJsonObject held = listed().value(twin);
    QCOMPARE(held.value("held").toBool(), true);
    QCOMPARE(held.value("state").toString(), QStringLiteral("waiting"));
    QVERIFY(!held.value("note").toString().isEmpty());
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "case" && line.value("port") == twin && line.value("held") == true;
    }, reply_wait_msec));

    // The burned case back on its own port: the same plug-in, not burned again.
    QVERIFY(burned.wait_for_event(QStringLiteral("0 reboot "), 1, burn_wait_msec));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(test_files::read(log)).contains("from its restart after the burn"),
                             burn_wait_msec);
    // Its verification is that of the case on its own port: old versions.
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "result" && line.value("port") == link
            && line.value("code").toInt() == -12;
    }, burn_wait_msec));
    const QList<QJsonObject> results = station.events("result", {link});
    if (results.first().value("code").toInt() == 0) {
        // The burn took the twin's answer first; the correction says so.
        QCOMPARE(results.last().value("corrected").toBool(), true);
        QVERIFY(QString::fromUtf8(test_files::read(log)).contains("is taken again from the case back on its own port"));
    }
    QVERIFY(station.events("result", {twin}).isEmpty());
    // Its case event says it is back.
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "case" && line.value("port") == link
            && line.value("back_after_burn") == true && line.value("duplicate_serial") == true;
    }, reply_wait_msec));
    QCOMPARE(burned.count_events(QStringLiteral("0 announce ")), 1);
    QCOMPARE(plugged_twin.count_events(QStringLiteral("0 announce ")), 0);

    // Both listed and marked; the counters and the metrics agree.
    const QHash<QString, QJsonObject> cases = listed();
    QCOMPARE(cases.size(), 2);
    for (const QJsonObject &c : cases)
        QVERIFY(c.value("duplicate_serial").toBool());
    QCOMPARE(cases.value(link).value("back_after_burn").toBool(), true);
    QCOMPARE(cases.value(link).value("code").toInt(), -12);
    QCOMPARE(cases.value(link).value("reason").toString(), QStringLiteral("versions_unchanged"));
    QCOMPARE(cases.value(twin).value("held").toBool(), true);
    const QJsonObject counters = get("/api/v1/station").json().value("counters").toObject();
    QCOMPARE(counters.value("ok").toInt(), 0);
    QCOMPARE(counters.value("failed").toInt(), 1);
    const QByteArray metrics = get("/metrics").body;
    QVERIFY2(metrics.contains("upgrader_cases_attached 2\n"), metrics.constData());
    QVERIFY2(metrics.contains("upgrader_burns_total{outcome=\"failed\"} 1\n"), metrics.constData());

    // The history row says the same, and is still one row.
    const auto history_of_link = [&get, &serial, &link]() {
        QList<QJsonObject> found;
        for (const QJsonValue &row : get("/api/v1/history?serial=" + serial).json().value("rows").toArray())
            if (row.toObject().value("port").toString() == link)
                found << row.toObject();
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(history_of_link().size() == 1
                                 && history_of_link().first().value("result").toInt() == -12,
                             reply_wait_msec);
    QCOMPARE(history_of_link().first().value("message").toString(), QStringLiteral("升级后版本未更新"));
    QCOMPARE(history_of_link().first().value("detail").toString(),
             results.last().value("detail").toString());

    // The technician burns the twin by hand.
    const int shared = port;
    port = at_port;
    const Answer asked = request("POST", "/api/v1/burns", "{\"ports\": [\"" + twin.toUtf8() + "\"]}");
    port = shared;
    QVERIFY2(asked.status == 202, asked.body.constData());
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "result" && line.value("port") == twin;
    }, burn_wait_msec));
    QCOMPARE(plugged_twin.count_events(QStringLiteral("0 announce ")), 1);
    QCOMPARE(listed().value(twin).value("held").toBool(), false);

    QVERIFY(station.send_signal(SIGTERM));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(burned.violations(), 0);
    QCOMPARE(plugged_twin.violations(), 0);
}

void TestStationApi::sigterm_cancels_running_burns()
{
    const QString slow = ports.at(0);
    QCOMPARE(request("POST", "/api/v1/burns", "{\"ports\": [\"" + slow.toUtf8() + "\"]}").status, 202);
    const int before = events_seen.size();
    QVERIFY(wait_for_event([&](const QJsonObject &e) {
        return e.value("event") == "progress" && e.value("port") == slow;
    }, before));
    QVERIFY(cli->send_signal(SIGTERM));
    QVERIFY(cli->wait(burn_wait_msec));
    QCOMPARE(cli->exit_code(), 130);
    QCOMPARE(cli->events("result").last().value("code").toInt(), -11);
    QCOMPARE(cli->events("result").last().value("port").toString(), slow);
    cli.reset();
}

QTEST_MAIN(TestStationApi)
#include "tst_station_api.moc"
