// The headless station's API under load, through the real command line and
// box-sim's emulation of the 115200-baud wire:
// - GET /api/v1/station while 32 cases burn: its median answer time (goal
//   50 ms), and the burns' time against one case's (goal 1.03x);
// - 50 event-stream clients attached: the burns' time against the same run
//   without them (goal under 1% more).
// A burn's time is the longest "seconds" of the run's results.
// - 1,000 trickling unauthenticated connections (replaced as the server cuts
//   them) and 200 idle event-stream clients: the authenticated GET
//   /api/v1/station median and worst (goals 20 ms and 200 ms), and the
//   station's resident memory with them against idle (goal 64 MiB more);
// - 5,000 burns started through the API: the station's resident memory
//   after them against after the first 100 (goal 1 MiB more).

#include "benchreport.h"
#include "boxsim.h"
#include "clirun.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <QFile>
#include <QHostAddress>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <memory>
#include <vector>

namespace {
// Used by the burns and crowd parts; the memory part writes a much smaller package of its own.
constexpr int package_bytes = 40 * 1024;
constexpr int many_cases = 32;
constexpr int stream_clients = 50;
// The same value goes into the station's settings file and into the Authorization header of each
// authenticated request, so the two must stay equal.
const QByteArray token = "bench-token";

// The negative defaults mean "not measured". An early return from run() leaves burn_s at -1, and
// main() treats anything not above zero as a failure.
struct Figures
{
    double burn_s = -1;      // the longest burn of the run
    double median_ms = -1;   // of GET /api/v1/station during the burns
    int requests = 0;
};

// Each call starts a simulator and a station of its own, attaches the event-stream clients, starts
// all burns with one POST and polls the counters until they have ended. Only then does it read the
// results and stop the station. With poll false the counters are still asked for, but rarely, and
// no latency is recorded.
Figures run(TempWorkDir &work, const QString &config, int cases, bool poll, int streams)
{
    Figures figures;
    BoxSim sim;
    QStringList args{QStringLiteral("--wire-time")};
    for (int i = 0; i < cases; ++i)
        args << QStringLiteral("--device") << QStringLiteral("--serial")
             << QStringLiteral("BENCH-%1").arg(i);
    if (!sim.start(args, 30000)) {
        std::fprintf(stderr, "box-sim did not start: %s\n", qPrintable(sim.output()));
        return figures;
    }
    const QString settings = work.file_path(QStringLiteral("station.ini"));
    test_files::write(settings, test_files::extra_ports_ini(sim.device_paths()) + "[api]\ntoken="
                                    + token + "\n");
    CliRun cli(work.path());
    // Port 0 lets the system pick a free port, so the number has to be taken from the station's
    // "listening" event below.
    cli.start({"station", "--config", config, "--json", "--settings", settings, "--log",
               work.file_path(QStringLiteral("bench.log")), "--listen", "127.0.0.1:0"});
    // Both conditions matter: the port is needed for the requests, and a burn of all cases started
    // before each one is listed would cover too few.
    if (!cli.wait_for_line([&](const QJsonObject &) {
            return !cli.events("listening").isEmpty() && cli.events("case").size() >= cases;
        }, 120000)) {
        std::fprintf(stderr, "the station did not list %d cases: %s\n", cases,
                     qPrintable(cli.standard_error()));
        return figures;
    }
    const int port = cli.events("listening").value(0).value("port").toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // Raw sockets: QNetworkAccessManager holds six connections per host.
    std::vector<std::unique_ptr<QTcpSocket>> followers;
    qint64 streamed = 0;
    for (int i = 0; i < streams; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // Capturing the raw pointer works because moving the unique_ptr into the vector does not
        // move the socket itself. Reading drains the stream, and the byte sum later shows whether
        // the clients received anything at all.
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [s = socket.get(), &streamed]() { streamed += s->readAll().size(); });
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        socket->waitForConnected(10000);
        socket->write("GET /api/v1/events HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token
                      + "\r\n\r\n");
        followers.push_back(std::move(socket));
    }

