// The headless station and its HTTP API, through a real HTTP client against
// the real command line and box-sim cases; the status page in a real browser.
#include "boxsim.h"
#include "clirun.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {
// Runs the real station program as a child process and judges it from outside: by its HTTP
// answers, its event stream, the JSON lines it prints, its log and what the simulated cases
// received. initTestCase starts one station with two cases and opens a long-lived event stream
// whose events pile up in events_seen while the event loop runs. The tests then share that station
// in the order they are declared, and sigterm_cancels_running_burns ends it. Tests that need other
// options start a further station and address it by its own port.
const QByteArray token = "s3cret-token-for-the-line";
// Generous bounds for things that must happen; never timing checks.
constexpr int reply_wait_msec = 30000;
constexpr int burn_wait_msec = 60000;

// Connections that send their request head a byte a second and never end
// it, as an unfriendly client on the line's network would; from several
// loopback addresses, each under the server's cap per address.
class Tricklers : public QObject
{
public:
    Tricklers(int port, int count, int per_address)
    {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + i / per_address)));
            socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            sockets.push_back(std::move(socket));
        }
        // One counter serves every socket, so in each tick the connected ones get the same byte.
        // The timer fires only while this thread's event loop runs, which the QTRY macros take
        // care of in the tests.
        connect(&clock, &QTimer::timeout, this, [this]() {
            for (const auto &socket : sockets)
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(QByteArray(1, head.at(sent % head.size())));
            ++sent;
        });
        clock.start(1000);
    }
    // A socket learns that the server closed it while the event loop runs, so this count is meant
    // to be polled from a QTRY macro rather than read once.
    int connected() const
    {
        return int(std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    // Holds no blank line, and wrapping from the last byte to the first makes none either. However
    // long it is sent, the server never sees a finished request head.
    const QByteArray head = "GET /api/v1/station HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaa";
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QTimer clock;
    int sent = 0;
};

// A request on a socket of its own, answered or not; the raw answer.
QByteArray raw_request(int port, const QByteArray &request, int timeout_msec)
{
    // Writes the request exactly as given, which a header test needs, and reads until the server
    // closes or the time is up. A request without "Connection: close" may therefore cost the whole
    // time-out. No connection gives an empty answer.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(timeout_msec))
        return QByteArray();
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_msec && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    // Bytes that came together with the server's close are still in the buffer when the loop ends,
    // so they are fetched here.
    return answer + socket.readAll();
}

// Accepted by the station of bundle_switch_scopes_health_and_failures, which names it in its
// settings. It may read there, while a request that would change something gets 403 instead of the
// 401 of a missing token.
const QByteArray read_token = "read-only-for-the-scraper";

struct Answer
{
    int status = 0;
    QByteArray body;
    // A body that is not a JSON object gives an empty object. Lookups in it yield defaults, so a
    // test fails on its comparison and needs no parse check first.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Takes the whole events out of an event stream's pending text: their
// objects, and their ids (empty for an event without one).
void take_events(QByteArray &pending, QList<QJsonObject> *events, QList<QByteArray> *ids)
{
    int end;
    // An event ends at a blank line. Text after the last one stays in pending for the next read:
    // from "id: r-1\ndata: {}\n\nid: r-" one event is taken and "id: r-" is left to be completed.
    while ((end = pending.indexOf("\n\n")) >= 0) {
        const QByteArray block = pending.left(end);
        pending.remove(0, end + 2);
        QByteArray id, data;
        for (const QByteArray &line : block.split('\n')) {
            if (line.startsWith("id: "))
                id = line.mid(4);
            else if (line.startsWith("data: "))
                data = line.mid(6);
        }
        // A block without a data line is no event and is dropped. Both lists grow together below
        // this point, so an index into one fits the other.
        if (data.isNull())
            continue;
        *events << QJsonDocument::fromJson(data).object();
        *ids << id;
    }
}

// The SHA-256 of bytes, as hex.
QString sha256_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// "station" and "ts" as every event carries them; why not, else empty.
QString who_and_when_problem(const QJsonObject &event, const QString &station)
{
    // Demands three decimals and a closing Z. A time ending in "09.123Z" passes, while "09Z" or
    // "09.123+00:00" is reported as a problem.
    static const QRegularExpression iso_ms(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    if (event.value("station").toString() != station)
        return QStringLiteral("no station %1 in %2").arg(station, QJsonDocument(event).toJson());
    if (!iso_ms.match(event.value("ts").toString()).hasMatch())
        return QStringLiteral("no ISO 8601 UTC ts with ms in %1").arg(QString::fromUtf8(QJsonDocument(event).toJson()));
    return QString();
}
} // namespace

// The order of the slots is part of the tests, as Qt Test runs them as declared. unauthorized
// needs a station without results, and lists_the_cases needs cases still waiting and a package not
// yet built. burns_cancels_and_streams_events then leaves one cancelled and two successful burns,
// which the history, summary and metrics tests count exactly. A test that burns on the shared
// station must not be put in between without changing those numbers.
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
    void every_event_says_who_and_when();
    void the_bundle_and_its_package();
    void reconnect_resumes_the_events();
    void history_and_summary();
    void metrics();
    void slow_client_is_cut_and_holds_up_nobody();
    void trickling_clients_hold_up_nobody();
    void connections_capped_per_address();
    void one_station_per_address();
    void scheme_is_case_insensitive_data();
    void scheme_is_case_insensitive();
    void form_typed_body_within_the_limit();
    void token_read_verbatim();
    void token_with_a_blank_is_refused_data();
    void token_with_a_blank_is_refused();
    void looking_for_cases_refuses_burns();
    void burn_with_the_bundle_read_only();
    void status_page_in_a_browser();
    void status_page_in_english();
    void automatic_mode_burns_what_is_plugged_in();
    void twin_plugged_in_during_a_restart();
    void bundle_switch_scopes_health_and_failures();
    void sigterm_cancels_running_burns();

private:
    // A null bearer sends no Authorization header at all. Leaving the argument out sends the full
    // token.
    Answer request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                   const QByteArray &bearer = token);
    // The status page as headless Chromium shows it, or why it could not.
    QString dump_page(int at_port, const QByteArray &page_token = token);
    // Events of a new stream that says it saw last_id last, until count came
    // (or the bound passed); their ids in ids.
    QList<QJsonObject> stream_from(const QByteArray &last_id, int count, QList<QByteArray> *ids);
    // Reads port at the time of the call. Tests with a further station set port to that station's
    // for one request and then put it back.
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    // Reads the event stream until condition holds for one of its events
    // from the first'th on.
    bool wait_for_event(const std::function<bool(const QJsonObject &)> &condition,
                        int first = 0, int timeout_msec = burn_wait_msec);

    // Declared first and so destroyed last, after the station and the simulator that were given
    // paths or ports by the tests using this folder.
    QTemporaryDir work;
    BoxSim sim;
    std::unique_ptr<CliRun> cli;
    QString settings;
    QString config;
    QString token_file;
    // The port the shared station reported in its "listening" event, since it is started with port
    // 0 and the system picks a free one.
    int port = 0;
    QStringList ports;
    QStringList serials;
    QNetworkAccessManager network;
    QNetworkReply *events = nullptr;
    QByteArray events_pending;
    // Filled by the readyRead handler of the shared stream and never cleared, so it holds the
    // events of earlier tests too. event_ids runs parallel to it, index by index.
    QList<QJsonObject> events_seen;
    QList<QByteArray> event_ids;
};

// Opens a second stream beside the shared one. It may return more than count events, when several
// arrive in one read, or fewer, when the time passes or the server ends the reply, so callers
// compare the size.
QList<QJsonObject> TestStationApi::stream_from(const QByteArray &last_id, int count,
                                               QList<QByteArray> *ids)
{
    QNetworkRequest req{QUrl(url("/api/v1/events"))};
    req.setRawHeader("Authorization", "Bearer " + token);
    req.setRawHeader("Last-Event-ID", last_id);
    QNetworkReply *reply = network.get(req);
    QByteArray pending;
    QList<QJsonObject> got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < reply_wait_msec && !reply->isFinished()) {
        QTest::qWait(20);
        pending += reply->readAll();
        take_events(pending, &got, ids);
    }
    // The stream stays open for further events, so the reader has to end it itself.
    reply->abort();
    reply->deleteLater();
    return got;
}

