/*
 * Turns counted burns into a median time and a finished summary into JSON. The median is worked
 * out from a histogram, without a list of the single times. The JSON keeps the order of the lists
 * as it finds them, so they must be sorted beforehand.
 */
#include "historysummary.h"

#include "process/burnresult.h"

#include <QJsonArray>

// Walks the times in ascending order, which the map guarantees, and keeps a running count to see
// which ranks each time covers.
double history_median_seconds(const std::map<qint64, qint64> &tenths)
{
    qint64 count = 0;
    for (const auto &bucket : tenths)
        count += bucket.second;
    // Ranks count from 1. Five burns give 3 and 3, four give 2 and 3, so odd and even counts need
    // no separate case.
    const qint64 lower = (count + 1) / 2, upper = (count + 2) / 2;
    qint64 seen = 0, sum = 0;
    for (const auto &bucket : tenths) {
        const qint64 first = seen + 1;
        seen += bucket.second;
        // Both ranks may fall into one bucket, which is then added twice. With 120, 130, 130 and
        // 200 tenths, the bucket 130 covers ranks 2 to 3 and the sum is 260.
        if (lower >= first && lower <= seen)
            sum += bucket.first;
        if (upper >= first && upper <= seen)
            sum += bucket.first;
    }
    // Dividing by 20 averages the two ranks and turns tenths into seconds: 260 gives 13.0.
    return count > 0 ? sum / 20.0 : 0;
}

QJsonObject HistorySummary::to_json() const
{
    QJsonArray day_list, message_list, reason_list, station_list;
    for (const Day &day : days)
        day_list << QJsonObject{{QStringLiteral("day"), day.day.toString(Qt::ISODate)},
                                {QStringLiteral("successes"), day.successes},
                                {QStringLiteral("failures"), day.failures}};
    for (const Message &message : messages)
        message_list << QJsonObject{{QStringLiteral("message"), message.message},
                                    {QStringLiteral("failures"), message.failures}};
    // An unknown reason is written as null in both fields, so a reader can tell it from a real
    // key.
    for (const Reason &reason : reasons)
        reason_list << QJsonObject{
            {QStringLiteral("reason"),
             reason.reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reason.reason)},
            {QStringLiteral("reason_text"), reason.reason.isEmpty()
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(burn_reason_text(reason.reason))},
            {QStringLiteral("failures"), reason.failures}};
    // The yield is over burned, which is not written out: 10 burns with 2 current and 6 successes
    // give 0.75, not 0.6.
    for (const Station &station : stations)
        station_list << QJsonObject{{QStringLiteral("station"), station.station},
                                    {QStringLiteral("burns"), station.burns},
                                    {QStringLiteral("successes"), station.successes},
                                    {QStringLiteral("yield"), station.yield()},
                                    {QStringLiteral("median_seconds"), station.median_seconds}};
    // Yields are fractions from 0 to 1; a 0 may also mean there were no cases, which the cases
    // field tells.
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
        {QStringLiteral("reasons"), reason_list},
        {QStringLiteral("stations"), station_list},
    };
}