    QNetworkAccessManager network;
    // Makes a request synchronous by running a local event loop until the reply finishes. That
    // loop also serves the follower sockets, so their streams keep being drained while a request
    // is under way. The status is 0 when no HTTP answer came, and body is used only for a POST.
    auto request = [&](const QString &path, const QByteArray &body, bool post, QByteArray *answer) {
        QNetworkRequest req{QUrl(base + path)};
        req.setRawHeader("Authorization", "Bearer " + token);
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = post ? network.post(req, body) : network.get(req);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answer != nullptr)
            *answer = reply->readAll();
        reply->deleteLater();
        return status;
    };
    // 202 means the burns were accepted, not that they are done; the loop below finds out when
    // they end.
    if (request("/api/v1/burns", "{\"all\": true}", true, nullptr) != 202) {
        std::fprintf(stderr, "POST /api/v1/burns was refused\n");
        return figures;
    }
    // The station's own counters say when every burn has ended; the output
    // is read only then, so that this process takes little of the machine.
    std::vector<double> latencies;
    QElapsedTimer clock;
    for (;;) {
        QByteArray answer;
        clock.start();
        const int status = request("/api/v1/station", QByteArray(), false, &answer);
        // Only answers with status 200 count towards the median, so a quick refusal cannot make
        // the station look faster.
        if (poll && status == 200)
            latencies.push_back(clock.nsecsElapsed() / 1e6);
        const QJsonObject counters =
            QJsonDocument::fromJson(answer).object().value("counters").toObject();
        // The counters are added up whatever their names, so the loop ends at 32 for 32 cases
        // however the outcomes divide. An answer that is not valid JSON gives an empty object and
        // a sum of 0, and the loop asks again.
        int ended = 0;
        for (const QJsonValue &count : counters)
            ended += count.toInt();
        if (ended >= cases)
            break;
        QEventLoop pause;
        // 20 ms between requests builds up many samples during a burn; 500 ms keeps the requests
        // from weighing on the runs that are compared for burn time. The pause runs an event loop,
        // so the streams are read meanwhile.
        QTimer::singleShot(poll ? 20 : 500, &pause, &QEventLoop::quit);
        pause.exec();
    }
    // The counters can reach the total before the matching "result" lines have been read from the
    // station's output, so wait for those too.
    cli.wait_for_line([&](const QJsonObject &) { return cli.events("result").size() >= cases; });
    int ok = 0;
    for (const QJsonObject &result : cli.events("result")) {
        // The comparison adds 1 for a result with code 0 and nothing for another code.
        ok += result.value("code").toInt() == 0;
        figures.burn_s = std::max(figures.burn_s, result.value("seconds").toDouble());
    }
    if (ok != cases) {
        std::fprintf(stderr, "%d of %d burns succeeded\n", ok, cases);
        // One failed burn voids the whole run, because the longest time of the remaining ones
        // would not be comparable.
        figures.burn_s = -1;
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // The upper middle sample after sorting: with 100 samples this is index 50, the 51st.
        figures.median_ms = latencies.at(latencies.size() / 2);
        figures.requests = int(latencies.size());
    }
    if (streams > 0 && streamed == 0)
        std::fprintf(stderr, "the event-stream clients got nothing\n");
    followers.clear();
    cli.send_signal(SIGTERM);
    cli.wait(60000);
    return figures;
}
// Resident memory of a process, in KiB; -1 when unknown.
long resident_kib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line looks like "VmRSS:    12345 kB". Dropping the six characters of the label and
    // trimming leaves "12345 kB", whose first word is the number.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Waits in an event loop instead of sleeping, so that socket events and the timer of Tricklers go
// on during the pause.
void pause_msec(int msec)
{
    QEventLoop pause;
    QTimer::singleShot(msec, &pause, &QEventLoop::quit);
    pause.exec();
}

