#ifndef STATIONSERVER_H
#define STATIONSERVER_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class HistoryStore;
class Station;
class StationEvents;

// What the API needs from the settings and the command line.
struct ApiSettings
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;             // 0: any free port, see StationServer::port()
    QByteArray token;         // required; allows everything; never logged
    QByteArray read_token;    // optional; allows every GET; never logged
    QString bundles;          // the folder PUT /api/v1/config may choose from
    // Why a bundle's configuration cannot be burned; empty when it can.
    std::function<QString(const QString &)> config_check;
    QString certificate;      // both set: HTTPS
    QString key;
    QString language;         // of the status page: zh_CN or en
    QString settings_path;    // where the history's settings are
    // True once the process is asked to stop; read on any thread, from the
    // instant of the signal. May be empty.
    std::function<bool()> stopping;
};

// The station's HTTP API and status page: one handler per route, a request
// in and its answer out, over an event-driven transport (httptransport.h).
// The transport's thread never touches the station: calls are queued to this
// object's thread and answered within a named bound (apibounds.h), or
// withdrawn; history queries run on threads of their own, in a bounded queue.
class StationServer : public QObject
{
    Q_OBJECT
public:
    // station, events, history: not owned; they outlive the server.
    StationServer(Station *station, StationEvents *events, HistoryStore *history,
                  const ApiSettings &settings, QObject *parent);
    ~StationServer() override;

    // Binds and starts serving; false with the reason in error.
    bool start(QString *error);
    // The port it listens on, once started.
    int port() const;
    // From now on, requests that would start work get 503 "the station is stopping".
    void set_stopping();
    // Ends every event stream, closes every connection and stops listening,
    // within a bound whatever the clients do.
    void stop();

    // The tokens and the folder of bundles read again (a hang-up): requests
    // from now on are judged by these. Any thread.
    void set_access(const QByteArray &token, const QByteArray &read_token, const QString &bundles);

    // The answer of GET /api/v1/station, on the station's thread.
    QByteArray station_json() const;
    // The answer of GET /metrics, on the station's thread.
    QByteArray metrics_text() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // STATIONSERVER_H
