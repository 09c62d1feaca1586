// The headless station's API under load, through the real command line and
// box-sim's emulation of the 115200-baud wire:
// - GET /api/v1/station while 32 cases burn: its median answer time (goal
//   50 ms), and the burns' time against one case's (goal 1.03x);
// - 50 event-stream clients attached: the burns' time against the same run
//   without them (goal under 1% more).
// A burn's time is the longest "seconds" of the run's results.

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

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace {
constexpr int package_bytes = 40 * 1024;
constexpr int many_cases = 32;
constexpr int stream_clients = 50;
const QByteArray token = "bench-token";

struct Figures
{
    double burn_s = -1;      // the longest burn of the run
    double median_ms = -1;   // of GET /api/v1/station during the burns
    int requests = 0;
};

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
    cli.start({"station", "--config", config, "--json", "--settings", settings, "--log",
               work.file_path(QStringLiteral("bench.log")), "--listen", "127.0.0.1:0"});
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
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [s = socket.get(), &streamed]() { streamed += s->readAll().size(); });
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        socket->waitForConnected(10000);
        socket->write("GET /api/v1/events HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token
                      + "\r\n\r\n");
        followers.push_back(std::move(socket));
    }

    QNetworkAccessManager network;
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
        if (poll && status == 200)
            latencies.push_back(clock.nsecsElapsed() / 1e6);
        const QJsonObject counters =
            QJsonDocument::fromJson(answer).object().value("counters").toObject();
        int ended = 0;
        for (const QJsonValue &count : counters)
            ended += count.toInt();
        if (ended >= cases)
            break;
        QEventLoop pause;
        QTimer::singleShot(poll ? 20 : 500, &pause, &QEventLoop::quit);
        pause.exec();
    }
    cli.wait_for_line([&](const QJsonObject &) { return cli.events("result").size() >= cases; });
    int ok = 0;
    for (const QJsonObject &result : cli.events("result")) {
        ok += result.value("code").toInt() == 0;
        figures.burn_s = std::max(figures.burn_s, result.value("seconds").toDouble());
    }
    if (ok != cases) {
        std::fprintf(stderr, "%d of %d burns succeeded\n", ok, cases);
        figures.burn_s = -1;
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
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
    out << "headless station, wire emulation, package of about " << package_bytes / 1024 << " KB\n";
    out.flush();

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
    const Figures quiet = run(work, config, many_cases, false, 0);
    const Figures streamed = run(work, config, many_cases, false, stream_clients);
    if (quiet.burn_s <= 0 || streamed.burn_s <= 0)
        return 1;
    out << "  " << many_cases << " cases: burn " << QString::number(quiet.burn_s, 'f', 2)
        << " s alone, " << QString::number(streamed.burn_s, 'f', 2) << " s with "
        << stream_clients << " event-stream clients\n";
    bench_report::ratio(out, QStringLiteral("burn with %1 event-stream clients against none").arg(stream_clients),
                        streamed.burn_s / quiet.burn_s, 1.01, QStringLiteral("x"));
    return 0;
}
