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

// Start times are UTC text of one fixed form, so they compare as text.
QString local_midnight(const QDate &day)
{
    return history_time_text(QDateTime(day, QTime(0, 0), Qt::LocalTime));
}

} // namespace

QString HistoryFilter::where_clause(QVariantList &values) const
{
    QStringList conditions;
    const auto add_contains = [&](const char *column, const QString &text) {
        if (text.isEmpty())
            return;
        conditions << QStringLiteral("LOWER(%1) LIKE ? ESCAPE '!'").arg(QLatin1String(column));
        values << contains_pattern(text);
    };
    add_contains("serial", serial);
    add_contains("model", model);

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
    if (conditions.isEmpty())
        return QString();
    return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}
