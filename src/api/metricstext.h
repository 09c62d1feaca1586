#ifndef METRICSTEXT_H
#define METRICSTEXT_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

// What GET /metrics tells, gathered on the station's thread.
struct MetricsFigures
{
    QString station;  // [history] station=, else the host name
    QString version;  // the tool's
    QString bundle;   // the configuration the station burns
    QMap<QString, int> outcomes;        // ok, failed, cancelled, current
    QMap<QString, int> failure_reasons; // the failed ones by reason key
    QVector<double> duration_bounds;    // seconds, ascending
    QVector<int> duration_counts;       // per bound, then above the last
    double duration_sum_s = 0;
    int burns_ended = 0;
    int cases_attached = 0;
    int burns_running = 0;
    bool auto_mode = false;
    qint64 last_burn_msec = 0;          // since the epoch; the start before any burn
    qint64 history_pending_rows = 0;
};

// The Prometheus text exposition format (version 0.0.4) of the figures.
QByteArray metrics_text(const MetricsFigures &figures);
// A label's value as the format writes it between its quotes.
QByteArray metrics_label_value(const QString &value);

#endif // METRICSTEXT_H
