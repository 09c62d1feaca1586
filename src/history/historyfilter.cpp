#include "historyfilter.h"

#include "burnrecord.h"
#include "historysql.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

// The result codes as sql/common/queries.sql spells them.
static_assert(burn_ok == 0 && burn_current == 1 && burn_cancelled == -11,
              "the result fragments of queries.sql name these codes");

namespace {

// A LIKE pattern that finds text literally: '!' escapes the wildcards and itself.
QString contains_pattern(const QString &text)
{
    QString escaped;
    for (const QChar c : text.toLower()) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// An FTS5 string: one phrase, quotes doubled; taken literally, operators and all.
QString fts_phrase(const char *column, const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QStringLiteral("%1 : \"%2\"").arg(QLatin1String(column), quoted);
}

// A GLOB pattern (SQLite) that finds text literally in any letter case of
// any script: SQLite's LOWER() and LIKE fold ASCII only.
QString any_case_glob(const QString &text)
{
    QString pattern = QStringLiteral("*");
    for (const uint c : text.toUcs4()) {
        const uint lower = QChar::toLower(c), upper = QChar::toUpper(c), title = QChar::toTitleCase(c);
        QString variants;
        for (const char32_t variant : {c, lower, upper, title})
            if (!variants.contains(QString::fromUcs4(&variant, 1)))
                variants += QString::fromUcs4(&variant, 1);
        // In brackets the wildcards are plain characters.
        if (variants.size() > 1 || c == '*' || c == '?' || c == '[')
            pattern += QLatin1Char('[') + variants + QLatin1Char(']');
        else
            pattern += variants;
    }
    return pattern + QLatin1Char('*');
}

// Trigrams need three characters; shorter texts are searched by a scan.
bool trigram_searchable(const QString &text)
{
    return text.toUcs4().size() >= 3;
}

// Start times are UTC text of one fixed form, so they compare as text.
QString local_midnight(const QDate &day)
{
    return history_time_text(history_local_midnight(day));
}

// No clock is further than this from UTC.
constexpr qint64 widest_offset_seconds = 15 * 60 * 60;

} // namespace

namespace {

// The first stored time there can be: 0001-01-01T00:00:00Z.
constexpr qint64 first_stored_second = -62135596800;

bool in_stored_years(const QDate &day)
{
    return day.isValid() && day.year() >= 1 && day.year() <= 9999;
}

QDateTime local_day_start(const QDate &day)
{
    // The first instant whose local day is `day` or later: local midnight,
    // or the first instant after it where that midnight does not exist (a
    // clock moved forward over it), the earlier one where it exists twice.
    // The local day never goes back by a whole day, so a search finds it.
    qint64 low = QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - widest_offset_seconds;
    qint64 high = low + 2 * widest_offset_seconds;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (QDateTime::fromSecsSinceEpoch(middle, Qt::LocalTime).date() >= day)
            high = middle;
        else
            low = middle + 1;
    }
    return QDateTime::fromSecsSinceEpoch(low, Qt::UTC);
}

} // namespace

QDateTime history_local_midnight(const QDate &day)
{
    return history_day_has_start(day) ? local_day_start(day) : QDateTime();
}

bool history_day_has_start(const QDate &day)
{
    // Stored times are four-digit years of UTC: a day after 9999-12-31
    // begins after every one, and one whose start is before 0001-01-01 UTC
    // (0001-01-01 east of Greenwich) before every one.
    return in_stored_years(day)
           && local_day_start(day).toSecsSinceEpoch() >= first_stored_second;
}

QString history_outcome_key(const QVariant &stored_result, bool running)
{
    if (stored_result.isNull())
        return running ? QStringLiteral("running") : QStringLiteral("interrupted");
    switch (stored_result.toInt()) {
    case burn_ok:
        return QStringLiteral("ok");
    case burn_current:
        return QStringLiteral("current");
    case burn_cancelled:
        return QStringLiteral("cancelled");
    default:
        return QStringLiteral("failed");
    }
}

