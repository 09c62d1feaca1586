// Parts of the station's API on their own: the event stream's ids and what a
// client that comes back gets, the metrics' text format, who may do what.
#include "api/apiaccess.h"
#include "api/eventhub.h"
#include "api/metricstext.h"

#include <QtTest>

// Qt Test runs a slot once for each row set up by the slot of the same name plus _data;
// failures_count_by_reason_once() has no such partner and runs once.
class TestApiParts : public QObject
{
    Q_OBJECT

private slots:
    void resumes_within_what_is_kept_data();
    void resumes_within_what_is_kept();
    void label_values_are_escaped_data();
    void label_values_are_escaped();
    void failures_count_by_reason_once();
    void scopes_data();
    void scopes();
};

namespace {
// The frames a client has waiting, without waiting for more.
std::vector<QByteArray> waiting(const std::shared_ptr<EventHub::Client> &client)
{
    std::vector<QByteArray> frames;
    // The tests rely on this taking the frames out: a later call for the same client must return
    // only newer ones.
    client->take(frames, 0);
    return frames;
}

QByteArray line(int n)
{
    return "{\"event\":\"progress\",\"n\":" + QByteArray::number(n) + "}";
}
} // namespace

void TestApiParts::resumes_within_what_is_kept_data()
{
    QTest::addColumn<int>("published");
    QTest::addColumn<QByteArray>("last_seen"); // "RUN" stands for this run's id
    QTest::addColumn<int>("first_replayed");   // 0: a reset comes first
    QTest::addColumn<int>("replayed");
    // Of ten frames the client has seen seven, so 8, 9 and 10 are due.
    QTest::newRow("missed three") << 10 << QByteArray("RUN-7") << 8 << 3;
    // Nothing is due and no reset either; 11 only has to differ from 0 here, since no frame is
    // compared.
    QTest::newRow("missed none") << 10 << QByteArray("RUN-10") << 11 << 0;
    // With 1024 of 1500 frames kept, the oldest is 477, exactly the one after 476, so all that is
    // kept is replayed.
    QTest::newRow("the oldest kept is next") << 1500 << QByteArray("RUN-476") << 477 << 1024;
    // One further back: frame 476 is gone, and replaying from 477 would hide the gap, so a reset
    // is due.
    QTest::newRow("more than kept") << 1500 << QByteArray("RUN-475") << 0 << 0;
    // The number 7 would fit, but numbers mean something only within their own run.
    QTest::newRow("another run") << 10 << QByteArray("zz9-7") << 0 << 0;
    QTest::newRow("not given yet") << 10 << QByteArray("RUN-11") << 0 << 0;
    QTest::newRow("no number") << 10 << QByteArray("RUN-") << 0 << 0;
    QTest::newRow("no run") << 10 << QByteArray("7") << 0 << 0;
}

void TestApiParts::resumes_within_what_is_kept()
{
    QFETCH(int, published);
    QFETCH(QByteArray, last_seen);
    QFETCH(int, first_replayed);
    QFETCH(int, replayed);
    EventHub hub;
    // Subscribed before the first frame, so what this client gets is the reference for the replay.
    // In the rows with 1500 frames it has more waiting than the hub replays, and none may be
    // missing.
    const auto live = hub.subscribe();
    for (int n = 1; n <= published; ++n)
        hub.publish(line(n));
    // A client from the start got every one, each with the run's next id.
    const std::vector<QByteArray> all = waiting(live);
    QCOMPARE(int(all.size()), published);
    QCOMPARE(all.front(), "id: " + hub.run() + "-1\ndata: " + line(1) + "\n\n");

    // The run's id exists only once the hub does, so the rows carry a placeholder; ids without it
    // pass unchanged.
    last_seen.replace("RUN", hub.run());
    const auto back = hub.subscribe(last_seen, "{\"event\":\"reset\"}");
    const std::vector<QByteArray> got = waiting(back);
    if (first_replayed == 0) {
        QCOMPARE(int(got.size()), 1);
        // The reset has no id line, so in an event stream it leaves the client's last event id as
        // it was.
        QCOMPARE(got.front(), QByteArray("data: {\"event\":\"reset\"}\n\n"));
    } else {
        QCOMPARE(int(got.size()), replayed);
        // Frame n is at index n - 1 of all: after RUN-7, got 0 is compared with all 7, the frame
        // numbered 8.
        for (int i = 0; i < replayed; ++i)
            QCOMPARE(got.at(size_t(i)), all.at(size_t(first_replayed - 1 + i)));
    }
    // Then what comes, as to everyone.
    hub.publish(line(published + 1));
    const std::vector<QByteArray> next = waiting(back);
    QCOMPARE(int(next.size()), 1);
    // live was emptied above, so its first frame is again the one just published.
    QCOMPARE(next.front(), waiting(live).front());
}

void TestApiParts::label_values_are_escaped_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << "line-1" << QByteArray("line-1");
    // Without the C++ escaping, the expected bytes are line \"2\", with one backslash before each
    // quote.
    QTest::newRow("quote") << "line \"2\"" << QByteArray("line \\\"2\\\"");
    QTest::newRow("backslash") << "C:\\bundles\\v2" << QByteArray("C:\\\\bundles\\\\v2");
    // A real line break becomes a backslash and an n, since a raw one would end the sample's line
    // in the metrics format.
    QTest::newRow("newline") << "a\nb" << QByteArray("a\\nb");
    QTest::newRow("UTF-8") << QStringLiteral("工位一") << QStringLiteral("工位一").toUtf8();
}