// Sends one request and waits for its answer in a local event loop. The shared event stream is
// served by the same loop, so events_seen may grow during a call.
Answer TestStationApi::request(const QByteArray &method, const QString &path,
                               const QByteArray &body, const QByteArray &bearer)
{
    QNetworkRequest req{QUrl(url(path))};
    // Null and empty differ here: a null token leaves the header out, whereas an empty one would
    // still send "Bearer " with nothing after it.
    if (!bearer.isNull())
        req.setRawHeader("Authorization", "Bearer " + bearer);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A fresh connection each time: a kept-alive one may meet the server's
    // idle cut just as a slow machine reuses it.
    req.setRawHeader("Connection", "close");
    QNetworkReply *reply = network.sendCustomRequest(req, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Bounds the wait. If the reply has not finished by then the loop ends anyway, and a reply
    // without a status line gives status 0, which matches no expected code.
    QTimer::singleShot(reply_wait_msec, &loop, &QEventLoop::quit);
    // finished may already have been emitted, and a loop entered after that would sit until the
    // timer ends it.
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

// Looks through the events already seen from index first on, then at new ones as they arrive,
// testing each once. With first at 0 an event of an earlier test can satisfy the condition; to
// wait for something new, pass the size of events_seen.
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
        // Runs the event loop, without which the stream's handler would not be called and
        // events_seen could not grow.
        QTest::qWait(50);
    }
    return false;
}

void TestStationApi::initTestCase()
{
    // A few hundred connections of this process's own.
    struct rlimit files;
    // Raises the soft limit on open files to 4096, or to the hard limit where that is lower. The
    // trickling test alone holds 300 sockets, and a failure to raise it is left to show up there.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    QVERIFY(work.isValid());
    // The bundle's size sets how long a burn lasts. At about one packet per KB, 20 KB makes some
    // twenty packets, and 150 ms for each acknowledgement keeps the slow case burning for around
    // three seconds.
    config = test_bundle::write(work.filePath(QStringLiteral("bundle")), 20 * 1024);
    QVERIFY(!config.isEmpty());
    // The first case takes its time over every packet: its burn is still
    // running while the test asks again and cancels it.
    QVERIFY2(sim.start(BoxSim::cases(2, {{0, {"--ack-delay-ms", "150"}}})), qPrintable(sim.output()));
    ports = sim.device_paths();
    settings = work.filePath(QStringLiteral("upgrader.ini"));
    // Names the simulated ports as extra ports, puts the history into the temporary folder and
    // sets the station name line-1, which the later tests look for in events, rows and metrics.
    QVERIFY(test_files::write(settings, test_files::extra_ports_ini(ports)
                                            + "[history]\ndatabase=" + work.filePath("history.db").toUtf8()
                                            + "\nstation=line-1\n"));
    token_file = work.filePath(QStringLiteral("token"));
    // The file ends in a newline while the requests send the token without one, so the station has
    // to leave the line end out of the token.
    QVERIFY(test_files::write(token_file, token + "\n"));

    cli = std::make_unique<CliRun>(work.path());
    cli->start({"station", "--config", config, "--json", "--settings", settings, "--log",
                work.filePath("station.log"), "--listen", "127.0.0.1:0", "--token-file", token_file});
    QVERIFY2(cli->wait_for_line([](const QJsonObject &line) {
        return line.value("event") == "listening";
    }), qPrintable(cli->standard_error()));
    port = cli->events("listening").value(0).value("port").toInt();
    QVERIFY(port > 0);
    // The condition ignores the line it is given and counts the case events so far, so it holds as
    // soon as both cases have been told, whatever else is printed in between.
    QVERIFY2(cli->wait_for_line([this](const QJsonObject &) {
        return cli->events("case").size() >= 2;
    }), cli->standard_output() + cli->standard_error().toUtf8());
    for (const QJsonObject &line : cli->events("case")) {
        QCOMPARE(line.value("action").toString(), QStringLiteral("attached"));
        serials << line.value("serial").toString();
    }
    // The cases may be told in either order. Once sorted, serials.at(0) is the lower number in the
    // tests that follow.
    serials.sort();
    QCOMPARE(serials, (QStringList{"7K30A20201210001", "7K30A20201210002"}));

    QNetworkRequest req{QUrl(url("/api/v1/events"))};
    req.setRawHeader("Authorization", "Bearer " + token);
    events = network.get(req);
    // Text arrives in arbitrary pieces, so it is collected in events_pending and take_events
    // removes just the complete events.
    connect(events, &QNetworkReply::readyRead, this, [this]() {
        events_pending += events->readAll();
        take_events(events_pending, &events_seen, &event_ids);
    });
    // A stream does not finish, so the test waits for its status instead. Once 200 is there the
    // stream is accepted and later events reach events_seen.
    QTRY_VERIFY_WITH_TIMEOUT(events->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200,
                             reply_wait_msec);
    QVERIFY(events->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/event-stream"));
}

void TestStationApi::cleanupTestCase()
{
    if (events != nullptr)
        events->abort();
    // The last test resets cli after it has seen the station end. A station is left to stop here
    // when that test did not get so far.
    if (cli)
        cli->send_signal(SIGTERM);
}

void TestStationApi::listen_needs_a_token()
{
    // The settings have no [api] section and no --token-file is given, so nothing supplies a
    // token. The station has to exit with status 2 instead of listening without one.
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
    // Makes a self-signed certificate valid for one day, with a key that has no passphrase, so
    // that the station can load both without asking.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "1", "-subj", "/CN=127.0.0.1"});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, "openssl is missing (scripts/install-deps.sh)");
    const QString tls_settings = work.filePath(QStringLiteral("tls.ini"));
    // Token, certificate and key come from the [api] section here; the shared station gets its
    // token from a file instead.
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
    // -k accepts the self-signed certificate. -w adds the status code on a line of its own after
    // the body, so the output ends in "\n200" on success.
    curl.start(QStringLiteral("curl"), {"-sk", "-o", "-", "-w", "\n%{http_code}", "-H",
                                        "Authorization: Bearer " + QString::fromLatin1(token), address});
    QVERIFY(curl.waitForFinished(reply_wait_msec));
    const QByteArray answer = curl.readAllStandardOutput();
    QVERIFY2(answer.endsWith("\n200"), answer.constData());
    QVERIFY(answer.contains("\"cases\""));
    QVERIFY(station.send_signal(SIGINT));
    QVERIFY(station.wait(burn_wait_msec));
    // An idle station told to stop ends with 0. The one stopped in the middle of a burn in
    // sigterm_cancels_running_burns ends with 130.
    QCOMPARE(station.exit_code(), 0);

    // A key that is no key: said, and nothing listens.
    QVERIFY(test_files::write(key, "not a key\n"));
    // Uses the same settings file, whose key file now holds plain text. The message must contain
    // the key's path, so that the reader knows which of the two files to look at.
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
    // The beginning of the real token, and in the next row the token with one more character: a
    // comparison that stops at the shorter length would let one of them pass.
    QTest::newRow("wrong token") << QByteArray("GET") << "/api/v1/station" << QByteArray("s3cret");
    QTest::newRow("longer token") << QByteArray("GET") << "/metrics" << token + "x";
    QTest::newRow("burn without token") << QByteArray("POST") << "/api/v1/burns" << QByteArray();
    // Answered with 401 and not 404, so without a token one cannot tell which paths exist.
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/v1/nothing" << QByteArray();
}

void TestStationApi::unauthorized()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, bearer);
    // The body asks for a burn of all cases in each row. If the POST row got through, a result
    // could follow, which the check for result events looks for.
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
    // Compares just the end of the path, as the folder in front of it is temporary.
    QVERIFY(station.value("config").toString().endsWith("7K30A_upg.ini"));
    QVERIFY(!station.value("version").toString().isEmpty());
    // Which firmware it burns, keyed as list's units.
    const QJsonObject bundle = station.value("bundle").toObject();
    QCOMPARE(bundle.value("config").toString(), station.value("config").toString());
    const QJsonObject units = bundle.value("units").toObject();
    QCOMPARE(units.value("tx1").toString(), QStringLiteral("v1.0.0.2"));
    QCOMPARE(units.value("tx2").toString(), QStringLiteral("v1.0.0.2"));
    QCOMPARE(units.value("rx").toString(), QStringLiteral("v1.0.0.4"));
    QCOMPARE(units.value("box").toString(), QStringLiteral("v1.0.0.2"));
    // The key must be present with the value null: a missing key reads as undefined, for which
    // isNull() is false. The package has no hash before a first burn builds it, and
    // the_bundle_and_its_package checks the hash afterwards.
    QVERIFY(bundle.value("package_sha256").isNull());
    QVERIFY(QDateTime::fromString(bundle.value("loaded").toString(), Qt::ISODateWithMs).isValid());
    QCOMPARE(station.value("counters").toObject().value("ok").toInt(), 0);
    const QJsonArray cases = station.value("cases").toArray();
    QCOMPARE(cases.size(), 2);
    QStringList listed;
    for (const QJsonValue &c : cases) {
        listed << c.toObject().value("serial").toString();
        QCOMPARE(c.toObject().value("state").toString(), QStringLiteral("waiting"));
        QVERIFY(ports.contains(c.toObject().value("port").toString()));
        QCOMPARE(c.toObject().value("units").toObject().value("rx").toString(), QStringLiteral("v1.0.0.2"));
        // The versions of a case are told under "units", as those of the bundle are, and must not
        // appear under a second name.
        QVERIFY(!c.toObject().contains("versions"));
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
    // "all" has to be true to mean anything; false names no case and is refused like an empty
    // object.
    QTest::newRow("all false") << "/api/v1/burns" << QByteArray("{\"all\": false}") << 400;
    QTest::newRow("cancel not JSON") << "/api/v1/cancel" << QByteArray("[") << 400;
    // Well formed but naming a port that is no case of this station, hence 404 where the malformed
    // bodies get 400.
    QTest::newRow("not a case") << "/api/v1/burns" << QByteArray("{\"ports\": [\"/dev/ttyNONE\"]}") << 404;
    // 65 KiB of filler inside valid JSON, so the size is what the station refuses here and not the
    // syntax.
    QTest::newRow("over 64 KiB") << "/api/v1/burns"
                                 << "{\"ports\": [\"" + QByteArray(65 * 1024, 'a') + "\"]}" << 413;
}

