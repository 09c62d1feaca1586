#include "historyrollup.h"

#include "historydatabase.h"
#include "historystats.h"
#include "burnrecord.h"
#include "process/resultcodes.h"

#include <QDateTime>
#include <QSqlQuery>

#include <algorithm>
#include <map>

namespace {

constexpr qint64 slot_seconds = 15 * 60; // every zone's midnight falls on one
constexpr qint64 day_seconds = 24 * 60 * 60;
constexpr int no_result = -1000; // an interrupted burn's result in the counts
constexpr int no_slot = -1;      // a case's first (last) burn has no neighbour there

// PostgreSQL's advisory locks of one case's burns: this class, and the
// hash of the serial number.
constexpr int postgres_case_lock_class = 0x374B33; // "7K3"

// Outcomes per station: the counts a station's line needs.
enum Outcome { outcome_success = 0, outcome_current = 1, outcome_other = 2 };

// The 15-minute slot (or UTC day: width) of a row's start; only for rows
// with a start.
QString start_unit(bool postgres, const QString &row, qint64 width)
{
    return (postgres ? QStringLiteral("CAST(FLOOR(EXTRACT(EPOCH FROM CAST(LEFT(%1.started_at, 23)"
                                      " AS timestamp)) / %2) AS bigint)")
                     : QStringLiteral("(CAST(strftime('%s', %1.started_at) AS INTEGER) / %2)"))
        .arg(row)
        .arg(width);
}

QString outcome(const QString &row)
{
    return QStringLiteral("CASE WHEN %1.result = 0 THEN %2 WHEN %1.result = %3 THEN %4 ELSE %5 END")
        .arg(row)
        .arg(outcome_success)
        .arg(burn_current)
        .arg(outcome_current)
        .arg(outcome_other);
}

QString good(const QString &row)
{
    return QStringLiteral("CASE WHEN %1.result = 0 THEN 1 ELSE 0 END").arg(row);
}

// A burn of a case, as the yields count them.
QString linked(const QString &row)
{
    return QStringLiteral("%1.serial <> '' AND %1.started_at <> ''"
                          " AND (%1.result IS NULL OR %1.result <> %2)")
        .arg(row)
        .arg(burn_current);
}

// The id of the case's burn just before (after) `row`, leaving `row` itself out.
QString neighbour(const QString &row, bool after)
{
    return QStringLiteral("(SELECT b.id FROM burns b WHERE b.serial = %1.serial AND b.id <> %1.id"
                          " AND %2 AND (b.started_at %3 %1.started_at OR (b.started_at ="
                          " %1.started_at AND b.id %3 %1.id)) ORDER BY b.started_at %4, b.id %4"
                          " LIMIT 1)")
        .arg(row, linked(QStringLiteral("b")), after ? QStringLiteral(">") : QStringLiteral("<"),
             after ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

QString upsert(const QString &table, const QString &keys, const QString &select)
{
    return QStringLiteral("INSERT INTO %1 (%2, n) %3 ON CONFLICT (%2) DO UPDATE"
                          " SET n = %1.n + excluded.n")
        .arg(table, keys, select);
}

// What one row adds to the counts (sign 1), or takes from them (-1): the
// statements of an SQLite trigger, with `row` being new or old.
QStringList count_row(const QString &row, int sign)
{
    constexpr bool postgres = false; // SQLite only
    const QString slot = start_unit(postgres, row, slot_seconds);
    const QString plus = QString::number(sign), minus = QString::number(-sign);
    QStringList statements{
        upsert(QStringLiteral("burn_counts"), QStringLiteral("slot, result, message"),
               QStringLiteral("SELECT %1, COALESCE(%2.result, %3), CASE WHEN %4 THEN %2.message"
                              " ELSE '' END, %5 WHERE %2.started_at <> ''")
                   .arg(slot, row)
                   .arg(no_result)
                   .arg(history_failure_condition(row), plus)),
        upsert(QStringLiteral("burn_station_days"), QStringLiteral("day, station, outcome, tenths"),
               QStringLiteral("SELECT %1, %2.station, %3, CASE WHEN %2.result = 0 THEN %4"
                              " ELSE -1 END, %5 WHERE %2.started_at <> ''")
                   .arg(start_unit(postgres, row, day_seconds), row, outcome(row),
                        history_tenths_expression(postgres, row), plus)),
    };

    // The burns before and after it of the same case see it as their
    // neighbour instead of each other (or the other way round).
    const QString before = neighbour(row, false), after = neighbour(row, true);
    const auto slot_of = [&](const QString &id) {
        return QStringLiteral("COALESCE((SELECT %1 FROM burns c WHERE c.id = %2), %3)")
            .arg(start_unit(postgres, QStringLiteral("c"), slot_seconds), id)
            .arg(no_slot);
    };
    const QString links = QStringLiteral("burn_case_links");
    const QString link_keys = QStringLiteral("slot, good, side, other");
    const auto relink = [&](const QString &id, int side, const QString &other, const QString &n) {
        return upsert(links, link_keys,
                      QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM burns p WHERE %6 AND p.id = %7")
                          .arg(start_unit(postgres, QStringLiteral("p"), slot_seconds),
                               good(QStringLiteral("p")))
                          .arg(side)
                          .arg(other, n, linked(row), id));
    };
    const auto own = [&](int side, const QString &other) {
        return upsert(links, link_keys,
                      QStringLiteral("SELECT %1, %2, %3, %4, %5 WHERE %6")
                          .arg(slot, good(row))
                          .arg(side)
                          .arg(other, plus, linked(row)));
    };
    statements << relink(before, 1, slot_of(after), minus) << relink(before, 1, slot, plus)
               << relink(after, 0, slot_of(before), minus) << relink(after, 0, slot, plus)
               << own(0, slot_of(before)) << own(1, slot_of(after));
    return statements;
}

QString joined(const QStringList &statements)
{
    return statements.join(QStringLiteral(";\n")) + QLatin1Char(';');
}

// Columns whose change moves a row in the counts.
const char *const counted_columns = "started_at, serial, station, result, message, seconds";

QString changed()
{
    QStringList conditions;
    for (const QString &column : QString::fromLatin1(counted_columns).split(QStringLiteral(", ")))
        conditions << QStringLiteral("old.%1 IS NOT new.%1").arg(column);
    return conditions.join(QStringLiteral(" OR "));
}

// What one PostgreSQL statement changed in the counts: the rows `removed`
// (a relation) take their part out, the rows `added` put theirs in; the
// links of every case they touch are counted again, before and after.
QString delta_statements(const QString &added, const QString &removed)
{
    constexpr bool postgres = true; // PostgreSQL only
    const QString d = QStringLiteral("d");
    const QString delta = QStringLiteral(
        "(SELECT id, started_at, serial, station, result, message, seconds, 1 AS sign FROM %1 AS a"
        " UNION ALL SELECT id, started_at, serial, station, result, message, seconds, -1 FROM %2"
        " AS r)").arg(added, removed);
    // Only keys that change, in key order: two stations' statements lock
    // the rows they share in the same order, so neither waits on the other
    // in a circle.
    const QString keep_change = QStringLiteral(" HAVING SUM(d.sign) <> 0");
    QStringList statements{
        upsert(QStringLiteral("burn_counts"), QStringLiteral("slot, result, message"),
               QStringLiteral("SELECT %1, COALESCE(d.result, %2), CASE WHEN %3 THEN d.message"
                              " ELSE '' END, SUM(d.sign) FROM %4 AS d WHERE d.started_at <> ''"
                              " GROUP BY 1, 2, 3%5 ORDER BY 1, 2, 3")
                   .arg(start_unit(postgres, d, slot_seconds))
                   .arg(no_result)
                   .arg(history_failure_condition(d), delta, keep_change)),
        upsert(QStringLiteral("burn_station_days"), QStringLiteral("day, station, outcome, tenths"),
               QStringLiteral("SELECT %1, d.station, %2, CASE WHEN d.result = 0 THEN %3 ELSE -1 END,"
                              " SUM(d.sign) FROM %4 AS d WHERE d.started_at <> ''"
                              " GROUP BY 1, 2, 3, 4%5 ORDER BY 1, 2, 3, 4")
                   .arg(start_unit(postgres, d, day_seconds), outcome(d),
                        history_tenths_expression(postgres, d), delta, keep_change)),
    };
    // Each touched case's burns as they are now (+1) and as they were (-1).
    const QString cases = QStringLiteral("(SELECT serial FROM %1 AS a WHERE serial <> ''"
                                         " UNION SELECT serial FROM %2 AS r WHERE serial <> '')")
                              .arg(added, removed);
    const QString chains = QStringLiteral(
        "(SELECT b.id, b.started_at, b.serial, b.result, 1 AS sign FROM burns b"
        " WHERE b.serial IN %1"
        " UNION ALL SELECT b.id, b.started_at, b.serial, b.result, -1 FROM burns b"
        " WHERE b.serial IN %1 AND b.id NOT IN (SELECT id FROM %2 AS a)"
        " UNION ALL SELECT r.id, r.started_at, r.serial, r.result, -1 FROM %3 AS r)")
                               .arg(cases, added, removed);
    // Two stations writing burns of one case at once would each count its
    // links without the other's burn; the second waits for the first here,
    // then sees it. In a fixed order, so that two such waits never cross.
    statements.prepend(QStringLiteral("PERFORM pg_advisory_xact_lock(%1, k) FROM (SELECT DISTINCT"
                                      " hashtext(serial) AS k FROM %2 AS c ORDER BY k) AS keys")
                           .arg(postgres_case_lock_class)
                           .arg(cases));
    const QString slot = start_unit(postgres, d, slot_seconds);
    statements << upsert(
        QStringLiteral("burn_case_links"), QStringLiteral("slot, good, side, other"),
        QStringLiteral("SELECT slot, good, sides.side, COALESCE(CASE WHEN sides.side = 0 THEN"
                       " before ELSE after END, %1), SUM(sign) FROM (SELECT %2 AS slot, %3 AS good,"
                       " LAG(%2) OVER w AS before, LEAD(%2) OVER w AS after, d.sign FROM %4 AS d"
                       " WHERE %5 WINDOW w AS (PARTITION BY d.sign, d.serial ORDER BY d.started_at,"
                       " d.id)) AS chain CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides"
                       " GROUP BY 1, 2, 3, 4 HAVING SUM(sign) <> 0 ORDER BY 1, 2, 3, 4")
            .arg(no_slot)
            .arg(slot, good(d), chains, linked(d)));
    return joined(statements);
}

} // namespace

QString history_failure_condition(const QString &alias)
{
    return QStringLiteral("%1.result IS NOT NULL AND %1.result NOT IN (0, %2, %3)")
        .arg(alias)
        .arg(burn_current)
        .arg(burn_cancelled);
}

QString history_tenths_expression(bool postgres, const QString &alias)
{
    return (postgres ? QStringLiteral("CAST(FLOOR(%1.seconds * 10 + 0.5) AS bigint)")
                     : QStringLiteral("CAST(%1.seconds * 10 + 0.5 AS INTEGER)"))
        .arg(alias);
}

QStringList history_rollup_statements(bool postgres)
{
    const QString big = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    // The summary reads the keys' index alone: SQLite keeps the rows in it,
    // PostgreSQL carries the count along in it (version 11 and newer).
    const QString clustered = postgres ? QString() : QStringLiteral(" WITHOUT ROWID");
    const QString with_count = postgres ? QStringLiteral(" INCLUDE (n)") : QString();
    QStringList statements{
        QStringLiteral("CREATE TABLE burn_counts (slot %1 NOT NULL, result INTEGER NOT NULL,"
                       " message TEXT NOT NULL, n %1 NOT NULL,"
                       " PRIMARY KEY (slot, result, message)%3)%2")
            .arg(big, clustered, with_count),
        QStringLiteral("CREATE TABLE burn_station_days (day %1 NOT NULL, station TEXT NOT NULL,"
                       " outcome INTEGER NOT NULL, tenths %1 NOT NULL, n %1 NOT NULL,"
                       " PRIMARY KEY (day, station, outcome, tenths)%3)%2")
            .arg(big, clustered, with_count),
        // side 0: other is the slot of the case's burn before; 1: after.
        QStringLiteral("CREATE TABLE burn_case_links (slot %1 NOT NULL, good INTEGER NOT NULL,"
                       " side INTEGER NOT NULL, other %1 NOT NULL, n %1 NOT NULL,"
                       " PRIMARY KEY (slot, good, side, other)%3)%2")
            .arg(big, clustered, with_count),
    };

    const QString row = QStringLiteral("b");
    const QString slot = start_unit(postgres, row, slot_seconds);
    statements << QStringLiteral("INSERT INTO burn_counts (slot, result, message, n)"
                                 " SELECT %1, COALESCE(b.result, %2), CASE WHEN %3 THEN b.message"
                                 " ELSE '' END, COUNT(*) FROM burns b WHERE b.started_at <> ''"
                                 " GROUP BY 1, 2, 3")
                      .arg(slot)
                      .arg(no_result)
                      .arg(history_failure_condition(row))
               << QStringLiteral("INSERT INTO burn_station_days (day, station, outcome, tenths, n)"
                                 " SELECT %1, b.station, %2, CASE WHEN b.result = 0 THEN %3"
                                 " ELSE -1 END, COUNT(*) FROM burns b WHERE b.started_at <> ''"
                                 " GROUP BY 1, 2, 3, 4")
                      .arg(start_unit(postgres, row, day_seconds), outcome(row),
                           history_tenths_expression(postgres, row))
               // CROSS JOIN: SQLite reads the chain once, as the outer loop.
               << QStringLiteral("INSERT INTO burn_case_links (slot, good, side, other, n)"
                                 " SELECT slot, good, sides.side, COALESCE(CASE WHEN sides.side = 0"
                                 " THEN before ELSE after END, %4), COUNT(*) FROM"
                                 " (SELECT %1 AS slot, %2 AS good, LAG(%1) OVER w AS before,"
                                 " LEAD(%1) OVER w AS after FROM burns b WHERE %3"
                                 " WINDOW w AS (PARTITION BY b.serial ORDER BY b.started_at, b.id))"
                                 " AS chain CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) AS sides"
                                 " GROUP BY 1, 2, 3, 4")
                      .arg(slot, good(row), linked(row))
                      .arg(no_slot);

    if (postgres) {
        // Per statement: PostgreSQL runs row triggers after the whole
        // statement, when the other rows it changed are already changed, so
        // each statement's rows are counted together from its transition tables.
        const QString none = QStringLiteral("(SELECT * FROM burns WHERE false)");
        const QString inserted = delta_statements(QStringLiteral("new_rows"), none);
        const QString deleted = delta_statements(none, QStringLiteral("old_rows"));
        const QString updated = delta_statements(QStringLiteral("new_rows"), QStringLiteral("old_rows"));
        statements << QStringLiteral("CREATE FUNCTION burns_rollup() RETURNS trigger"
                                     " LANGUAGE plpgsql AS $body$ BEGIN"
                                     " IF TG_OP = 'INSERT' THEN %1"
                                     " ELSIF TG_OP = 'DELETE' THEN %2"
                                     " ELSE %3 END IF;"
                                     " RETURN NULL; END $body$")
                          .arg(inserted, deleted, updated)
                   << QStringLiteral("CREATE TRIGGER burns_rollup_insert AFTER INSERT ON burns"
                                     " REFERENCING NEW TABLE AS new_rows"
                                     " FOR EACH STATEMENT EXECUTE FUNCTION burns_rollup()")
                   << QStringLiteral("CREATE TRIGGER burns_rollup_delete AFTER DELETE ON burns"
                                     " REFERENCING OLD TABLE AS old_rows"
                                     " FOR EACH STATEMENT EXECUTE FUNCTION burns_rollup()")
                   << QStringLiteral("CREATE TRIGGER burns_rollup_update AFTER UPDATE ON burns"
                                     " REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows"
                                     " FOR EACH STATEMENT EXECUTE FUNCTION burns_rollup()");
    } else {
        // SQLite runs a row's trigger right after that row changed: the
        // counts always match the table but for that row.
        const QStringList added = count_row(QStringLiteral("new"), 1);
        const QStringList removed = count_row(QStringLiteral("old"), -1);
        statements << QStringLiteral("CREATE TRIGGER burns_rollup_insert AFTER INSERT ON burns"
                                     " BEGIN %1 END")
                          .arg(joined(added))
                   << QStringLiteral("CREATE TRIGGER burns_rollup_delete AFTER DELETE ON burns"
                                     " BEGIN %1 END")
                          .arg(joined(removed))
                   << QStringLiteral("CREATE TRIGGER burns_rollup_update AFTER UPDATE ON burns"
                                     " WHEN %1 BEGIN %2 END")
                          .arg(changed(), joined(removed + added));
    }
    return statements;
}

namespace {

// The range's ends in seconds since the epoch; an open end lies beyond every burn.
constexpr qint64 open_start = 0;
constexpr qint64 open_end = day_seconds * 100'000'000; // whole days: no partial day at that end

qint64 range_start(const HistoryFilter &filter)
{
    return filter.from.isValid() && history_day_has_start(filter.from)
               ? history_local_midnight(filter.from).toSecsSinceEpoch()
               : open_start;
}

qint64 range_end(const HistoryFilter &filter)
{
    const QDate after = filter.to.addDays(1);
    return filter.to.isValid() && history_day_has_start(after)
               ? history_local_midnight(after).toSecsSinceEpoch()
               : open_end;
}

} // namespace

bool history_rollup_serves(const HistoryFilter &filter)
{
    if (!filter.serial.isEmpty() || !filter.model.isEmpty() || !filter.station.isEmpty()
        || filter.from_time.isValid() || filter.until_time.isValid())
        return false;
    // A slot counts on the local day it begins in: right only on a clock
    // whose days begin on slots (every zone there is; not a made-up one).
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return range_start(filter) % slot_seconds == 0 && range_end(filter) % slot_seconds == 0
           && QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime).offsetFromUtc() % slot_seconds == 0
           && history_local_midnight(history_local_day(now)).toSecsSinceEpoch() % slot_seconds == 0;
}

namespace {

struct StationCounts
{
    qint64 burns = 0, successes = 0, burned = 0;
    std::map<qint64, qint64> tenths; // of the successes
};

double median_of(const StationCounts &counts)
{
    // The middle one or two, as the query over the rows takes them.
    const qint64 lower = (counts.successes + 1) / 2, upper = (counts.successes + 2) / 2;
    qint64 seen = 0, sum = 0;
    for (const auto &bucket : counts.tenths) {
        const qint64 first = seen + 1;
        seen += bucket.second;
        if (lower >= first && lower <= seen)
            sum += bucket.first;
        if (upper >= first && upper <= seen)
            sum += bucket.first;
    }
    return counts.successes > 0 ? sum / 20.0 : 0;
}

} // namespace

HistoryStatus summarize_from_rollup(QSqlDatabase &db, const HistoryFilter &filter,
                                    HistorySummary &summary)
{
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    const qint64 from = range_start(filter);
    const qint64 to = range_end(filter);
    const qint64 first_slot = from / slot_seconds, end_slot = to / slot_seconds;
    HistoryQueryRunner runner(db);
    QSqlQuery query;

    if (!runner.run(query,
                    QStringLiteral("SELECT slot, result, message, SUM(n)"
                                   " FROM burn_counts WHERE slot >= ? AND slot < ?"
                                   " GROUP BY 1, 2, 3"),
                    {first_slot, end_slot}))
        return runner.failed("totals");
    std::map<QDate, HistorySummary::Day> days;
    std::map<QDate, qint64> day_burns;
    std::map<QString, qint64> messages;
    // Each slot on the local day it begins in, whatever the offset was then.
    qint64 known_slot = -1;
    QDate known_day;
    while (query.next()) {
        const qint64 slot = query.value(0).toLongLong(), n = query.value(3).toLongLong();
        if (slot != known_slot) {
            known_slot = slot;
            known_day = history_local_day(slot * slot_seconds);
        }
        const QDate day = known_day;
        const int result = query.value(1).toInt();
        HistorySummary::Day &counts = days[day];
        day_burns[day] += n;
        summary.burns += n;
        if (result == burn_ok) {
            summary.successes += n;
            counts.successes += n;
        } else if (result == no_result) {
            summary.interrupted += n;
        } else if (result == burn_cancelled) {
            summary.cancelled += n;
        } else if (result == burn_current) {
            summary.current += n;
        } else {
            summary.failures += n;
            counts.failures += n;
            messages[query.value(2).toString()] += n;
        }
    }
    for (auto &day : days) {
        if (day_burns[day.first] <= 0)
            continue; // its rows were deleted
        day.second.day = day.first;
        summary.days << day.second;
    }
    for (const auto &message : messages)
        if (message.second > 0)
            summary.messages << HistorySummary::Message{message.first, message.second};

    if (!runner.run(query,
                    QStringLiteral("SELECT side, good, SUM(n) FROM burn_case_links WHERE slot >= ?"
                                   " AND slot < ? AND ((side = 0 AND other < ?)"
                                   " OR (side = 1 AND (other = %1 OR other >= ?)))"
                                   " GROUP BY side, good")
                        .arg(no_slot),
                    {first_slot, end_slot, first_slot, end_slot}))
        return runner.failed("yields");
    while (query.next()) {
        const qint64 n = query.value(2).toLongLong();
        const bool is_good = query.value(1).toInt() == 1;
        if (query.value(0).toInt() == 0) {
            summary.cases += n;
            if (is_good)
                summary.first_pass_good += n;
        } else if (is_good) {
            summary.final_good += n;
        }
    }

    // Whole UTC days from their counts; the range's partial days from their rows.
    const qint64 first_day = (from + day_seconds - 1) / day_seconds, end_day = to / day_seconds;
    std::map<QString, StationCounts> stations;
    const auto add_station_rows = [&](QSqlQuery &rows) {
        while (rows.next()) {
            StationCounts &counts = stations[rows.value(0).toString()];
            const int kind = rows.value(1).toInt();
            const qint64 n = rows.value(3).toLongLong();
            counts.burns += n;
            if (kind != outcome_current)
                counts.burned += n;
            if (kind == outcome_success) {
                counts.successes += n;
                counts.tenths[rows.value(2).toLongLong()] += n;
            }
        }
    };
    QVariantList edges;
    if (first_day < end_day) {
        if (!runner.run(query,
                        QStringLiteral("SELECT station, outcome, tenths, SUM(n)"
                                       " FROM burn_station_days WHERE day >= ? AND day < ?"
                                       " GROUP BY 1, 2, 3"),
                        {first_day, end_day}))
            return runner.failed("stations");
        add_station_rows(query);
        const auto text = [](qint64 seconds) {
            return history_time_text(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
        };
        edges << text(from) << text(first_day * day_seconds) << text(end_day * day_seconds)
              << text(to);
    } else {
        edges << history_time_text(QDateTime::fromSecsSinceEpoch(from, Qt::UTC))
              << history_time_text(QDateTime::fromSecsSinceEpoch(to, Qt::UTC)) << QString()
              << QString();
    }
    if (!runner.run(query,
                    QStringLiteral("SELECT b.station, %1, CASE WHEN b.result = 0 THEN %2"
                                   " ELSE -1 END, COUNT(*) FROM burns b"
                                   " WHERE (b.started_at >= ? AND b.started_at < ?)"
                                   " OR (b.started_at >= ? AND b.started_at < ?) GROUP BY 1, 2, 3")
                        .arg(outcome(QStringLiteral("b")),
                             history_tenths_expression(postgres, QStringLiteral("b"))),
                    edges))
        return runner.failed("stations");
    add_station_rows(query);
    for (const auto &station : stations) {
        if (station.second.burns <= 0)
            continue;
        HistorySummary::Station line;
        line.station = station.first;
        line.burns = station.second.burns;
        line.successes = station.second.successes;
        line.burned = station.second.burned;
        line.median_seconds = median_of(station.second);
        summary.stations << line;
    }
    return {};
}