// Unauthenticated clients that send their heads a byte at a time, and are
// replaced as soon as the server cuts them; under its cap per address.
class Tricklers : public QObject
{
public:
    Tricklers(int port, int count) : port(port)
    {
        // open() does not wait for the connection; the sockets connect later, while an event loop
        // runs. That is why crowd() polls connected() before it measures.
        for (int i = 0; i < count; ++i)
            sockets.push_back(open(i));
        connect(&clock, &QTimer::timeout, this, [this]() {
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if (sockets[i]->state() == QAbstractSocket::UnconnectedState) {
                    // The socket is handed to the event loop for deletion, then released so that
                    // the assignment below does not delete it a second time. Passing the same
                    // index gives the replacement the same source address.
                    sockets[i]->deleteLater();
                    sockets[i].release();
                    sockets[i] = open(int(i));
                    ++replaced;
                } else if (sockets[i]->state() == QAbstractSocket::ConnectedState) {
                    // One byte a second never completes a request line. Sockets that are still
                    // connecting or closing are left alone until a later tick.
                    sockets[i]->write("G");
                }
            }
        });
        // A single timer serves all the sockets, so a connection that was cut is replaced at the
        // next tick, up to a second later.
        clock.start(1000);
    }
    int connected() const
    {
        return int(std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    // Also counts a retry after a connection attempt that failed, since such a socket is
    // unconnected as well.
    int replaced = 0;

private:
    std::unique_ptr<QTcpSocket> open(int i)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + i / 50)));
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return socket;
    }
    const int port;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QTimer clock;
};

// One authenticated GET on a connection of its own, in milliseconds; -1 when unanswered.
double timed_get(int port, const QByteArray &path)
{
    QElapsedTimer clock;
    // The clock starts before connecting, so the figure includes the time the server takes to
    // accept a new connection in the crowd.
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(10000))
        return -1;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // "Connection: close" makes the server's hang-up mark the end of the answer, so no length has
    // to be parsed. The waits are blocking and do not run the event loop: the slow clients' timer
    // ticks only in the pauses between these requests.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after the loop's last read.
    answer += socket.readAll();
    // Any status other than 200, like a timeout without an answer, comes back as -1.
    return answer.startsWith("HTTP/1.1 200 ") ? clock.nsecsElapsed() / 1e6 : -1;
}

bool start_station(CliRun &cli, TempWorkDir &work, const QString &config, const QStringList &ports)
{
    const QString settings = work.file_path(QStringLiteral("station.ini"));
    test_files::write(settings, test_files::extra_ports_ini(ports) + "[api]\ntoken=" + token + "\n");
    cli.start({"station", "--config", config, "--json", "--settings", settings, "--log",
               work.file_path(QStringLiteral("bench.log")), "--listen", "127.0.0.1:0"});
    // With an empty port list the case condition holds at once, so crowd() waits only for the
    // "listening" event.
    return cli.wait_for_line([&](const QJsonObject &) {
        return !cli.events("listening").isEmpty() && cli.events("case").size() >= ports.size();
    }, 120000);
}

