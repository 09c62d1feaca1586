#ifndef STATIONEVENTS_H
#define STATIONEVENTS_H

#include "station/burnjson.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVector>

class Station;
struct FoundDevice;
struct JobResult;

// What a station does, told as the JSON lines of the command line's --json
// (case, progress, result), and tallied: burns by outcome and their
// durations, the cases attached now. Lives on the station's thread.
class StationEvents : public QObject
{
    Q_OBJECT
public:
    // The upper bounds of the burn-duration buckets, in seconds.
    static const QVector<double> &duration_buckets();

    // station_name: what every event says in "station".
    StationEvents(Station *station, const QString &station_name, QObject *parent);

    QString station_name() const { return name; }

    // Burns ended by outcome: ok, failed, cancelled, current.
    QMap<QString, int> outcomes() const { return outcome_counts; }
    // Failed burns by reason key (burn_reason_keys(), each from 0).
    QMap<QString, int> failure_reasons() const { return reason_counts; }
    // Burns per bucket of duration_buckets() (not cumulative), and the sum.
    QVector<int> duration_counts() const { return buckets; }
    double duration_sum_s() const { return duration_sum; }
    int burns_ended() const { return ended; }
    // When the last burn ended; when the station started, before the first.
    QDateTime last_burn_time() const { return last_burn; }
    int attached_count() const { return attached.size(); }
    bool is_attached(const QString &port) const { return attached.contains(port); }

    // The outcome a result counts as.
    static QString outcome(const JobResult &result);

signals:
    void line(const QByteArray &json);
    // A case answered, or was pulled out (device then has only the port).
    void case_attached(const FoundDevice &device);
    void case_detached(const QString &port);
    void burn_ended(const FoundDevice &target, const JobResult &result);

private:
    void attach_row(int row);
    // Emits line() with the station's name and the time.
    void send(const JsonLine &json_line);
    void ended_burn(const FoundDevice &target, const JobResult &result);

    Station *const station;
    const QString name;
    // Counts a burn in (+1) or out (-1) of the outcomes and failure reasons.
    void count(const JobResult &result, int by);
    QMap<QString, int> reason_counts;
    QDateTime last_burn = QDateTime::currentDateTimeUtc();
    QSet<QString> attached;          // ports
    QHash<QString, int> last_percent; // per port, of the burn running there
    QMap<QString, int> outcome_counts;
    QVector<int> buckets;
    double duration_sum = 0;
    int ended = 0;
};

#endif // STATIONEVENTS_H
