/*
 * Turns a BurnRecord into the stored values of a `burns` row, into JSON for the journal and back,
 * and judges whether a journal entry can become a row. Column names and values are two lists
 * matched by position, which the JSON writer pairs up. A burn that has not ended travels as a null
 * result, and reading it back gives finished = false. Reading is lenient: a missing or mistyped
 * field comes out empty or zero. Refusing such entries is the job of burn_entry_problem(), which
 * has to run before the conversion to have any effect.
 */
#include "burnrecord.h"

#include "text/qtcompat.h"

QString history_time_text(const QDateTime &time)
{
    // toUTC() comes before the formatting, so a local time is written as the same instant with a
    // "Z".
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime history_time_from_text(const QString &text)
{
    // A text with "Z" or an offset names its own instant; one without is read as local time and
    // then converted. Empty or unreadable text gives an invalid time, which stays invalid through
    // toUTC().
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

const QStringList &burn_columns()
{
    // The order is a contract with burn_values(): a column added or moved here needs the same
    // change at the same place there, or values land under the wrong names.
    static const QStringList columns = {
        QStringLiteral("started_at"),    QStringLiteral("finished_at"),
        QStringLiteral("station"),       QStringLiteral("port"),
        QStringLiteral("model"),         QStringLiteral("serial"),
        QStringLiteral("flash_version"), QStringLiteral("unit_versions"),
        QStringLiteral("mode"),          QStringLiteral("package"),
        QStringLiteral("package_size"),  QStringLiteral("package_sha256"),
        QStringLiteral("result"),        QStringLiteral("message"),
        QStringLiteral("detail"),        QStringLiteral("seconds"),
        QStringLiteral("unit_versions_after"), QStringLiteral("reason"),
    };
    return columns;
}

namespace {

// The drivers bind a null QString as SQL NULL; text columns hold '' instead.
QString text_value(const QString &text)
{
    // Tests isNull(), not isEmpty(): an empty but non-null string already binds as ''.
    return text.isNull() ? QStringLiteral("") : text;
}

QString hex_value(const QByteArray &bytes)
{
    return text_value(QString::fromLatin1(bytes.toHex()));
}

} // namespace

QVariantList burn_values(const BurnRecord &record)
{
    // Same order as burn_columns(). While the burn is unfinished, finished_at becomes '' and
    // result and reason become NULL whatever the record holds, so a leftover result of 0 is not
    // stored as a success.
    return {
        text_value(history_time_text(record.started_at)),
        text_value(record.finished ? history_time_text(record.finished_at) : QString()),
        text_value(record.station),
        text_value(record.port),
        text_value(record.model),
        text_value(record.serial),
        text_value(record.flash_version),
        hex_value(record.unit_versions),
        text_value(record.mode),
        text_value(record.package),
        record.package_size,
        hex_value(record.package_sha256),
        record.finished ? QVariant(record.result) : qtcompat::null_value<int>(),
        text_value(record.message),
        text_value(record.detail),
        record.seconds,
        hex_value(record.unit_versions_after),
        record.finished && !record.reason.isEmpty() ? QVariant(record.reason)
                                                    : qtcompat::null_value<QString>(),
    };
}

QJsonObject burn_record_to_json(const BurnRecord &record)
{
    QJsonObject row;
    const QVariantList values = burn_values(record);
    // Relies on both lists having the same length; at() past the end of the column list is an
    // error.
    for (int i = 0; i < values.size(); ++i)
        row.insert(burn_columns().at(i), history_json_value(values.at(i)));
    return row;
}

QJsonValue history_json_value(const QVariant &stored)
{
    return stored.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(stored);
}

BurnRecord burn_record_from_json(const QJsonObject &row)
{
    // toString() gives an empty string for a key that is missing, null or not text, so older or
    // damaged rows still read without an error.
    const auto text = [&row](const char *key) { return row.value(QLatin1String(key)).toString(); };
    BurnRecord record;
    record.started_at = history_time_from_text(text("started_at"));
    record.finished_at = history_time_from_text(text("finished_at"));
    record.station = text("station");
    record.port = text("port");
    record.model = text("model");
    record.serial = text("serial");
    record.flash_version = text("flash_version");
    record.unit_versions = QByteArray::fromHex(text("unit_versions").toLatin1());
    record.mode = text("mode");
    record.package = text("package");
    record.package_size = qint64(row.value(QLatin1String("package_size")).toDouble());
    record.package_sha256 = QByteArray::fromHex(text("package_sha256").toLatin1());
    const QJsonValue result = row.value(QLatin1String("result"));
    // A number means the burn ended; null or a missing key means it did not. toInt() then yields
    // 0, the success code, so callers must look at finished before result.
    record.finished = result.isDouble();
    record.result = result.toInt();
    record.message = text("message");
    record.detail = text("detail");
    record.seconds = row.value(QLatin1String("seconds")).toDouble();
    // Rows journalled before verification existed have no such key: not verified.
    record.unit_versions_after = QByteArray::fromHex(text("unit_versions_after").toLatin1());
    // Journalled before reasons were kept: none.
    record.reason = text("reason");
    return record;
}

QString burn_entry_problem(const QJsonObject &entry)
{
    // A missing or non-text op reads as empty and is refused with the unknown ones.
    const QString op = entry.value(QLatin1String("op")).toString();
    const bool finish = op == QLatin1String("finish");
    if (!finish && op != QLatin1String("begin"))
        return QStringLiteral("op is neither begin nor finish");
    const QJsonValue row_value = entry.value(QLatin1String("row"));
    if (!row_value.isObject())
        return QStringLiteral("row is not an object");
    const QJsonObject row = row_value.toObject();
    for (const QString &column : burn_columns()) {
        const QJsonValue value = row.value(column);
        // Absent columns pass, which keeps rows from before a column existed acceptable. The
        // checks after the loop still require started_at, and a result for a finish.
        if (value.isUndefined())
            continue;
        if (column == QLatin1String("reason") && value.isNull())
            continue;
        // Picks the type each column must have. result may be a number or null, the other two must
        // be numbers, and the rest text: "seconds": null is refused, "result": null gets through
        // to the check on op below.
        const bool number = column == QLatin1String("package_size")
                            || column == QLatin1String("seconds")
                            || column == QLatin1String("result");
        if (column == QLatin1String("result") ? !(value.isDouble() || value.isNull())
                                              : (number ? !value.isDouble() : !value.isString()))
            return QStringLiteral("%1 is not %2").arg(column, number ? QStringLiteral("a number")
                                                                     : QStringLiteral("text"));
    }
    const QString started = row.value(QLatin1String("started_at")).toString();
    // A missing started_at reads as empty text, which is no valid time, so it is refused here too.
    if (!history_time_from_text(started).isValid())
        return QStringLiteral("started_at \"%1\" is not a time").arg(started);
    const QJsonValue result = row.value(QLatin1String("result"));
    if (finish) {
        // Casting to int and back shows a fraction: -11 stays -11 and passes, 1.5 becomes 1 and is
        // refused. The default 0.5 fails the same test when the result is no number.
        const double code = result.toDouble(0.5);
        if (!result.isDouble() || code != double(int(code)))
            return QStringLiteral("a finished burn without a whole-number result");
    } else if (!result.isUndefined() && !result.isNull()) {
        return QStringLiteral("a begun burn with a result");
    }
    return QString();
}
