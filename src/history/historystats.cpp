/*
 * Fills a HistorySummary with the figures of the burns a filter selects, either from the counts
 * the database keeps or by running a series of SQL statements over the rows. Both ways meet in the
 * overload that takes a connection name, which sorts the lists, so that their order does not
 * depend on the source. The overload that takes settings wraps it in a connection of its own. A
 * failure at any step travels back as a HistoryStatus, and the caller's summary is then empty.
 */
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

qint64 number(const QSqlQuery &query, int column)
{
    return query.value(column).toLongLong(); // NULL (a SUM of nothing): 0
}

// The summary from the burns themselves, whatever the filter: the summary_*
// statements of queries.sql.
HistoryStatus summarize_rows(QSqlDatabase &db, const HistoryFilter &all, HistorySummary &summary)
{
    // The driver decides only which of the two statements for the median times is run further
    // down.
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    const HistoryFilter::Search search = history_search(db);
    HistoryQueryRunner runner(db);
    QSqlQuery query;
    // The bound values are built afresh with each statement, as both come from the same filter.
    // All statements share one query object, so a result has to be read to its end before the next
    // run replaces it.
    const auto run = [&](const char *name) {
        QVariantList values;
        const QString statement = all.in_statement(QLatin1String(name), values, search);
        return runner.run(query, statement, values);
    };

    if (!run("summary_totals") || !query.next())
        return runner.failed("totals");
    // Columns are read by position: their order in the SQL and the order here must change
    // together.
    summary.burns = number(query, 0);
    summary.successes = number(query, 1);
    summary.failures = number(query, 2);
    summary.interrupted = number(query, 3);
    summary.cancelled = number(query, 4);
    summary.current = number(query, 5);

    if (!run("summary_yields") || !query.next())
        return runner.failed("yields");
    summary.cases = number(query, 0);
    summary.first_pass_good = number(query, 1);
    summary.final_good = number(query, 2);

    // Each minute on the local day it falls on: every clock's offset is
    // whole minutes, and the offset may change in the range.
    if (!run("summary_minutes"))
        return runner.failed("days");
    std::map<QDate, HistorySummary::Day> days;
    while (query.next()) {
        // The text from the database stops at the minute; the suffix completes it as a UTC time.
        // With a local clock one hour ahead, 2024-03-05T23:30 becomes 23:30:00Z and counts for 6
        // March.
        const QDateTime minute = QDateTime::fromString(
            query.value(0).toString() + QStringLiteral(":00Z"), Qt::ISODate);
        if (!minute.isValid())
            continue;
        const QDate day = history_local_day(minute.toSecsSinceEpoch());
        // A day met for the first time starts with zero counts, and later minutes add to it. The
        // map is ordered by date, which gives summary.days its oldest-first order.
        HistorySummary::Day &counts = days[day];
        counts.day = day;
        counts.successes += number(query, 1);
        counts.failures += number(query, 2);
    }
    for (const auto &day : days)
        summary.days << day.second;

    if (!run("summary_messages"))
        return runner.failed("failures by message");
    while (query.next())
        summary.messages << HistorySummary::Message{query.value(0).toString(), number(query, 1)};

    if (!run("summary_reasons"))
        return runner.failed("failures by reason");
    while (query.next())
        summary.reasons << HistorySummary::Reason{query.value(0).toString(), number(query, 1)};

    if (!run("summary_stations"))
        return runner.failed("stations");
    std::map<QString, int> station_index;
    while (query.next()) {
        HistorySummary::Station station;
        station.station = query.value(0).toString();
        station.burns = number(query, 1);
        station.successes = number(query, 2);
        station.burned = number(query, 3);
        // The size before the append is the index the station is about to get.
        station_index[station.station] = summary.stations.size();
        summary.stations << station;
    }
    // Counted by time here: a window over the rows costs more than the rest.
    if (!run(postgres ? "postgres_summary_tenths" : "sqlite_summary_tenths"))
        return runner.failed("median times");
    // Per station, how many burns took each time in tenths of a second, the form
    // history_median_seconds() takes.
    std::map<QString, std::map<qint64, qint64>> tenths;
    while (query.next())
        tenths[query.value(0).toString()][number(query, 1)] += number(query, 2);
    for (const auto &station : tenths) {
        // Looked up with find() so that a name missing from the station list adds nothing. A
        // station without times keeps its median of 0.
        const auto found = station_index.find(station.first);
        if (found != station_index.end())
            summary.stations[found->second].median_seconds = history_median_seconds(station.second);
    }
    return {};
}

} // namespace


HistoryStatus summarize_history(const QString &connection_name, const HistoryFilter &filter,
                                HistorySummary &summary, HistorySummarySource source)
{
    summary = HistorySummary();
    HistoryFilter all = filter;
    // With a result choice left in, the other outcomes would drop out of the totals and yields.
    all.result = HistoryFilter::All;
    // The false keeps Qt from opening the connection here: the caller must have opened it, in this
    // same thread.
    QSqlDatabase db = QSqlDatabase::database(connection_name, false);
    const HistoryStatus status = source == HistorySummarySource::Any && history_rollup_serves(all)
                                     ? summarize_from_rollup(db, all, summary)
                                     : summarize_rows(db, all, summary);
    if (!status.ok) {
        // A later statement can fail after earlier ones have filled their fields; the reset keeps
        // half a summary from being shown as a whole one.
        summary = HistorySummary();
        return status;
    }
    // One order whatever the server's collation.
    std::stable_sort(summary.messages.begin(), summary.messages.end(),
                     [](const HistorySummary::Message &a, const HistorySummary::Message &b) {
                         // Equal counts fall back to QString's own comparison, so two messages
                         // with 3 failures each come out in the same order on either database.
                         return a.failures != b.failures ? a.failures > b.failures
                                                         : a.message < b.message;
                     });
    std::stable_sort(summary.reasons.begin(), summary.reasons.end(),
                     [](const HistorySummary::Reason &a, const HistorySummary::Reason &b) {
                         return a.failures != b.failures ? a.failures > b.failures
                                                         : a.reason < b.reason;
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
    // Qt's connection names are shared by the whole process, and adding one under a name in use
    // replaces it. The address of the result keeps calls running at the same time apart, as long
    // as each has its own summary.
    const QString name =
        QStringLiteral("burn_history_summary_%1").arg(quintptr(&summary), 0, 16);
    HistoryStatus status = open_history_reader(settings, name);
    if (status.ok)
        status = summarize_history(name, filter, summary, source);
    // Reached after a failed open too. The QSqlDatabase and QSqlQuery objects of the call above
    // are gone by now, as Qt requires before a connection is removed.
    close_history_database(name);
    return status;
}

