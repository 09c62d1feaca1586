/*
 * Turns a HistoryFilter into SQL conditions and the values bound to them, and maps stored results
 * and script keys to outcomes. conditions() does the choosing; where_clause() and in_statement()
 * wrap its text for a plain WHERE or a named statement. User text never enters the SQL: it is
 * first shaped into the pattern the chosen search needs, then appended to values. Marks are filled
 * by position, so fragments and values must be added in the same order.
 */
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
    // Lowercased for a comparison with a lowered column: "A_1%" becomes "%a!_1!%%". The fragment's
    // LIKE must name '!' as its escape character, or the marks would be searched for as text.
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
    // Both arguments go in with one arg() call, so a "%1" typed by the user stays text. For
    // serial, A"1 gives serial : "A""1".
    return QStringLiteral("%1 : \"%2\"").arg(QLatin1String(column), quoted);
}

// A GLOB pattern (SQLite) that finds text literally in any letter case of
// any script: SQLite's LOWER() and LIKE fold ASCII only.
QString any_case_glob(const QString &text)
{
    QString pattern = QStringLiteral("*");
    // Whole code points, so a letter stored as a surrogate pair is folded as one. "a1*" becomes
    // "*[aA]1[*]*".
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
QString instant_text(qint64 seconds_since_epoch)
{
    return history_time_text(QDateTime::fromSecsSinceEpoch(seconds_since_epoch, Qt::UTC));
}

} // namespace

QString history_outcome_key(const QVariant &stored_result, bool running)
{
    // Must come before the switch: toInt() of a null gives 0, which would read as burn_ok.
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

// On an unknown key *result is left untouched. Keys match case-sensitively, and none stands for
// All.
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

QString HistoryFilter::where_clause(QVariantList &values, Search search) const
{
    const QString joined = conditions(values, search);
    return joined.isEmpty() ? QString() : QStringLiteral(" WHERE ") + joined;
}

QString HistoryFilter::in_statement(const QString &name, QVariantList &values, Search search) const
{
    const QString joined = conditions(values, search);
    // Values are appended to those already there: marks ahead of {filter} need theirs added before
    // this call, later marks after it. The conditions' values are appended once, so a statement
    // with {filter} twice would lack some.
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
    // Empty text adds no condition. The column name also picks the fragment: model "ab" with
    // SqliteTrigram is too short for trigrams, so sqlite_model_glob is bound to "*[aA][bB]*".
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
            // Lower and PostgresLower share this fragment.
            conditions << history_sql(QStringLiteral("%1_contains").arg(prefix));
            values << contains_pattern(text);
        }
    };
    switch (serial_match) {
    case Contains:
        add_contains("serial", serial);
        break;
    case Exact:
        // Bound as typed, without folding or escaping, since this is no pattern.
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
        // Bound to the same running_msec as Running: a larger value moves rows without a result
        // from this set to that one.
        add("result_interrupted", {running_msec});
        break;
    case Running:
        add("result_running", {running_msec});
        break;
    }

    // A first day that begins before every stored time leaves the start open.
    const HistoryDayRange days = history_day_range(from, to);
    if (!days.open_start)
        add("started_from", {instant_text(days.start)});
    if (!days.open_end)
        add("started_before", {instant_text(days.end)});
    // Day and instant limits add up rather than replace each other, so with both set the narrower
    // span holds.
    if (from_time.isValid())
        add("started_from", {history_time_text(from_time)});
    if (until_time.isValid())
        add("started_before", {history_time_text(until_time)});
    return conditions.join(QStringLiteral(" AND "));
}