void TestApiParts::label_values_are_escaped()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    QCOMPARE(metrics_label_value(value), written);
    MetricsFigures figures;
    figures.station = value;
    figures.version = QStringLiteral("1.2.3");
    figures.bundle = value;
    // The value is used for two labels, so the escaping is checked in both places of the finished
    // line.
    QVERIFY(metrics_text(figures).contains("upgrader_info{station=\"" + written
                                           + "\",version=\"1.2.3\",bundle=\"" + written + "\"} 1\n"));
}

void TestApiParts::failures_count_by_reason_once()
{
    MetricsFigures figures;
    figures.outcomes = {{"ok", 5}, {"failed", 3}, {"cancelled", 1}, {"current", 0}};
    // The reasons add up to the failed total above: 2 + 1 + 0 = 3. The zero entry must still get
    // its own line.
    figures.failure_reasons = {{"ack_timeout", 2}, {"hung_up", 1}, {"pack_failed", 0}};
    const QByteArray text = metrics_text(figures);
    for (const QByteArray &series :
         {QByteArray("upgrader_burns_total{outcome=\"ok\"} 5\n"),
          QByteArray("upgrader_burns_total{outcome=\"cancelled\"} 1\n"),
          QByteArray("upgrader_burns_total{outcome=\"current\"} 0\n"),
          QByteArray("upgrader_burns_total{outcome=\"failed\",reason=\"ack_timeout\"} 2\n"),
          QByteArray("upgrader_burns_total{outcome=\"failed\",reason=\"hung_up\"} 1\n"),
          QByteArray("upgrader_burns_total{outcome=\"failed\",reason=\"pack_failed\"} 0\n")})
        QVERIFY2(text.contains(series), series.constData());
    // The failures are already there by reason; a line with the total as well would make a sum
    // over failed burns 6 instead of 3.
    QVERIFY(!text.contains("upgrader_burns_total{outcome=\"failed\"}"));
}

void TestApiParts::scopes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("verdict");
    // Verdicts travel through the table as int, because a column of the enum type would need it
    // declared as a metatype.
    const int allowed = int(api_access::Verdict::allowed);
    const int unauthorized = int(api_access::Verdict::unauthorized);
    const int forbidden = int(api_access::Verdict::forbidden);
    QTest::newRow("health, no token") << QByteArray("GET") << QByteArray("/healthz") << QByteArray() << allowed;
    QTest::newRow("page, no token") << QByteArray("GET") << QByteArray("/") << QByteArray() << allowed;
    QTest::newRow("metrics, no token") << QByteArray("GET") << QByteArray("/metrics") << QByteArray() << unauthorized;
    QTest::newRow("metrics, read") << QByteArray("GET") << QByteArray("/metrics") << QByteArray("Bearer r") << allowed;
    QTest::newRow("events, read") << QByteArray("GET") << QByteArray("/api/v1/events") << QByteArray("Bearer r")
                                  << allowed;
    // The token is known but may only read, so the answer is forbidden and not unauthorized.
    QTest::newRow("burn, read") << QByteArray("POST") << QByteArray("/api/v1/burns") << QByteArray("Bearer r")
                                << forbidden;
    QTest::newRow("config, read") << QByteArray("PUT") << QByteArray("/api/v1/config") << QByteArray("Bearer r")
                                  << forbidden;
    QTest::newRow("burn, full") << QByteArray("POST") << QByteArray("/api/v1/burns") << QByteArray("Bearer full")
                                << allowed;
    // The token "r" is only the start of "rr", so this row fails if a matching prefix is enough.
    QTest::newRow("burn, wrong") << QByteArray("POST") << QByteArray("/api/v1/burns") << QByteArray("Bearer rr")
                                 << unauthorized;
    QTest::newRow("not bearer") << QByteArray("GET") << QByteArray("/metrics") << QByteArray("Basic r")
                                << unauthorized;
    // The scheme's name in any case, as RFC 9110 has it.
    QTest::newRow("read, scheme in lower case") << QByteArray("GET") << QByteArray("/metrics")
                                                << QByteArray("bearer r") << allowed;
    QTest::newRow("burn, read, scheme in capitals") << QByteArray("POST") << QByteArray("/api/v1/burns")
                                                    << QByteArray("BEARER r") << forbidden;
    // The scheme is right but the token is empty, which must count as no token at all.
    QTest::newRow("no credentials") << QByteArray("GET") << QByteArray("/metrics") << QByteArray("Bearer ")
                                    << unauthorized;
}

void TestApiParts::scopes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, verdict);
    // "full" is the token for everything and "r" the one for reading. Rows with exactly "Bearer r"
    // are checked a second time with an empty read token: "events, read" then turns from allowed
    // to unauthorized, and "burn, read" from forbidden to unauthorized.
    QCOMPARE(int(api_access::check(method.toStdString(), path.toStdString(), authorization.toStdString(),
                                   "full", "r")),
             verdict);
    // Without a read token, nothing reads but the token.
    if (authorization == "Bearer r")
        QCOMPARE(int(api_access::check(method.toStdString(), path.toStdString(), authorization.toStdString(),
                                       "full", QByteArray())),
                 int(api_access::Verdict::unauthorized));
}

// The moc file is included after this because the Q_OBJECT class is defined in a .cpp and not in a
// header.
QTEST_MAIN(TestApiParts)
#include "tst_api_parts.moc"