// The station under a crowd of slow clients and followers.
bool crowd(TempWorkDir &work, const QString &config, QTextStream &out)
{
    constexpr int tricklers = 1000;
    constexpr int followers = 200;
    CliRun cli(work.path());
    if (!start_station(cli, work, config, {})) {
        std::fprintf(stderr, "the station did not start: %s\n", qPrintable(cli.standard_error()));
        return false;
    }
    const int port = cli.events("listening").value(0).value("port").toInt();
    // Gives the station half a second to settle before its idle memory is taken as the baseline.
    pause_msec(500);
    const long idle_kib = resident_kib(cli.process_id());
    std::vector<std::unique_ptr<QTcpSocket>> streams;
    for (int i = 0; i < followers; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.3.%1").arg(1 + i / 50)));
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        socket->waitForConnected(10000);
        socket->write("GET /api/v1/events HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        streams.push_back(std::move(socket));
    }
    Tricklers slow(port, tricklers);
    QElapsedTimer settle;
    settle.start();
    // After 30 seconds the measurement goes on with however many are connected; the report prints
    // the number open at the end.
    while (slow.connected() < tricklers && settle.elapsed() < 30000)
        pause_msec(100);
    long crowded_kib = resident_kib(cli.process_id());
    std::vector<double> times;
    // Over half a minute: the server cuts and the clients replace their
    // connections meanwhile.
    for (int i = 0; i < 300; ++i) {
        const double ms = timed_get(port, "/api/v1/station");
        if (ms < 0) {
            std::fprintf(stderr, "GET /api/v1/station went unanswered among the slow clients\n");
            return false;
        }
        times.push_back(ms);
        // Sampling after each request keeps the highest value seen, not just the memory at the
        // end.
        crowded_kib = std::max(crowded_kib, resident_kib(cli.process_id()));
        pause_msec(100);
    }
    std::sort(times.begin(), times.end());
    int open_streams = 0;
    for (const auto &socket : streams)
        open_streams += socket->state() == QAbstractSocket::ConnectedState;
    out << "  " << tricklers << " trickling connections (" << slow.connected() << " open now, "
        << slow.replaced << " replaced after their cut), " << open_streams << " of " << followers
        << " event streams open; " << times.size() << " GETs\n";
    bench_report::ratio(out, QStringLiteral("GET /api/v1/station median among them"),
                        times.at(times.size() / 2), 20, QStringLiteral("ms"), 2);
    // The times are sorted, so the last one is the worst of the 300.
    bench_report::ratio(out, QStringLiteral("GET /api/v1/station worst among them"), times.back(), 200,
                        QStringLiteral("ms"), 2);
    bench_report::ratio(out, QStringLiteral("resident memory with them over idle (%1 MiB)")
                                 .arg(idle_kib / 1024.0, 0, 'f', 1),
                        (crowded_kib - idle_kib) / 1024.0, 64, QStringLiteral("MiB"), 2);
    streams.clear();
    cli.send_signal(SIGTERM);
    return cli.wait(60000);
}

// Memory over many burns started through the API.
bool many_burns(TempWorkDir &work, const QString &config, QTextStream &out, int burns)
{
    constexpr int cases = 16;
    BoxSim sim;
    QStringList args;
    for (int i = 0; i < cases; ++i)
        args << QStringLiteral("--device") << QStringLiteral("--serial") << QStringLiteral("MEM-%1").arg(i);
    // No "--wire-time" here: the emulated wire would slow down thousands of burns, and only memory
    // is measured.
    if (!sim.start(args, 30000)) {
        std::fprintf(stderr, "box-sim did not start: %s\n", qPrintable(sim.output()));
        return false;
    }
    CliRun cli(work.path());
    if (!start_station(cli, work, config, sim.device_paths())) {
        std::fprintf(stderr, "the station did not list %d cases: %s\n", cases, qPrintable(cli.standard_error()));
        return false;
    }
    const int port = cli.events("listening").value(0).value("port").toInt();
    QNetworkAccessManager network;
    // The status is not returned, because the caller judges progress by the counters: a refused
    // POST shows up as a round that does not reach its target.
    auto call = [&](const QString &path, bool post, QByteArray *answer) {
        QNetworkRequest req{QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))};
        req.setRawHeader("Authorization", "Bearer " + token);
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = post ? network.post(req, QByteArray("{\"all\": true}")) : network.get(req);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (answer != nullptr)
            *answer = reply->readAll();
        reply->deleteLater();
    };
    // This sum covers all burns since the station started, so it grows from round to round and is
    // compared with a running target, not with the number of cases.
    auto ended = [&]() {
        QByteArray answer;
        call(QStringLiteral("/api/v1/station"), false, &answer);
        int sum = 0;
        for (const QJsonValue &count : QJsonDocument::fromJson(answer).object().value("counters").toObject())
            sum += count.toInt();
        return sum;
    };
    long after_100 = -1;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    while (done < burns) {
        call(QStringLiteral("/api/v1/burns"), true, nullptr);
        // Each round burns all 16 cases and has to end before the next is started. Rounds of 16
        // overshoot a goal that is not a multiple: 5,000 burns take 313 rounds and end at 5,008.
        const int target = done + cases;
        QElapsedTimer round;
        round.start();
        // The condition also refreshes done. The 120 seconds apply to each round, so a long run is
        // not cut short but a stalled one is noticed.
        while ((done = ended()) < target && round.elapsed() < 120000)
            pause_msec(50);
        if (done < target) {
            std::fprintf(stderr, "burns stopped ending at %d\n", done);
            return false;
        }
        // The baseline is taken once, after the first round that reaches 100: six rounds give 96,
        // so it is the seventh, at 112. By then memory that is allocated once during the first
        // burns is already included.
        if (after_100 < 0 && done >= 100)
            after_100 = resident_kib(cli.process_id());
        // The integer divisions differ only in a round that crosses a thousand: going from 992 to
        // 1,008 gives 0 and 1, so a line is printed.
        if (done / 1000 != (done - cases) / 1000)
            out << "    after " << done << " burns: " << resident_kib(cli.process_id()) << " KiB resident\n";
    }
    const long after_all = resident_kib(cli.process_id());
    out << "  " << done << " burns through the API in " << clock.elapsed() / 1000 << " s; resident "
        << after_100 << " KiB after 100, " << after_all << " KiB after all\n";
    bench_report::ratio(out, QStringLiteral("resident memory growth from burn 100 to burn %1").arg(done),
                        (after_all - after_100) / 1024.0, 1, QStringLiteral("MiB"), 3);
    cli.send_signal(SIGTERM);
    return cli.wait(60000);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(bench_report::quiet);
    TempWorkDir work;
    const QString config = test_bundle::write(work.file_path(QStringLiteral("bundle")), package_bytes);
    if (config.isEmpty())
        return 1;
    QTextStream out(stdout);
    struct rlimit files;
    // The crowd part alone holds 1,200 sockets open here, more than a common soft limit of 1,024
    // descriptors. The limit is raised to 8,192 or to the hard limit, whichever is lower, as a
    // process without privileges cannot go beyond that. Processes started later inherit it.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 8192) {
        files.rlim_cur = std::min<rlim_t>(8192, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // BENCH_STATION_API_PARTS=crowd,memory runs those alone.
    const QStringList parts = qEnvironmentVariable("BENCH_STATION_API_PARTS",
                                                   QStringLiteral("burns,crowd,memory")).split(',');
    // The parts run in this fixed order, whatever their order in the variable.
    if (parts.contains(QStringLiteral("crowd"))) {
        out << "headless station among slow clients\n";
        out.flush();
        if (!crowd(work, config, out))
            return 1;
    }
    if (parts.contains(QStringLiteral("memory"))) {
        out << "headless station, memory over burns\n";
        out.flush();
        // A package of 2 KiB keeps each of the 5,000 burns short.
        const QString small = test_bundle::write(work.file_path(QStringLiteral("small")), 2 * 1024);
        if (small.isEmpty() || !many_burns(work, small, out, 5000))
            return 1;
    }
    if (!parts.contains(QStringLiteral("burns")))
        return 0;
    out << "headless station, wire emulation, package of about " << package_bytes / 1024 << " KB\n";
    out.flush();

    // One case without fast polling is the reference for the 32-case burn time.
    const Figures one = run(work, config, 1, false, 0);
    if (one.burn_s <= 0)
        return 1;
    out << "  1 case: burn " << QString::number(one.burn_s, 'f', 2) << " s\n";
    const Figures polled = run(work, config, many_cases, true, 0);
    if (polled.burn_s <= 0)
        return 1;
    out << "  " << many_cases << " cases with GET /api/v1/station polled: burn "
        << QString::number(polled.burn_s, 'f', 2) << " s, " << polled.requests << " requests\n";
    bench_report::ratio(out, QStringLiteral("GET /api/v1/station median while %1 cases burn").arg(many_cases),
                        polled.median_ms, 50, QStringLiteral("ms"), 2);
    bench_report::ratio(out, QStringLiteral("%1 cases' burn against one case's").arg(many_cases),
                        polled.burn_s / one.burn_s, 1.03, QStringLiteral("x"));
    // Neither of these two runs polls fast, so the event-stream clients are the only difference
    // between them. The polled run above would not do as the reference.
    const Figures quiet = run(work, config, many_cases, false, 0);
    const Figures streamed = run(work, config, many_cases, false, stream_clients);
    if (quiet.burn_s <= 0 || streamed.burn_s <= 0)
        return 1;
    out << "  " << many_cases << " cases: burn " << QString::number(quiet.burn_s, 'f', 2)
        << " s alone, " << QString::number(streamed.burn_s, 'f', 2) << " s with "
        << stream_clients << " event-stream clients\n";
    bench_report::ratio(out, QStringLiteral("burn with %1 event-stream clients against none").arg(stream_clients),
                        streamed.burn_s / quiet.burn_s, 1.01, QStringLiteral("x"));
    // Missed goals show only in the printed ratios; the exit status reports whether the runs
    // themselves worked.
    return 0;
}