void TestStationApi::bad_requests()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QCOMPARE(request("POST", path, body).status, status);
    // A refused request must leave nothing running behind it.
    QCOMPARE(request("GET", "/api/v1/station").json().value("busy").toBool(), false);
}

void TestStationApi::burns_cancels_and_streams_events()
{
    // The first port belongs to the simulator that delays its acknowledgements, which leaves time
    // for a second request and a cancel while the burn runs.
    const QString slow = ports.at(0);
    Answer answer = request("POST", "/api/v1/burns", "{\"ports\": [\"" + slow.toUtf8() + "\"]}");
    QCOMPARE(answer.status, 202);
    QCOMPARE(answer.json().value("accepted").toArray(), QJsonArray{slow});
    // It answers once the burn runs: asked again, the port is busy.
    QCOMPARE(request("POST", "/api/v1/burns", "{\"ports\": [\"" + slow.toUtf8() + "\"]}").status, 409);
    // Progress shows that packets are going out, so the cancel below meets a burn in the middle of
    // its transfer and not one about to start.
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
    // The code of a cancelled burn, which the shutdown test expects as well.
    QCOMPARE(cancelled.value("code").toInt(), -11);

    answer = request("POST", "/api/v1/burns", "{\"all\": true}");
    QCOMPARE(answer.status, 202);
    QCOMPARE(answer.json().value("accepted").toArray().size(), 2);
    // Counts over the whole list each time an event is looked at and ignores the event itself. The
    // cancelled result has code -11 and is not counted, so the condition holds at the second
    // success.
    QVERIFY(wait_for_event([&](const QJsonObject &) {
        int ok = 0;
        for (const QJsonObject &e : qAsConst(events_seen))
            ok += e.value("event") == "result" && e.value("code").toInt() == 0;
        return ok == 2;
    }));
    // The stream and the command line tell the same objects.
    const QList<QJsonObject> printed = cli->events("result");
    // One cancelled burn and two successful ones.
    QCOMPARE(printed.size(), 3);
    QList<QJsonObject> streamed;
    for (const QJsonObject &e : qAsConst(events_seen))
        if (e.value("event") == "result")
            streamed << e;
    // Compares whole objects in order, so the times and field values must agree too, not just the
    // number of results.
    QCOMPARE(streamed, printed);
    for (const char *key : {"port", "model", "serial", "mode", "package", "code", "message", "detail", "seconds"})
        QVERIFY2(printed.last().contains(QLatin1String(key)), key);

    const QJsonObject station = request("GET", "/api/v1/station").json();
    // The counters count burns, whereas a case shows its latest state. The slow case was cancelled
    // and then burned, so it adds to both counters but is listed as succeeded.
    QCOMPARE(station.value("counters").toObject().value("ok").toInt(), 2);
    QCOMPARE(station.value("counters").toObject().value("cancelled").toInt(), 1);
    for (const QJsonValue &c : station.value("cases").toArray()) {
        QCOMPARE(c.toObject().value("state").toString(), QStringLiteral("succeeded"));
        QCOMPARE(c.toObject().value("percent").toInt(), 100);
        QCOMPARE(c.toObject().value("code").toInt(), 0);
    }
}