bool history_result_from_key(const QString &key, HistoryFilter::Result *result)
{
    static const QHash<QString, HistoryFilter::Result> results{
        {QStringLiteral("ok"), HistoryFilter::Succeeded},
        {QStringLiteral("failed"), HistoryFilter::Failed},
        {QStringLiteral("cancelled"), HistoryFilter::Cancelled},
        {QStringLiteral("interrupted"), HistoryFilter::Interrupted},
        {QStringLiteral("running"), HistoryFilter::Running},
        {QStringLiteral("current"), HistoryFilter::Current},
    };
    const auto found = results.constFind(key);
    if (found == results.cend())
        return false;
    *result = found.value();
    return true;
}

QDate history_local_day(qint64 seconds_since_epoch)
{
    return QDateTime::fromSecsSinceEpoch(seconds_since_epoch, Qt::LocalTime).date();
}

QString HistoryFilter::where_clause(QVariantList &values, Search search) const
{
    const QString joined = conditions(values, search);
    return joined.isEmpty() ? QString() : QStringLiteral(" WHERE ") + joined;
}

QString HistoryFilter::in_statement(const QString &name, QVariantList &values, Search search) const
{
    const QString joined = conditions(values, search);
    return history_sql_at_now(name, search == PostgresIcu || search == PostgresLower)
        .replace(QLatin1String("{filter}"), joined.isEmpty() ? QStringLiteral("1 = 1") : joined);
}

QString HistoryFilter::conditions(QVariantList &values, Search search) const
{
    // The C++ only chooses the named fragments (sql/*/queries.sql) and binds
    // their values: the planner sees plain conditions its indexes serve.
    QStringList conditions;
    const bool postgres = search == PostgresIcu || search == PostgresLower;
    const auto add = [&](const char *name, const QVariantList &bound = {}) {
        conditions << history_sql_at_now(QLatin1String(name), postgres);
        values << bound;
    };
    const auto add_contains = [&](const char *column, const QString &text) {
        if (text.isEmpty())
            return;
        const QString prefix = QLatin1String(column);
        if (search == SqliteTrigram && trigram_searchable(text)) {
            conditions << history_sql(QStringLiteral("sqlite_%1_trigram").arg(prefix));
            values << fts_phrase(column, text);
        } else if (search == SqliteTrigram) {
            conditions << history_sql(QStringLiteral("sqlite_%1_glob").arg(prefix));
            values << any_case_glob(text);
        } else if (search == PostgresIcu) {
            conditions << history_sql(QStringLiteral("postgres_%1_fold").arg(prefix));
            values << contains_pattern(text);
        } else {
            conditions << history_sql(QStringLiteral("%1_contains").arg(prefix));
            values << contains_pattern(text);
        }
    };
    switch (serial_match) {
    case Contains:
        add_contains("serial", serial);
        break;
    case Exact:
        if (!serial.isEmpty())
            add("serial_exact", {serial});
        break;
    }
    add_contains("model", model);
    if (!station.isEmpty())
        add("station_exact", {station});

    switch (result) {
    case All:
        break;
    case Succeeded:
        add("result_ok");
        break;
    case Failed:
        add("result_failed");
        break;
    case Cancelled:
        add("result_cancelled");
        break;
    case Current:
        add("result_current");
        break;
    case Interrupted:
        add("result_interrupted", {running_msec});
        break;
    case Running:
        add("result_running", {running_msec});
        break;
    }

    // A first day that begins before every stored time leaves the start open.
    if (from.isValid() && history_day_has_start(from))
        add("started_from", {local_midnight(from)});
    if (to.isValid() && history_day_has_start(to.addDays(1)))
        add("started_before", {local_midnight(to.addDays(1))});
    if (from_time.isValid())
        add("started_from", {history_time_text(from_time)});
    if (until_time.isValid())
        add("started_before", {history_time_text(until_time)});
    return conditions.join(QStringLiteral(" AND "));
}
