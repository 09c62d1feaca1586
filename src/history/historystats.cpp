#include "historystats.h"

#include "historydatabase.h"
#include "historyrollup.h"
#include "process/burnresult.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <map>

namespace {

const QString failure_condition = history_failure_condition(QStringLiteral("burns"));
const QString success_count = QStringLiteral("SUM(CASE WHEN result = 0 THEN 1 ELSE 0 END)");

QString and_where(const QString &where, const QString &condition)
{
    return where + (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "))
           + condition;
}

qint64 number(const QSqlQuery &query, int column)
{
    return query.value(column).toLongLong(); // NULL (a SUM of nothing): 0
}

class Runner : public HistoryQueryRunner
{
public:
    Runner(const QSqlDatabase &db, const QVariantList &values)
        : HistoryQueryRunner(db), values(values)
    {
    }

    // Runs a statement built on the filter's " WHERE ...", binding extra
    // values first, then the filter's.
    bool run(QSqlQuery &query, const QString &statement, const QVariantList &first = {})
    {
        return HistoryQueryRunner::run(query, statement, first + values);
    }

    const QVariantList values;
};

// The summary from the burns themselves, whatever the filter.
HistoryStatus summarize_rows(QSqlDatabase &db, const HistoryFilter &all, HistorySummary &summary)
{
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    QVariantList values;
    const QString where = all.where_clause(values, history_search(db));
    Runner runner(db, values);
    QSqlQuery query;

    if (!runner.run(query,
                    QStringLiteral("SELECT COUNT(*), %1,"
                                   " SUM(CASE WHEN %2 THEN 1 ELSE 0 END),"
                                   " SUM(CASE WHEN result IS NULL THEN 1 ELSE 0 END),"
                                   " SUM(CASE WHEN result = %5 THEN 1 ELSE 0 END),"
                                   " SUM(CASE WHEN result = %3 THEN 1 ELSE 0 END)"
                                   " FROM burns%4")
                        .arg(success_count, failure_condition)
                        .arg(burn_current)
                        .arg(where)
                        .arg(burn_cancelled))
        || !query.next())
        return runner.failed("totals");
    summary.burns = number(query, 0);
    summary.successes = number(query, 1);
    summary.failures = number(query, 2);
    summary.interrupted = number(query, 3);
    summary.cancelled = number(query, 4);
    summary.current = number(query, 5);

    // One row per case: its first and last burn in the range (-1000: no result).
    const QString window = QStringLiteral(
        "OVER (PARTITION BY serial ORDER BY started_at, id"
        " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)");
    if (!runner.run(query,
                    QStringLiteral("SELECT COUNT(*),"
                                   " SUM(CASE WHEN first_result = 0 THEN 1 ELSE 0 END),"
                                   " SUM(CASE WHEN last_result = 0 THEN 1 ELSE 0 END)"
                                   " FROM (SELECT DISTINCT serial,"
                                   " FIRST_VALUE(COALESCE(result, -1000)) %1 AS first_result,"
                                   " LAST_VALUE(COALESCE(result, -1000)) %1 AS last_result"
                                   " FROM burns%2) AS cases")
                        .arg(window,
                             and_where(where, QStringLiteral("serial <> '' AND (result IS NULL"
                                                             " OR result <> %1)")
                                                  .arg(burn_current))))
        || !query.next())
        return runner.failed("yields");
    summary.cases = number(query, 0);
    summary.first_pass_good = number(query, 1);
    summary.final_good = number(query, 2);

    // Per minute of UTC start, each put on its own local day here: every
    // clock's offset is whole minutes, and the offset may change in the range.
    if (!runner.run(query,
                    QStringLiteral("SELECT SUBSTR(started_at, 1, 16) AS minute, %1,"
                                   " SUM(CASE WHEN %2 THEN 1 ELSE 0 END)"
                                   " FROM burns%3 GROUP BY 1 ORDER BY 1")
                        .arg(success_count, failure_condition,
                             and_where(where, QStringLiteral("started_at <> ''")))))
        return runner.failed("days");
    std::map<QDate, HistorySummary::Day> days;
    while (query.next()) {
        const QDateTime minute = QDateTime::fromString(
            query.value(0).toString() + QStringLiteral(":00Z"), Qt::ISODate);
        if (!minute.isValid())
            continue;
        const QDate day = history_local_day(minute.toSecsSinceEpoch());
        HistorySummary::Day &counts = days[day];
        counts.day = day;
        counts.successes += number(query, 1);
        counts.failures += number(query, 2);
    }
    for (const auto &day : days)
        summary.days << day.second;

    if (!runner.run(query, QStringLiteral("SELECT message, COUNT(*) FROM burns%1"
                                          " GROUP BY message ORDER BY 2 DESC, 1")
                               .arg(and_where(where, failure_condition))))
        return runner.failed("failures by message");
    while (query.next())
        summary.messages << HistorySummary::Message{query.value(0).toString(), number(query, 1)};

    if (!runner.run(query,
                    QStringLiteral("SELECT station, COUNT(*), %1,"
                                   " SUM(CASE WHEN result IS NULL OR result <> %2 THEN 1 ELSE 0 END)"
                                   " FROM burns%3 GROUP BY station ORDER BY station")
                        .arg(success_count)
                        .arg(burn_current)
                        .arg(where)))
        return runner.failed("stations");
    std::map<QString, int> station_index;
    while (query.next()) {
        HistorySummary::Station station;
        station.station = query.value(0).toString();
        station.burns = number(query, 1);
        station.successes = number(query, 2);
        station.burned = number(query, 3);
        station_index[station.station] = summary.stations.size();
        summary.stations << station;
    }
    // The median: the middle one or two of each station's sorted times.
    if (!runner.run(query,
                    QStringLiteral("SELECT station, AVG(tenths) / 10.0 FROM (SELECT station, %1"
                                   " AS tenths, ROW_NUMBER() OVER (PARTITION BY station ORDER BY"
                                   " seconds) AS n, COUNT(*) OVER (PARTITION BY station) AS c"
                                   " FROM burns%2) AS ranked WHERE n IN ((c + 1) / 2, (c + 2) / 2)"
                                   " GROUP BY station")
                        .arg(history_tenths_expression(postgres, QStringLiteral("burns")),
                             and_where(where, QStringLiteral("result = 0")))))
        return runner.failed("median times");
    while (query.next()) {
        const auto found = station_index.find(query.value(0).toString());
        if (found != station_index.end())
            summary.stations[found->second].median_seconds = query.value(1).toDouble();
    }
    return {};
}

} // namespace

HistoryStatus summarize_history(const QString &connection_name, const HistoryFilter &filter,
                                HistorySummary &summary, HistorySummarySource source)
{
    summary = HistorySummary();
    HistoryFilter all = filter;
    all.result = HistoryFilter::All;
    QSqlDatabase db = QSqlDatabase::database(connection_name, false);
    const HistoryStatus status = source == HistorySummarySource::Any && history_rollup_serves(all)
                                     ? summarize_from_rollup(db, all, summary)
                                     : summarize_rows(db, all, summary);
    if (!status.ok) {
        summary = HistorySummary();
        return status;
    }
    // One order whatever the server's collation.
    std::stable_sort(summary.messages.begin(), summary.messages.end(),
                     [](const HistorySummary::Message &a, const HistorySummary::Message &b) {
                         return a.failures != b.failures ? a.failures > b.failures
                                                         : a.message < b.message;
                     });
    std::stable_sort(summary.stations.begin(), summary.stations.end(),
                     [](const HistorySummary::Station &a, const HistorySummary::Station &b) {
                         return a.station < b.station;
                     });
    return {};
}

HistoryStatus summarize_history(const HistorySettings &settings, const HistoryFilter &filter,
                                HistorySummary &summary, HistorySummarySource source)
{
    const QString name =
        QStringLiteral("burn_history_summary_%1").arg(quintptr(&summary), 0, 16);
    HistoryStatus status = open_history_reader(settings, name);
    if (status.ok)
        status = summarize_history(name, filter, summary, source);
    close_history_database(name);
    return status;
}

QJsonObject HistorySummary::to_json() const
{
    QJsonArray day_list, message_list, station_list;
    for (const Day &day : days)
        day_list << QJsonObject{{QStringLiteral("day"), day.day.toString(Qt::ISODate)},
                                {QStringLiteral("successes"), day.successes},
                                {QStringLiteral("failures"), day.failures}};
    for (const Message &message : messages)
        message_list << QJsonObject{{QStringLiteral("message"), message.message},
                                    {QStringLiteral("failures"), message.failures}};
    for (const Station &station : stations)
        station_list << QJsonObject{{QStringLiteral("station"), station.station},
                                    {QStringLiteral("burns"), station.burns},
                                    {QStringLiteral("successes"), station.successes},
                                    {QStringLiteral("yield"), station.yield()},
                                    {QStringLiteral("median_seconds"), station.median_seconds}};
    return {
        {QStringLiteral("burns"), burns},
        {QStringLiteral("successes"), successes},
        {QStringLiteral("failures"), failures},
        {QStringLiteral("interrupted"), interrupted},
        {QStringLiteral("cancelled"), cancelled},
        {QStringLiteral("current"), current},
        {QStringLiteral("cases"), cases},
        {QStringLiteral("first_pass_good"), first_pass_good},
        {QStringLiteral("final_good"), final_good},
        {QStringLiteral("first_pass_yield"), first_pass_yield()},
        {QStringLiteral("final_yield"), final_yield()},
        {QStringLiteral("days"), day_list},
        {QStringLiteral("messages"), message_list},
        {QStringLiteral("stations"), station_list},
    };
}