void TestStationApi::every_event_says_who_and_when()
{
    QStringList bad;
    // Lines that are not JSON are gathered in bad. With --json the station must print nothing else
    // on its standard output.
    const QList<QJsonObject> printed = cli->json_lines(&bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    QVERIFY(printed.size() > 5);
    for (const QJsonObject &line : printed) {
        const QString problem = who_and_when_problem(line, QStringLiteral("line-1"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QVERIFY(events_seen.size() > 5);
    // reconnect_resumes_the_events uses event_ids as an index into events_seen, which works only
    // if the two have the same length.
    QCOMPARE(event_ids.size(), events_seen.size());
    QString run;
    // An id has the form run-number. The numbers must rise from one event to the next, and the
    // start at 0 means the first must be at least 1; gaps between them are accepted.
    qulonglong last = 0;
    for (int i = 0; i < events_seen.size(); ++i) {
        const QString problem = who_and_when_problem(events_seen.at(i), QStringLiteral("line-1"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // One run, ids counting up.
        const QList<QByteArray> parts = event_ids.at(i).split('-');
        QCOMPARE(parts.size(), 2);
        if (i == 0)
            run = QString::fromLatin1(parts.at(0));
        QCOMPARE(QString::fromLatin1(parts.at(0)), run);
        bool number = false;
        const qulonglong id = parts.at(1).toULongLong(&number);
        QVERIFY(number);
        QVERIFY2(id > last, event_ids.at(i).constData());
        last = id;
    }
}

void TestStationApi::the_bundle_and_its_package()
{
    const QJsonObject result = cli->events("result").last();
    QCOMPARE(result.value("code").toInt(), 0);
    // The position in ports is also the simulator's device number, which received_file needs to
    // pick the copy that this case got.
    const int device = ports.indexOf(result.value("port").toString());
    QVERIFY(device >= 0);
    const QByteArray received = sim.received_file(result.value("package").toString(), device);
    QVERIFY(!received.isEmpty());
    const QJsonObject bundle = request("GET", "/api/v1/station").json().value("bundle").toObject();
    // Hashes the bytes the case received, so the station's answer is held against what went over
    // the line and not against a file on disk.
    QCOMPARE(bundle.value("package_sha256").toString(), sha256_hex(received));
}

void TestStationApi::reconnect_resumes_the_events()
{
    QVERIFY(events_seen.size() > 5);
    // Back after the third event: the rest, as they came, with their ids.
    const int seen = 2;
    // seen is an index, so events 0 to 2 are known. With ten events, 10 - 2 - 1 = 7 are missed,
    // those at indexes 3 to 9.
    const int missed = events_seen.size() - seen - 1;
    QList<QByteArray> ids;
    const QList<QJsonObject> replayed = stream_from(event_ids.at(seen), missed, &ids);
    QCOMPARE(replayed.size(), missed);
    QCOMPARE(replayed, events_seen.mid(seen + 1));
    QCOMPARE(ids, event_ids.mid(seen + 1));

    // Of another run, or one this run never gave: reset, then what comes.
    const QByteArray run = event_ids.last().split('-').at(0);
    // Three ids the station cannot resume from: one of another run, a number far beyond the last
    // one given, and a number part that is no number. Each must lead to a reset event, which tells
    // the client that it cannot rely on what it has.
    for (const QByteArray &stale : {QByteArray("0xotherrun-3"), run + "-99999999", run + "-x"}) {
        ids.clear();
        const QList<QJsonObject> got = stream_from(stale, 1, &ids);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.at(0).value("event").toString(), QStringLiteral("reset"));
        const QString problem = who_and_when_problem(got.at(0), QStringLiteral("line-1"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

void TestStationApi::history_and_summary()
{
    // The rows reach the database behind the burns.
    QJsonArray rows;
    // Repeats the request until a row is there. The assignment inside the condition keeps the last
    // answer in rows for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT(
        (rows = request("GET", "/api/v1/history?serial=" + serials.at(0)).json().value("rows").toArray())
                .size() >= 1,
        reply_wait_msec);
    for (const QJsonValue &row : rows) {
        QCOMPARE(row.toObject().value("serial").toString(), serials.at(0));
        QCOMPARE(row.toObject().value("station").toString(), QStringLiteral("line-1"));
    }
    // Both successful burns, again polled, since the rows are written after the results are told.
    QTRY_COMPARE_WITH_TIMEOUT(request("GET", "/api/v1/history?result=ok&limit=10").json().value("rows").toArray().size(),
                              2, reply_wait_msec);
    QCOMPARE(request("GET", "/api/v1/history?limit=1").json().value("rows").toArray().size(), 1);
    QCOMPARE(request("GET", "/api/v1/history?since=yesterday").status, 400);
    // The outcome keys are the command line's, cancels included.
    QCOMPARE(request("GET", "/api/v1/history?result=cancelled").status, 200);
    QCOMPARE(request("GET", "/api/v1/history?result=bogus").status, 400);
    QCOMPARE(request("GET", "/api/v1/history?limit=0").status, 400);
    // Decodes to a quote followed by OR 1=1--. Taken as a plain serial number it matches no row;
    // taken as part of the SQL text it would change the query and could return them all.
    QCOMPARE(request("GET", "/api/v1/history?serial=%27%20OR%201%3D1--").json().value("rows").toArray().size(), 0);

    // The cancelled burn counts as a burn here, while the successes below leave it out.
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
    // The keys must be there in successful rows too, so a client can read them without asking
    // first.
    for (const QJsonValue &row : request("GET", "/api/v1/history").json().value("rows").toArray())
        QVERIFY(row.toObject().contains("reason") && row.toObject().contains("reason_text"));
}

void TestStationApi::metrics()
{
    const Answer answer = request("GET", "/metrics");
    QCOMPARE(answer.status, 200);
    const QByteArray text = answer.body;
    // Each text is looked for with its line end, so that a value of 2 is not found in 20. Outcomes
    // that have not happened are expected with the value 0, which lets a scraper see the series
    // before its first event.
    for (const QByteArray &line :
         {QByteArray("upgrader_burns_total{outcome=\"ok\"} 2"),
          QByteArray("upgrader_burns_total{outcome=\"cancelled\"} 1"),
          QByteArray("upgrader_burns_total{outcome=\"failed\",reason=\"ack_timeout\"} 0"),
          QByteArray("upgrader_auto_mode 0"),
          QByteArray("upgrader_burns_total{outcome=\"current\"} 0"),
          QByteArray("upgrader_burn_duration_seconds_bucket{le=\"+Inf\"} 3"),
          QByteArray("upgrader_burn_duration_seconds_count 3"),
          QByteArray("upgrader_cases_attached 2"), QByteArray("upgrader_burns_running 0"),
          QByteArray("# TYPE upgrader_burn_duration_seconds histogram")})
        QVERIFY2(text.contains(line + "\n"), line.constData());
    // These values depend on the moment, so just the presence of the names is checked.
    QVERIFY(text.contains("upgrader_history_pending_rows "));
    QVERIFY(text.contains("upgrader_last_burn_timestamp_seconds "));
    // A failure is counted under its reason only.
    QVERIFY(!text.contains("upgrader_burns_total{outcome=\"failed\"}"));
    const QJsonObject station = request("GET", "/api/v1/station").json();
    // Built from the station's own answer, so the version and the path of the bundle need not be
    // known here. It also ties the two interfaces together: they must tell the same bundle and
    // version.
    const QByteArray info = "upgrader_info{station=\"line-1\",version=\""
        + station.value("version").toString().toUtf8() + "\",bundle=\""
        + station.value("config").toString().toUtf8() + "\"} 1\n";
    QVERIFY2(text.contains(info), info.constData());
}

void TestStationApi::slow_client_is_cut_and_holds_up_nobody()
{
    // As many half-sent requests as the server must hold open at once.
    constexpr int slow_clients = 64;
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < slow_clients; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        // From an address of their own: the server's cap per address is as many.
        slow.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        slow.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(slow.back()->waitForConnected(reply_wait_msec));
        // Stops in the middle of a header name and sends nothing further, so the request can
        // neither be answered nor refused for its content.
        slow.back()->write("GET /api/v1/station HTTP/1.1\r\nHost: x\r\nAuthor");
        QVERIFY(slow.back()->waitForBytesWritten(reply_wait_msec));
    }
    // Others are answered meanwhile.
    QCOMPARE(request("GET", "/api/v1/station").status, 200);
    // The server cuts them after its read time-out, far inside this bound.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(slow.begin(), slow.end(), [](const auto &socket) {
                                 // Polled by the macro, whose event loop lets the sockets notice
                                 // that the server closed them.
                                 return socket->state() == QAbstractSocket::UnconnectedState;
                             }),
                             reply_wait_msec);
    // Cut, not served: the request never came whole.
    for (const auto &socket : slow)
        QVERIFY(!socket->readAll().contains(" 200 "));
}

void TestStationApi::trickling_clients_hold_up_nobody()
{
    // More than the old server's threads, each renewing no deadline.
    Tricklers slow(port, 300, 50);
    // All must be connected at the same moment before the normal request is made; otherwise its
    // answer would prove nothing about being held up.
    QTRY_COMPARE_WITH_TIMEOUT(slow.connected(), 300, reply_wait_msec);
    QCOMPARE(request("GET", "/api/v1/station").status, 200);
    // Their heads' total deadline cuts them, trickling or not.
    QTRY_COMPARE_WITH_TIMEOUT(slow.connected(), 0, reply_wait_msec);
}

void TestStationApi::connections_capped_per_address()
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 70; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->bind(QHostAddress(QStringLiteral("127.0.2.1")));
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        // Succeeds for the connections beyond the cap as well: the system completes the handshake
        // before the server looks at the connection and closes it.
        QVERIFY(sockets.back()->waitForConnected(reply_wait_msec));
    }
    // The ones past the cap are closed at once, the others stay open.
    QTRY_COMPARE_WITH_TIMEOUT(std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
                                  // Out of 70 connections 64 stay and 6 are closed. The exact
                                  // number also fails when the server closes too many of them.
                                  return socket->state() == QAbstractSocket::UnconnectedState;
                              }),
                              std::ptrdiff_t(70 - 64), reply_wait_msec);
    QTRY_VERIFY_WITH_TIMEOUT(test_files::read(work.filePath("station.log")).contains("api refuses a connection from"),
                             reply_wait_msec);
    // The log must name the refused address, so that one can find the client that opens too many
    // connections.
    QVERIFY(test_files::read(work.filePath("station.log")).contains("127.0.2.1"));
    // Other addresses are served meanwhile.
    QCOMPARE(request("GET", "/api/v1/station").status, 200);
}

void TestStationApi::one_station_per_address()
{
    CliRun second(work.path());
    // Uses the port the shared station holds. The language is fixed to English because the message
    // is compared as text below.
    QCOMPARE(second.run({"station", "--config", config, "--settings", settings, "--lang", "en",
                         "--log", work.filePath("second.log"), "--listen",
                         QStringLiteral("127.0.0.1:%1").arg(port), "--token-file", token_file}),
             2);
    QVERIFY2(second.standard_error().contains(QStringLiteral("127.0.0.1:%1").arg(port)),
             qPrintable(second.standard_error()));
    QVERIFY2(second.standard_error().contains("address in use"), qPrintable(second.standard_error()));
    // The first one is still the one that answers.
    QCOMPARE(request("GET", "/api/v1/station").json().value("station").toString(), QStringLiteral("line-1"));
}

