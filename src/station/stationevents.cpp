#include "station/stationevents.h"

#include "history/historyfilter.h"
#include "process/burnresult.h"
#include "station/station.h"

const QVector<double> &StationEvents::duration_buckets()
{
    // A burn of one case takes tens of seconds; a verify wait adds minutes.
    static const QVector<double> bounds{10, 20, 30, 45, 60, 90, 120, 180, 300, 600};
    return bounds;
}

StationEvents::StationEvents(Station *station, const QString &station_name, QObject *parent)
    : QObject(parent), station(station), name(station_name),
      buckets(duration_buckets().size() + 1, 0)
{
    for (const char *outcome : {"ok", "failed", "cancelled", "current"})
        outcome_counts.insert(QLatin1String(outcome), 0);
    // Every way a burn can fail has its count from the start; the reasons of
    // the other outcomes are not failures.
    const QStringList not_failures{QLatin1String(burn_reason::ok), QLatin1String(burn_reason::verified),
                                   QLatin1String(burn_reason::current),
                                   QLatin1String(burn_reason::cancelled)};
    for (const QString &reason : burn_reason_keys())
        if (!not_failures.contains(reason))
            reason_counts.insert(reason, 0);
    StationCases *cases = station->cases();
    connect(cases, &StationCases::reset_done, this, [this, cases]() {
        attached.clear();
        for (int row = 0; row < cases->size(); ++row)
            attach_row(row);
    });
    connect(cases, &StationCases::added, this, &StationEvents::attach_row);
    connect(cases, &StationCases::case_updated, this, &StationEvents::attach_row);
    connect(cases, &StationCases::burn_changed, this, [this, cases](int row) {
        if (cases->state(row) == StationCases::State::burning)
            last_percent.insert(cases->device(row).port, -1);
    });
    connect(cases, &StationCases::progress_changed, this, [this, cases](int row) {
        const QString port = cases->device(row).port;
        const int percent = cases->at(row).per_mille / 10;
        // Whole percents only, as burn --json tells them.
        auto last = last_percent.find(port);
        if (last == last_percent.end() || percent <= *last)
            return;
        *last = percent;
        send(burn_json::progress(port, percent));
    });
    connect(station, &Station::port_detached, this, [this](const QString &port) {
        if (!attached.remove(port))
            return;
        send(burn_json::case_detached(port));
        emit case_detached(port);
    });
    connect(station, &Station::burn_ended, this, &StationEvents::ended_burn);
    connect(station, &Station::burn_corrected, this,
            [this](const FoundDevice &target, const JobResult &earlier, const JobResult &corrected) {
                // The burn counts once, as what it turned out to be.
                count(earlier, -1);
                count(corrected, +1);
                send(burn_json::result(target, corrected)
                         .add(QStringLiteral("corrected"), true)
                         .add(QStringLiteral("earlier_code"), earlier.code)
                         .add(QStringLiteral("earlier_reason"), earlier.reason_key()));
                emit burn_ended(target, corrected);
            });
    connect(station, &Station::bundle_changed, this, [this, station]() {
        send(burn_json::config_changed(station->bundle().to_json()));
    });
}

void StationEvents::send(const JsonLine &json_line)
{
    emit line(burn_json::stamped(json_line, name).text());
}

QString StationEvents::outcome(const JobResult &result)
{
    // The history's sets, so that metrics and history --result count alike.
    return history_outcome_key(result.code, false);
}

void StationEvents::attach_row(int row)
{
    const StationCases::Case &c = station->cases()->at(row);
    const FoundDevice device = c.device;
    attached.insert(device.port);
    JsonLine json = burn_json::case_attached(device);
    json.add(QStringLiteral("duplicate_serial"), c.duplicate_serial)
        .add(QStringLiteral("state"), StationCases::state_name(c.state))
        .add(QStringLiteral("back_after_burn"), c.back_after_burn)
        .add(QStringLiteral("held"), c.held);
    if (c.held)
        json.add(QStringLiteral("note"), StationCases::held_text());
    send(json);
    emit case_attached(device);
}

void StationEvents::count(const JobResult &result, int by)
{
    const QString counted = outcome(result);
    outcome_counts[counted] += by;
    if (counted == QLatin1String("failed"))
        reason_counts[result.reason_key()] += by;
}

void StationEvents::ended_burn(const FoundDevice &target, const JobResult &result)
{
    last_percent.remove(target.port);
    count(result, +1);
    const double seconds = double(result.msec) / 1000.0;
    const QVector<double> &bounds = duration_buckets();
    int bucket = 0;
    while (bucket < bounds.size() && seconds > bounds.at(bucket))
        ++bucket;
    ++buckets[bucket];
    duration_sum += seconds;
    ++ended;
    last_burn = QDateTime::currentDateTimeUtc();
    send(burn_json::result(target, result));
    emit burn_ended(target, result);
}
