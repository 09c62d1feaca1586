/*
 * Turns a snapshot of a station's figures into one text that a Prometheus scraper can read.
 * metrics_text appends the metrics in a fixed order, HELP and TYPE lines first and samples after,
 * and passes the text labels taken from the figures through metrics_label_value, so that no value
 * can end its quotes early. Both functions work on their arguments alone and keep no state.
 */
#include "metricstext.h"

QByteArray metrics_label_value(const QString &value)
{
    QByteArray out;
    // Going byte by byte works for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and cannot match the three ASCII characters escaped here.
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray metrics_text(const MetricsFigures &f)
{
    auto label = [](const char *name, const QString &value) {
        return QByteArray(name) + "=\"" + metrics_label_value(value) + '"';
    };
    QByteArray text;
    text += "# HELP upgrader_info The station, the tool's version and the bundle it burns.\n"
            "# TYPE upgrader_info gauge\n"
            "upgrader_info{"
        + label("station", f.station) + ',' + label("version", f.version) + ','
        + label("bundle", f.bundle) + "} 1\n";
    text += "# HELP upgrader_burns_total Burns ended, by outcome; failures also by reason.\n"
            "# TYPE upgrader_burns_total counter\n";
    for (auto it = f.outcomes.cbegin(); it != f.outcomes.cend(); ++it) {
        // A failure is counted once, under its reason: a sum over the series
        // counts every burn once.
        if (it.key() == QLatin1String("failed"))
            continue;
        text += "upgrader_burns_total{" + label("outcome", it.key()) + "} "
            + QByteArray::number(it.value()) + '\n';
    }
    for (auto it = f.failure_reasons.cbegin(); it != f.failure_reasons.cend(); ++it)
        text += "upgrader_burns_total{outcome=\"failed\"," + label("reason", it.key()) + "} "
            + QByteArray::number(it.value()) + '\n';
    text += "# HELP upgrader_burn_duration_seconds How long burns took, verify wait included.\n"
            "# TYPE upgrader_burn_duration_seconds histogram\n";
    int cumulative = 0;
    // Buckets are cumulative: counts 2, 3, 1 for bounds 10, 20, 30 come out as 2, 5, 6. value(i)
    // gives 0 where a count is missing, so a short list is not read past its end.
    for (int i = 0; i < f.duration_bounds.size(); ++i) {
        cumulative += f.duration_counts.value(i);
        text += "upgrader_burn_duration_seconds_bucket{le=\""
            + QByteArray::number(f.duration_bounds.at(i)) + "\"} " + QByteArray::number(cumulative)
            + '\n';
    }
    // The +Inf bucket has to equal the _count sample, so both print burns_ended.
    text += "upgrader_burn_duration_seconds_bucket{le=\"+Inf\"} " + QByteArray::number(f.burns_ended)
        + '\n';
    text += "upgrader_burn_duration_seconds_sum " + QByteArray::number(f.duration_sum_s) + '\n';
    text += "upgrader_burn_duration_seconds_count " + QByteArray::number(f.burns_ended) + '\n';
    text += "# HELP upgrader_cases_attached Cases attached to the station now.\n"
            "# TYPE upgrader_cases_attached gauge\n"
            "upgrader_cases_attached "
        + QByteArray::number(f.cases_attached) + '\n';
    text += "# HELP upgrader_burns_running Burns running now.\n"
            "# TYPE upgrader_burns_running gauge\n"
            "upgrader_burns_running "
        + QByteArray::number(f.burns_running) + '\n';
    text += "# HELP upgrader_auto_mode 1 while the station burns every case plugged in.\n"
            "# TYPE upgrader_auto_mode gauge\n"
            "upgrader_auto_mode "
        + QByteArray(f.auto_mode ? "1" : "0") + '\n';
    // 'f' with three decimals keeps the milliseconds: 1500 becomes 1.500. The default format has
    // six significant digits and would round an epoch time.
    text += "# HELP upgrader_last_burn_timestamp_seconds When the last burn ended (the start "
            "before the first).\n"
            "# TYPE upgrader_last_burn_timestamp_seconds gauge\n"
            "upgrader_last_burn_timestamp_seconds "
        + QByteArray::number(double(f.last_burn_msec) / 1000.0, 'f', 3) + '\n';
    text += "# HELP upgrader_history_pending_rows History rows kept in the journal until the "
            "database takes them.\n"
            "# TYPE upgrader_history_pending_rows gauge\n"
            "upgrader_history_pending_rows "
        + QByteArray::number(f.history_pending_rows) + '\n';
    return text;
}