void TestStationApi::scheme_is_case_insensitive_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    // The scheme's name may be written in any case and followed by more than one blank. The token
    // itself must match in full, as the last row shows with just its first six characters.
    QTest::newRow("Bearer") << "Bearer " + token << 200;
    QTest::newRow("bearer") << "bearer " + token << 200;
    QTest::newRow("BEARER, two blanks") << "BEARER  " + token << 200;
    QTest::newRow("Basic") << "Basic " + token << 401;
    QTest::newRow("no blank") << "Bearer" + token << 401;
    QTest::newRow("part of the token") << "Bearer " + token.left(6) << 401;
}

void TestStationApi::scheme_is_case_insensitive()
{
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    // Goes through a raw socket so that the header reaches the server letter by letter as the row
    // has it. "Connection: close" lets raw_request return as soon as the answer is complete.
    const QByteArray answer = raw_request(port, "GET /api/v1/station HTTP/1.1\r\nHost: x\r\nAuthorization: "
                                                    + authorization + "\r\nConnection: close\r\n\r\n",
                                          reply_wait_msec);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.constData());
}

void TestStationApi::form_typed_body_within_the_limit()
{
    // curl -d sends application/x-www-form-urlencoded: one limit for every type.
    const QByteArray body = "{\"ports\": [\"/dev/" + QByteArray(20 * 1024, 'x') + "\"]}";
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-s", "-o", "-", "-w", "\n%{http_code}", "-H",
                                        "Authorization: Bearer " + QString::fromLatin1(token), "-d",
                                        QString::fromLatin1(body), url("/api/v1/cancel")});
    QVERIFY(curl.waitForFinished(reply_wait_msec));
    const QByteArray answer = curl.readAllStandardOutput();
    // Cancelling a port that is no case is accepted and reports 0 cancelled, where asking to burn
    // such a port gives 404.
    QVERIFY2(answer.endsWith("\n202"), answer.right(200).constData());
    QVERIFY(answer.contains("\"cancelled\":0"));
}

void TestStationApi::token_read_verbatim()
{
    // Every character QSettings would take as syntax.
    const QByteArray odd = "abc;def,g#h=i\"j\"'k'\\l";
    const QString odd_settings = work.filePath(QStringLiteral("odd.ini"));
    // The address from the settings too, as the service's unit has it.
    QVERIFY(test_files::write(odd_settings, test_files::extra_ports_ini({}) + "[api]\ntoken = " + odd
                                                + "  \nlisten=127.0.0.1:0\n[history]\ndatabase="
                                                + work.filePath("odd.db").toUtf8() + "\n"));
    CliRun station(work.path());
    station.start({"station", "--config", config, "--json", "--settings", odd_settings, "--log",
                   work.filePath("odd.log")});
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) { return line.value("event") == "listening"; }),
             qPrintable(station.standard_error()));
    const int odd_port = station.events("listening").value(0).value("port").toInt();
    // Takes the three digits after "HTTP/1.1 ", which is nine characters long. An empty answer
    // gives 0.
    auto status_with = [&](const QByteArray &given) {
        const QByteArray answer = raw_request(odd_port, "GET /api/v1/station HTTP/1.1\r\nHost: x\r\n"
                                                        "Authorization: Bearer " + given
                                                            + "\r\nConnection: close\r\n\r\n",
                                              reply_wait_msec);
        return answer.mid(9, 3).toInt();
    };
    QCOMPARE(status_with(odd), 200);
    // What would be left if the value were cut at the semicolon, and in the next line if it were
    // cut at the first quote. Neither may be accepted as the token.
    QCOMPARE(status_with("abc"), 401);
    QCOMPARE(status_with("abc;def,g#h=i"), 401);
    QVERIFY(station.send_signal(SIGTERM));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(station.exit_code(), 0);
}

void TestStationApi::token_with_a_blank_is_refused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("character");
    // The message names the character by its code point, since a blank or a tab quoted as it is
    // could hardly be seen.
    QTest::newRow("blank inside") << QByteArray("token=abc def") << "U+0020";
    QTest::newRow("tab inside") << QByteArray("token=abc\tdef") << "U+0009";
    // The newline makes two settings lines of it: a good token and a faulty read token, so the
    // second one is checked as well.
    QTest::newRow("read token, blank inside") << QByteArray("token=abc\nread_token=r o") << "U+0020";
}

void TestStationApi::token_with_a_blank_is_refused()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, character);
    const QString bad_settings = work.filePath(QStringLiteral("bad-token.ini"));
    QVERIFY(test_files::write(bad_settings, test_files::extra_ports_ini({}) + "[api]\n" + line + "\n"));
    CliRun station(work.path());
    QCOMPARE(station.run({"station", "--config", config, "--settings", bad_settings, "--log",
                          work.filePath("bad-token.log"), "--listen", "127.0.0.1:0"}),
             2);
    QVERIFY2(station.standard_error().contains(character), qPrintable(station.standard_error()));
}

void TestStationApi::looking_for_cases_refuses_burns()
{
    // A case that never answers keeps the first look going for a while.
    BoxSim mute;
    // The station must wait out its query to this case, which leaves time to ask for a burn before
    // the look is over.
    QVERIFY2(mute.start({"--device", "--silent"}), qPrintable(mute.output()));
    const QString mute_settings = work.filePath(QStringLiteral("mute.ini"));
    QVERIFY(test_files::write(mute_settings, test_files::extra_ports_ini(mute.device_paths())
                                                 + "[history]\ndatabase=" + work.filePath("mute.db").toUtf8()
                                                 + "\n"));
    const QString log = work.filePath(QStringLiteral("mute.log"));
    CliRun station(work.path());
    station.start({"station", "--config", config, "--json", "--settings", mute_settings, "--log", log,
                   "--listen", "127.0.0.1:0", "--token-file", token_file});
    // The station listens before its first look is finished. This order is what makes the refusal
    // below reachable.
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) { return line.value("event") == "listening"; }),
             qPrintable(station.standard_error()));
    const int mute_port = station.events("listening").value(0).value("port").toInt();
    // The body {"all": true} is 13 bytes long, as Content-Length says. Changing one means changing
    // the other, or the server waits for bytes that never come.
    const QByteArray answer = raw_request(mute_port, "POST /api/v1/burns HTTP/1.1\r\nHost: x\r\n"
                                                     "Authorization: Bearer " + token
                                                         + "\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
                                                           "{\"all\": true}",
                                          reply_wait_msec);
    // The look is still going when the answer is given: the log says when it ends.
    QVERIFY2(answer.startsWith("HTTP/1.1 409 "), answer.constData());
    QVERIFY(answer.contains("looking for cases"));
    QVERIFY(station.send_signal(SIGTERM));
    QVERIFY(station.wait(burn_wait_msec));
}

