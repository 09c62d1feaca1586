#include "historyfilter.h"

#include "burnrecord.h"

#include <QDateTime>
#include <QStringList>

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

} // namespace

QDateTime history_local_midnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

int history_day_offset(const HistoryFilter &filter)
{
    const QDateTime reference = filter.from.isValid() ? QDateTime(filter.from, QTime(12, 0))
                                                      : QDateTime::currentDateTime();
    return reference.offsetFromUtc();
}

QString HistoryFilter::where_clause(QVariantList &values, bool fts) const
{
    QStringList conditions;
    const auto add_contains = [&](const char *column, const QString &text) {
        if (text.isEmpty())
            return;
        // The trigram table finds the candidates; LIKE keeps the meaning exact.
        if (fts && trigram_searchable(text)) {
            conditions << QStringLiteral("id IN (SELECT rowid FROM burns_fts WHERE burns_fts MATCH ?)");
            values << fts_phrase(column, text);
        }
        conditions << QStringLiteral("LOWER(%1) LIKE ? ESCAPE '!'").arg(QLatin1String(column));
        values << contains_pattern(text);
    };
    switch (serial_match) {
    case Contains:
        add_contains("serial", serial);
        break;
    case Exact:
        if (!serial.isEmpty()) {
            conditions << QStringLiteral("serial = ?");
            values << serial;
        }
        break;
    }
    add_contains("model", model);
    if (!station.isEmpty()) {
        conditions << QStringLiteral("station = ?");
        values << station;
    }

    switch (result) {
    case All:
        break;
    case Succeeded:
        conditions << QStringLiteral("result = 0");
        break;
    case Failed:
        conditions << QStringLiteral("result <> %1 AND result <> %2").arg(burn_ok).arg(burn_current);
        break;
    case Current:
        conditions << QStringLiteral("result = %1").arg(burn_current);
        break;
    case Interrupted:
        conditions << QStringLiteral("result IS NULL");
        break;
    }

    if (from.isValid()) {
        conditions << QStringLiteral("started_at >= ?");
        values << local_midnight(from);
    }
    if (to.isValid()) {
        conditions << QStringLiteral("started_at < ?");
        values << local_midnight(to.addDays(1));
    }
    if (from_time.isValid()) {
        conditions << QStringLiteral("started_at >= ?");
        values << history_time_text(from_time);
    }
    if (until_time.isValid()) {
        conditions << QStringLiteral("started_at < ?");
        values << history_time_text(until_time);
    }
    if (conditions.isEmpty())
        return QString();
    return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}
