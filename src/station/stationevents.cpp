/*
 * Turns the signals of a station and its case list into JSON lines and into signals of its own,
 * and keeps the burn counts and durations. Row changes go through attach_row(), ended burns
 * through ended_burn(). Attached ports and the last told percent are remembered by port, which
 * decides whether a detach or a progress step is told.
 */
#include "station/stationevents.h"

#include "history/historyfilter.h"
#include "process/burnresult.h"
#include "station/station.h"

// Upper bounds in seconds, inclusive. They must stay ascending, because ended_burn() stops at the
// first bound that is not exceeded.
const QVector<double> &StationEvents::duration_buckets()
{
    // A burn of one case takes tens of seconds; a verify wait adds minutes.
    static const QVector<double> bounds{10, 20, 30, 45, 60, 90, 120, 180, 300, 600};
    return bounds;
}

// There is one bucket more than bounds, for burns longer than the last bound.
StationEvents::StationEvents(Station *station, QObject *parent)
    : QObject(parent), station(station), buckets(duration_buckets().size() + 1, 0)
{
    // These outcomes exist with a count of zero before any burn has ended.
    for (const char *name : {"ok", "failed", "cancelled", "current"})
        outcome_counts.insert(QLatin1String(name), 0);
    StationCases *cases = station->cases();
    connect(cases, &StationCases::reset_done, this, [this, cases]() {
        // Rebuilt from the new rows; ports that dropped out get no detached line here.
        attached.clear();
        for (int row = 0; row < cases->size(); ++row)
            attach_row(row);
    });
    connect(cases, &StationCases::added, this, &StationEvents::attach_row);
    // Every update announces the row again, even if only its duplicate flag changed.
    connect(cases, &StationCases::case_updated, this, &StationEvents::attach_row);
    connect(cases, &StationCases::burn_changed, this, [this, cases](int row) {
        // Starting at -1 lets 0 percent be told as the first step.
        if (cases->state(row) == StationCases::State::burning)
            last_percent.insert(cases->device(row).port, -1);
    });
    connect(cases, &StationCases::progress_changed, this, [this, cases](int row) {
        const QString port = cases->device(row).port;
        const int percent = cases->at(row).per_mille / 10;
        // Whole percents only, as burn --json tells them.
        auto last = last_percent.find(port);
        // No entry means no burn is running on the port. Per mille 450 gives 45 and is told; 459
        // gives 45 again and is not.
        if (last == last_percent.end() || percent <= *last)
            return;
        *last = percent;
        emit line(burn_json::progress(port, percent).text());
    });
    connect(station, &Station::port_detached, this, [this](const QString &port) {
        // Only a port announced before is told as detached, and only once until it is attached
        // again.
        if (!attached.remove(port))
            return;
        emit line(burn_json::case_detached(port).text());
        emit case_detached(port);
    });
    connect(station, &Station::burn_ended, this, &StationEvents::ended_burn);
    connect(station, &Station::burn_corrected, this,
            [this](const FoundDevice &target, const JobResult &earlier, const JobResult &corrected) {
                // The burn counts once, as what it turned out to be.
                --outcome_counts[outcome(earlier)];
                ++outcome_counts[outcome(corrected)];
                emit line(burn_json::result(target, corrected)
                              .add(QStringLiteral("corrected"), true)
                              .add(QStringLiteral("earlier_code"), earlier.code)
                              .add(QStringLiteral("earlier_reason"), earlier.reason_key())
                              .text());
                // This is a second burn_ended() for the same burn, so a listener that counts them
                // must allow for it.
                emit burn_ended(target, corrected);
            });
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
    emit line(json.text());
    emit case_attached(device);
}

void StationEvents::ended_burn(const FoundDevice &target, const JobResult &result)
{
    // Removed first, so that late progress on this port finds no entry and is not told after the
    // result.
    last_percent.remove(target.port);
    ++outcome_counts[outcome(result)];
    const double seconds = double(result.msec) / 1000.0;
    const QVector<double> &bounds = duration_buckets();
    int bucket = 0;
    // A burn of exactly 30 seconds passes 10 and 20 and lands in bucket 2; one of 601 seconds
    // passes all ten bounds and lands in bucket 10. Each burn is counted in one bucket only, not
    // cumulatively.
    while (bucket < bounds.size() && seconds > bounds.at(bucket))
        ++bucket;
    ++buckets[bucket];
    duration_sum += seconds;
    ++ended;
    emit line(burn_json::result(target, result).text());
    emit burn_ended(target, result);
}