void TestStationApi::burn_with_the_bundle_read_only()
{
    // As under the service's sandbox: the bundle folder cannot be written,
    // the package goes to the tool's own folder ($STATE_DIRECTORY).
    const QString bundle = work.filePath(QStringLiteral("ro-bundle"));
    const QString ro_config = test_bundle::write(bundle, 8 * 1024);
    QVERIFY(!ro_config.isEmpty());
    const QString state = work.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(state));
    BoxSim one;
    QVERIFY2(one.start({"--device", "--serial", "7K30A20201210021"}), qPrintable(one.output()));
    const QString ro_settings = work.filePath(QStringLiteral("ro.ini"));
    QVERIFY(test_files::write(ro_settings, test_files::extra_ports_ini(one.device_paths()) + "[history]\ndatabase="
                                               + work.filePath("ro.db").toUtf8() + "\n"));
    // One line per entry with path, size and time of last change, hidden ones included. It is
    // sorted because the iterator gives no fixed order. Two equal listings mean that no file was
    // added, removed or resized, and that no recorded time moved.
    auto listing = [&]() {
        QStringList entries;
        QDirIterator it(bundle, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            entries << it.filePath() + ' ' + QString::number(it.fileInfo().size()) + ' '
                    + it.fileInfo().lastModified().toString(Qt::ISODateWithMs);
        }
        entries.sort();
        return entries;
    };
    const QStringList before = listing();

    QProcess burn;
    burn.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is what tells the tool where its own folder is, as systemd sets it for a
    // service with a state directory.
    env.insert(QStringLiteral("STATE_DIRECTORY"), state);
    burn.setProcessEnvironment(env);
    const QStringList args{"burn", "--config", ro_config, "--all", "--settings", ro_settings, "--log",
                           work.filePath("ro.log")};
    QFile folder(bundle);
    // Remembered so that the folder can be made writable again, as the temporary folder around it
    // has to be removed at the end.
    const QFile::Permissions permissions = folder.permissions();
    // In the shell line, $0 is the bundle folder and "$@" is the program with its arguments. The
    // mount is bound onto itself first, since just a mount point can be made read-only.
    if (::geteuid() == 0) {
        // Root writes through permissions: a read-only bind mount in a
        // mount namespace of its own stops it, as the sandbox does.
        burn.start(QStringLiteral("unshare"),
                   QStringList{"--mount", "--", "sh", "-c",
                               "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                               bundle, QStringLiteral(UPGRADER_CLI_PATH)}
                       + args);
    } else {
        // Read and search permission for the owner: the bundle can be listed and opened, but no
        // file can be created in its folder.
        QVERIFY(folder.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        burn.start(QStringLiteral(UPGRADER_CLI_PATH), args);
    }
    const bool ended = burn.waitForFinished(burn_wait_msec);
    // Restored before the checks, because a failing QVERIFY leaves the function at once and would
    // skip it.
    folder.setPermissions(permissions);
    QVERIFY(ended);
    const QByteArray output = burn.readAllStandardOutput() + burn.readAllStandardError();
    QVERIFY2(burn.exitCode() == 0, output.constData());
    QCOMPARE(listing(), before);
    const QStringList packages = QDir(state).entryList({QStringLiteral("*.img")}, QDir::Files);
    // The burn built its one package here, which together with the unchanged listing shows that
    // the bundle folder was not used.
    QCOMPARE(packages.size(), 1);
    QVERIFY2(test_files::read(work.filePath("ro.log")).contains("the package is built in"),
             "the log does not say where the package went");
}

// Returns the page's DOM after its scripts have run, or a sentence saying why there is none.
// Callers search the text for what they expect, so that sentence fails the search and appears in
// the failure message.
QString TestStationApi::dump_page(int at_port, const QByteArray &page_token)
{
    QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty())
        browser = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
    if (browser.isEmpty())
        return QStringLiteral("chromium is missing (scripts/install-deps.sh)");
    // A fresh profile for each dump, so nothing stored by an earlier page, such as a token, can
    // help a later one.
    QTemporaryDir profile;
    QProcess chromium;
    // The token is in the part after '#', which a browser does not send to the server; the page's
    // script has to take it from there and put it into its requests. --dump-dom prints the
    // document once the virtual time is used up.
    chromium.start(browser, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--user-data-dir=" + profile.path(),
                             "--virtual-time-budget=5000", "--dump-dom",
                             QStringLiteral("http://127.0.0.1:%1/#token=%2")
                                 .arg(at_port)
                                 .arg(QString::fromLatin1(page_token))});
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
        // Stops as soon as both serial numbers are on the page. After three attempts the last dump
        // is judged as it is.
        if (std::all_of(serials.cbegin(), serials.cend(),
                        [&](const QString &serial) { return dom.contains(serial); }))
            break;
    }
    for (const QString &serial : qAsConst(serials))
        QVERIFY2(dom.contains(serial), qPrintable(dom.left(2000) + QStringLiteral("\nstation: ")
                                                  + cli->standard_error().right(3000)));
    // Follows from the burns of burns_cancels_and_streams_events, after which both cases had
    // succeeded.
    QVERIFY2(dom.contains(QStringLiteral("state-succeeded")), qPrintable(dom.left(2000)));
    QVERIFY(dom.contains(QStringLiteral("烧录成功")));
    QVERIFY(dom.contains(QStringLiteral("序列号")));
    // The page must not write the token into its own document, where it could be seen or copied
    // along with the rest.
    QVERIFY(!dom.contains(QString::fromLatin1(token)));
}

void TestStationApi::status_page_in_english()
{
    // A second station on the same cases and settings while the shared one is idle. It has burned
    // nothing itself, so its page must show the cases as waiting although the shared station lists
    // them as succeeded.
    CliRun english(work.path());
    english.start({"station", "--config", config, "--json", "--settings", settings, "--lang", "en",
                   "--log", work.filePath("en.log"), "--listen", "127.0.0.1:0", "--token-file",
                   token_file});
    // Reads the collected events instead of the current line, so it does not matter whether the
    // listening event or the two case events come first.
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
    // A column heading of the Chinese page: its absence shows that the page follows --lang.
    QVERIFY(!dom.contains(QStringLiteral("序列号")));
    QVERIFY(english.send_signal(SIGTERM));
    QVERIFY(english.wait(burn_wait_msec));
    QVERIFY2(english.exit_code() == 0, qPrintable(english.standard_error()));
}

void TestStationApi::automatic_mode_burns_what_is_plugged_in()
{
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("links"))));
    // The path does not exist yet. The simulator creates it 300 ms after its start, which is what
    // plugging in a case looks like to the station.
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
    // Started after the log says that the mode is on. A case present earlier would not be burned,
    // and the wait below would end without a result.
    BoxSim plugged;
    QVERIFY2(plugged.start({"--device", "--link", link, "--plug-after-ms", "300", "--serial",
                            "7K30A20201210009"}),
             qPrintable(plugged.output()));
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) {
        return line.value("event") == "result";
    }, burn_wait_msec), qPrintable(station.standard_error()));
    // The first case event has to be the attachment on this very path, as no case was there when
    // the station started.
    const QJsonObject attached = station.events("case").value(0);
    QCOMPARE(attached.value("action").toString(), QStringLiteral("attached"));
    QCOMPARE(attached.value("port").toString(), link);
    QCOMPARE(attached.value("serial").toString(), QStringLiteral("7K30A20201210009"));
    QCOMPARE(station.events("result").value(0).value("code").toInt(), 0);
    // Nobody asked for this burn, yet its progress is told like that of a requested one.
    QVERIFY(!station.events("progress", {link}).isEmpty());

    // Pulled out: the station says so.
    plugged.stop();
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "case" && line.value("action") == "detached";
    }, burn_wait_msec));
    QCOMPARE(station.events("case").last().value("port").toString(), link);

    // Idle, a hang-up reads the bundle again and the station goes on;
    // SIGTERM ends it, with status 0.
    QVERIFY(station.send_signal(SIGHUP));
    QVERIFY(station.wait_for_line([](const QJsonObject &line) {
        return line.value("event") == "config";
    }, burn_wait_msec));
    // Still -1, so the process has not ended: the hang-up signal, which ends a program by default,
    // was handled.
    QCOMPARE(station.exit_code(), -1);
    QVERIFY(station.send_signal(SIGTERM));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(station.exit_code(), 0);
    QStringList bad;
    station.json_lines(&bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
}

// Follows two cases with one serial number through an automatic burn. The first is burned and
// restarts with its old versions; during its absence the second appears on another port with the
// new ones. The station must not take the second for the first: it holds the twin back, verifies
// the burn on the original port, and keeps events, counters, metrics and history in agreement.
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
    // --verify 30 makes the station wait for the case after the burn and compare its versions. The
    // restart of 8 s lies well inside it.
    station.start({"station", "--config", config, "--auto", "--verify", "30", "--json", "--settings",
                   twin_settings, "--log", log, "--listen", "127.0.0.1:0", "--token-file", token_file});
    QVERIFY2(station.wait_for_line([](const QJsonObject &line) { return line.value("event") == "listening"; },
                                   reply_wait_msec),
             qPrintable(station.standard_error()));
    const int at_port = station.events("listening").value(0).value("port").toInt();
    // request() builds its address from the member port, so the port is swapped for the duration
    // of the call and put back before returning.
    const auto get = [this, at_port](const QString &path) {
        const int shared = port;
        port = at_port;
        const Answer answer = request("GET", path);
        port = shared;
        return answer;
    };
    // Keyed by port and not by serial number, which the two cases share.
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
    // The RX version is the bundle's, so a check by serial number and versions alone would take
    // this case for the burned one, back and updated.
    QVERIFY2(plugged_twin.start({"--device", "--link", twin, "--serial", serial, "--rx-ver", "1.0.0.4"}),
             qPrintable(plugged_twin.output()));
    // Listed at once, marked, and left to the technician.
    QTRY_VERIFY_WITH_TIMEOUT(listed().contains(twin), reply_wait_msec);
    QJsonObject held = listed().value(twin);
    // Held means that automatic mode does not burn it. It stays listed as waiting, with a note
    // that gives the reason.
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
    // Two courses are accepted. Either the single result is already -12, or a first result of 0
    // was based on the twin and a second one, marked as corrected, replaces it.
    const QList<QJsonObject> results = station.events("result", {link});
    if (results.first().value("code").toInt() == 0) {
        // The burn took the twin's answer first; the correction says so.
        QCOMPARE(results.last().value("corrected").toBool(), true);
        QVERIFY(QString::fromUtf8(test_files::read(log)).contains("is taken again from the case back on its own port"));
    }
    // No burn of the twin has ended, so automatic mode has left it alone up to here.
    QVERIFY(station.events("result", {twin}).isEmpty());
    // Its case event says it is back.
    QVERIFY(station.wait_for_line([&](const QJsonObject &line) {
        return line.value("event") == "case" && line.value("port") == link
            && line.value("back_after_burn") == true && line.value("duplicate_serial") == true;
    }, reply_wait_msec));
    // A burn leaves one announce in the simulator's record. One on the first case shows that its
    // return did not start a second burn, and none on the twin that it was not touched.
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
    // A success that was corrected later must not stay in the count: one burn gives one failure.
    QCOMPARE(counters.value("ok").toInt(), 0);
    QCOMPARE(counters.value("failed").toInt(), 1);
    const QByteArray metrics = get("/metrics").body;
    QVERIFY2(metrics.contains("upgrader_cases_attached 2\n"), metrics.constData());
    QVERIFY2(metrics.contains("upgrader_burns_total{outcome=\"failed\",reason=\"versions_unchanged\"} 1\n"),
             metrics.constData());

    // The history row says the same, and is still one row.
    const auto history_of_link = [&get, &serial, &link]() {
        QList<QJsonObject> found;
        for (const QJsonValue &row : get("/api/v1/history?serial=" + serial).json().value("rows").toArray())
            if (row.toObject().value("port").toString() == link)
                found << row.toObject();
        return found;
    };
    // Polled, as the row is written after the result is told. A correction has to change the
    // existing row; a second row would make the size 2 and fail.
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
    // A burn asked for by hand is carried out in spite of the hold, and the hold is gone
    // afterwards.
    QCOMPARE(listed().value(twin).value("held").toBool(), false);

    QVERIFY(station.send_signal(SIGTERM));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(burned.violations(), 0);
    QCOMPARE(plugged_twin.violations(), 0);
}

void TestStationApi::bundle_switch_scopes_health_and_failures()
{
    // Two bundles to choose from, one outside the folder and a link out of it.
    const QString bundles = work.filePath(QStringLiteral("bundles"));
    // The sizes differ on purpose: 20 KB here and 40 KB in the second bundle, so the size of a
    // received package tells which bundle it was built from.
    const QString first = test_bundle::write(bundles + "/first", 20 * 1024);
    const QString second = test_bundle::write(bundles + "/second", 40 * 1024);
    const QString outside = test_bundle::write(work.filePath(QStringLiteral("outside")), 20 * 1024);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !outside.isEmpty());
    // A link that lies inside the bundles folder and leads out of it. Comparing the path as text
    // would accept it; the folder it really leads to has to be checked.
    QVERIFY(QFile::link(work.filePath(QStringLiteral("outside")), bundles + "/escape"));
    QVERIFY(test_files::write(bundles + "/broken/7K30A_upg.ini", "no section here\n"));

    // The second case never acknowledges its third packet: its burn fails.
    BoxSim line;
    // The option is given to device 1 alone, so the burn on line_ports.at(0) succeeds and the one
    // on line_ports.at(1) fails.
    QVERIFY2(line.start(BoxSim::cases(2, {{1, {"--drop-ack-always", "3"}}})), qPrintable(line.output()));
    const QStringList line_ports = line.device_paths();
    const QString line_settings = work.filePath(QStringLiteral("line2.ini"));
    QVERIFY(test_files::write(line_settings, test_files::extra_ports_ini(line_ports) + "[api]\ntoken=" + token
                                                 + "\nread_token=" + read_token + "\nbundles="
                                                 + bundles.toUtf8() + "\n[history]\ndatabase="
                                                 + work.filePath("line2.db").toUtf8() + "\nstation=line-2\n"));
    CliRun station(work.path());
    station.start({"station", "--config", first, "--json", "--settings", line_settings, "--log",
                   work.filePath("line2.log"), "--listen", "127.0.0.1:0"});
    QVERIFY2(station.wait_for_line([&](const QJsonObject &) {
        return !station.events("listening").isEmpty() && station.events("case").size() >= 2;
    }), qPrintable(station.standard_error()));
    const int at = station.events("listening").value(0).value("port").toInt();
    // Same swap of port as in the twin test, with method, body and token left to the caller. A
    // null bearer sends none.
    auto call = [&](const QByteArray &method, const QString &path, const QByteArray &body,
                    const QByteArray &bearer) {
        const int saved = port;
        port = at;
        const Answer answer = request(method, path, body, bearer);
        port = saved;
        return answer;
    };

    // Health without a token; nothing else.
    Answer answer = call("GET", "/healthz", {}, QByteArray());
    // The health check answers anyone, with the plain word ok and nothing about the station.
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body.trimmed(), QByteArray("ok"));
    QCOMPARE(call("GET", "/metrics", {}, QByteArray()).status, 401);
    // The read token reads, and changes nothing.
    QCOMPARE(call("GET", "/metrics", {}, read_token).status, 200);
    QCOMPARE(call("GET", "/api/v1/station", {}, read_token).status, 200);
    QCOMPARE(call("GET", "/api/v1/history", {}, read_token).status, 200);
    // 403 and not 401: the token is known but does not allow changes.
    QCOMPARE(call("POST", "/api/v1/burns", "{\"all\": true}", read_token).status, 403);
    QCOMPARE(call("POST", "/api/v1/cancel", {}, read_token).status, 403);
    QCOMPARE(call("PUT", "/api/v1/config", "{\"config\": \"" + second.toUtf8() + "\"}", read_token).status,
             403);
    // After the refused PUT the station must still name the first bundle.
    QCOMPARE(call("GET", "/api/v1/station", {}, read_token).json().value("bundle").toObject().value("config"),
             QJsonValue(QFileInfo(first).absoluteFilePath()));
    QVERIFY(station.events("result").isEmpty());

    // Only bundles inside the folder, whichever way the path goes.
    struct Refused
    {
        QByteArray config;
        int status;
    };
    // The first three lead outside the folder by a plain path, through the link and by way of
    // "..", and give 403. A path inside with nothing there gives 404, and a file that is no bundle
    // 422.
    const QList<Refused> refused{
        {outside.toUtf8(), 403},
        {(bundles + "/escape/7K30A_upg.ini").toUtf8(), 403},
        {(bundles + "/first/../../outside/7K30A_upg.ini").toUtf8(), 403},
        {(bundles + "/none/7K30A_upg.ini").toUtf8(), 404},
        {(bundles + "/broken/7K30A_upg.ini").toUtf8(), 422},
    };
    for (const Refused &r : refused) {
        answer = call("PUT", "/api/v1/config", "{\"config\": \"" + r.config + "\"}", token);
        QVERIFY2(answer.status == r.status, r.config + " " + QByteArray::number(answer.status) + answer.body);
        QVERIFY2(!answer.json().value("error").toString().isEmpty(), answer.body.constData());
    }
    QVERIFY(call("PUT", "/api/v1/config", "{\"config\": \"" + (bundles + "/broken/7K30A_upg.ini").toUtf8() + "\"}",
                 token).json().value("error").toString().contains("upgrade"));
    QCOMPARE(call("PUT", "/api/v1/config", "[]", token).status, 400);
    // None of the refused requests may have told a change of bundle.
    QVERIFY(station.events("config").isEmpty());

    // Switched: said on the lines, and the next burn sends the new package.
    answer = call("PUT", "/api/v1/config", "{\"config\": \"second/7K30A_upg.ini\"}", token);
    QVERIFY2(answer.status == 200, answer.body.constData());
    // The request named the bundle relative to the bundles folder. The station has to answer with
    // the resolved absolute path, links included.
    const QString second_config = QFileInfo(second).canonicalFilePath();
    QCOMPARE(answer.json().value("bundle").toObject().value("config").toString(), second_config);
    QVERIFY(station.wait_for_line([](const QJsonObject &line) { return line.value("event") == "config"; }));
    const QJsonObject switched = station.events("config").last();
    QCOMPARE(switched.value("bundle").toObject().value("config").toString(), second_config);
    QCOMPARE(switched.value("station").toString(), QStringLiteral("line-2"));
    QVERIFY(QString::fromUtf8(test_files::read(work.filePath("line2.log"))).contains(second_config));

    QCOMPARE(call("POST", "/api/v1/burns", "{\"ports\": [\"" + line_ports.at(0).toUtf8() + "\"]}", token).status,
             202);
    QVERIFY(station.wait_for_line([&](const QJsonObject &l) {
        return l.value("event") == "result" && l.value("port") == line_ports.at(0);
    }, burn_wait_msec));
    const QJsonObject good = station.events("result").last();
    QCOMPARE(good.value("code").toInt(), 0);
    const QByteArray received = line.received_file(good.value("package").toString(), 0);
    // The first bundle was written with 20 KB and the second with 40 KB, so a package above 30 KB
    // must come from the second.
    QVERIFY2(received.size() > 30 * 1024, QByteArray::number(received.size()).constData());
    QCOMPARE(call("GET", "/api/v1/station", {}, token).json().value("bundle").toObject().value("package_sha256").toString(),
             sha256_hex(received));

    // While a burn runs the bundle stays; a hang-up then waits for the burn.
    QCOMPARE(call("POST", "/api/v1/burns", "{\"ports\": [\"" + line_ports.at(1).toUtf8() + "\"]}", token).status,
             202);
    QVERIFY(station.wait_for_line([&](const QJsonObject &l) {
        return l.value("event") == "progress" && l.value("port") == line_ports.at(1);
    }, burn_wait_msec));
    // The burn has just reported progress, so the switch is refused with 409 and not queued.
    answer = call("PUT", "/api/v1/config", "{\"config\": \"" + first.toUtf8() + "\"}", token);
    QCOMPARE(answer.status, 409);
    QByteArray edited = test_files::read(second);
    edited.replace("RX_VER=v1.0.0.4", "RX_VER=v1.0.0.9");
    QVERIFY(test_files::write(second, edited));
    QVERIFY(station.send_signal(SIGHUP));
    QVERIFY(station.wait_for_line([&](const QJsonObject &l) {
        return l.value("event") == "config"
            && l.value("bundle").toObject().value("units").toObject().value("rx") == "v1.0.0.9";
    }, burn_wait_msec));
    // Positions in the printed lines give the order of events: the failed result has to come
    // before the first config event with the new version. reread_at keeps the first match, so a
    // later reading cannot hide one that came too early.
    int failed_at = -1, reread_at = -1;
    const QList<QJsonObject> lines = station.json_lines();
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).value("event") == "result" && lines.at(i).value("port") == line_ports.at(1))
            failed_at = i;
        if (lines.at(i).value("event") == "config" && reread_at < 0
            && lines.at(i).value("bundle").toObject().value("units").toObject().value("rx") == "v1.0.0.9")
            reread_at = i;
    }
    QVERIFY(failed_at >= 0);
    QVERIFY2(reread_at > failed_at, "the bundle was read again while its burn ran");
    QCOMPARE(lines.at(failed_at).value("reason").toString(), QStringLiteral("ack_timeout"));
    QCOMPARE(call("GET", "/api/v1/station", {}, read_token).json().value("bundle").toObject().value("units")
                 .toObject().value("rx").toString(),
             QStringLiteral("v1.0.0.9"));

    // The failure counted under its reason; who the station is and what it burns.
    const QByteArray metrics = call("GET", "/metrics", {}, read_token).body;
    // One failure under its reason and one success: the requests that were refused count as no
    // burn.
    QVERIFY2(metrics.contains("upgrader_burns_total{outcome=\"failed\",reason=\"ack_timeout\"} 1\n"),
             metrics.constData());
    QVERIFY(metrics.contains("upgrader_burns_total{outcome=\"ok\"} 1\n"));
    QVERIFY(metrics.contains("upgrader_info{station=\"line-2\",version=\""));
    QVERIFY(metrics.contains(",bundle=\"" + second_config.toUtf8() + "\"} 1\n"));

    // The page, opened after the failure, lists it from the history, and
    // says which station and which bundle.
    QTRY_COMPARE_WITH_TIMEOUT(
        call("GET", "/api/v1/history?result=failed", {}, read_token).json().value("rows").toArray().size(), 1,
        reply_wait_msec);
    const QString failed_serial = QStringLiteral("7K30A20201210002");
    QString dom;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The page works with the read token, which is enough for what it shows.
        dom = dump_page(at, read_token);
        if (dom.contains(QStringLiteral("id=\"failures\"><li>")))
            break;
    }
    // Searches for the serial number from the list of failures onward, because the same number may
    // also stand among the cases earlier in the page.
    const int list = dom.indexOf(QStringLiteral("id=\"failures\""));
    QVERIFY2(list >= 0 && dom.indexOf(failed_serial, list) > list, qPrintable(dom.left(3000)));
    QVERIFY2(dom.contains(QStringLiteral("row-failed")), qPrintable(dom.left(3000)));
    QVERIFY(dom.contains(QStringLiteral("line-2")));
    QVERIFY(dom.contains(QStringLiteral("RX v1.0.0.9")));
    QVERIFY(!dom.contains(QString::fromLatin1(read_token)));

    // Health ends with the station; SIGTERM still ends it.
    QCOMPARE(call("GET", "/healthz", {}, QByteArray()).status, 200);
    QVERIFY(station.send_signal(SIGTERM));
    QVERIFY(station.wait(burn_wait_msec));
    QCOMPARE(station.exit_code(), 0);
    QStringList bad;
    // Checks each line this station printed from start to end, the lines of its shutdown included,
    // for the station name and a time.
    for (const QJsonObject &l : station.json_lines(&bad)) {
        const QString problem = who_and_when_problem(l, QStringLiteral("line-2"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
}

void TestStationApi::sigterm_cancels_running_burns()
{
    const QString slow = ports.at(0);
    QCOMPARE(request("POST", "/api/v1/burns", "{\"ports\": [\"" + slow.toUtf8() + "\"]}").status, 202);
    // Earlier tests left progress events for this port in events_seen. Searching from here on
    // accepts just those of the new burn.
    const int before = events_seen.size();
    QVERIFY(wait_for_event([&](const QJsonObject &e) {
        return e.value("event") == "progress" && e.value("port") == slow;
    }, before));
    // Clients that would hold the old server up for a minute.
    Tricklers slow_clients(port, 200, 50);
    QTRY_COMPARE_WITH_TIMEOUT(slow_clients.connected(), 200, reply_wait_msec);
    // Connected before the signal, because a stopping station may accept no new connections. The
    // request itself is sent afterwards.
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(late.waitForConnected(reply_wait_msec));
    QVERIFY(cli->send_signal(SIGTERM));
    // Asked after the signal: refused, and nothing starts.
    late.write("POST /api/v1/burns HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
               + "\r\nContent-Length: 13\r\n\r\n{\"all\": true}");
    QByteArray refused;
    QElapsedTimer clock;
    clock.start();
    // Reads until the reason has arrived, the server closes or the time passes. The status line
    // alone would not do, as the body is checked too.
    while (!refused.contains("stopping") && late.state() == QAbstractSocket::ConnectedState
           && clock.elapsed() < reply_wait_msec) {
        late.waitForReadyRead(100);
        refused += late.readAll();
    }
    // 503 tells the client that the station is going away, where 409 would suggest asking again
    // soon.
    QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());
    QVERIFY(refused.contains("the station is stopping"));
    // It ends within its bound of 2 s; this one is far wider, yet far under
    // the half minute the old server took with such clients.
    QVERIFY(cli->wait(10000));
    // Differs from the 0 of an idle stop because a burn was cancelled, and its result with code
    // -11 must still be printed before the process ends.
    QCOMPARE(cli->exit_code(), 130);
    QCOMPARE(cli->events("result").last().value("code").toInt(), -11);
    QCOMPARE(cli->events("result").last().value("port").toString(), slow);
    // The station has ended, so cleanupTestCase must find nothing left to signal.
    cli.reset();
}

QTEST_MAIN(TestStationApi)
#include "tst_station_api.moc"
