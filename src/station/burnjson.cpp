/*
 * Turns cases, job progress, burn results, configuration changes and history rows into JSON lines,
 * each built afresh from what the caller passes in. Event builders put the event name first and
 * return the line by value, so more keys can follow: case_attached extends device() this way, and
 * stamped adds station and time to a line built elsewhere. Nothing is remembered between calls,
 * but a port name may be resolved through Uart at the moment its line is built.
 */
#include "station/burnjson.h"

#include "history/burnrecord.h"
#include "history/historyfilter.h"
#include "history/historymodel.h"
#include "process/burnresult.h"
#include "device/devicerecords.h"
#include "uart/uart.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

namespace {
// A unit's version; null when the device sent no version block.
QJsonValue unit_version(const FoundDevice &device, VerInfo::Offset offset)
{
    // The test is isNull, not isEmpty: an empty version text stays an empty string in the JSON,
    // and only a null one becomes null.
    const QString text = device.unit_version(offset);
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The name of the file a job sent; empty when the transfer never began (the
// hash is taken of the bytes that went out).
QString sent_package(const JobResult &result)
{
    // A path alone does not show that anything was sent. With a hash present, the directory is
    // dropped: /tmp/a.bin is given as a.bin.
    return result.package_sha256.isEmpty() ? QString()
                                           : QFileInfo(result.package_path).fileName();
}
} // namespace

namespace burn_json {

QJsonObject units(const FoundDevice &device)
{
    return QJsonObject{{QStringLiteral("tx1"), unit_version(device, VerInfo::tx1_ver)},
                       {QStringLiteral("tx2"), unit_version(device, VerInfo::tx2_ver)},
                       {QStringLiteral("rx"), unit_version(device, VerInfo::rx_ver)},
                       {QStringLiteral("box"), unit_version(device, VerInfo::box_ver)}};
}

JsonLine device(const QString &event, const FoundDevice &device)
{
    return JsonLine()
        .add(QStringLiteral("event"), event)
        .add(QStringLiteral("port"), device.port)
        .add(QStringLiteral("device"), Uart::resolved_device(device.port))
        .add(QStringLiteral("model"), device.dev_info.model_text())
        .add(QStringLiteral("flash_version"), device.dev_info.flash_version_text())
        .add(QStringLiteral("serial"), device.dev_info.serial_number_text())
        .add(QStringLiteral("units"), units(device));
}

JsonLine case_attached(const FoundDevice &found)
{
    // The parameter is called found because one called device would hide the function called here.
    return device(QStringLiteral("case"), found).add(QStringLiteral("action"),
                                                     QStringLiteral("attached"));
}

JsonLine case_detached(const QString &port)
{
    return JsonLine()
        .add(QStringLiteral("event"), QStringLiteral("case"))
        .add(QStringLiteral("port"), port)
        .add(QStringLiteral("action"), QStringLiteral("detached"));
}

// The percentage is written as it comes, with no range check. Burn jobs report per mille, so 450
// has to be brought to 45 before it gets here.
JsonLine progress(const QString &port, int percent)
{
    return JsonLine()
        .add(QStringLiteral("event"), QStringLiteral("progress"))
        .add(QStringLiteral("port"), port)
        .add(QStringLiteral("percent"), percent);
}

JsonLine result(const FoundDevice &target, const JobResult &result)
{
    // What the job recorded comes first, since a link may lead elsewhere by the time the job has
    // ended; resolving the name now is the fallback.
    const QString device =
        result.device.isEmpty() ? Uart::resolved_device(target.port) : result.device;
    // The milliseconds are divided as a double, so 1530 is written as 1.53 rather than cut to 1.
    return JsonLine()
        .add(QStringLiteral("event"), QStringLiteral("result"))
        .add(QStringLiteral("port"), target.port)
        .add(QStringLiteral("device"), device)
        .add(QStringLiteral("model"), target.dev_info.model_text())
        .add(QStringLiteral("serial"), target.dev_info.serial_number_text())
        .add(QStringLiteral("mode"), result.mode)
        .add(QStringLiteral("package"), sent_package(result))
        .add(QStringLiteral("code"), result.code)
        .add(QStringLiteral("reason"), result.reason_key())
        .add(QStringLiteral("reason_text"), result.reason_text())
        .add(QStringLiteral("message"), result.message())
        .add(QStringLiteral("detail"), result.detail)
        .add(QStringLiteral("seconds"), double(result.msec) / 1000.0);
}

JsonLine stamped(JsonLine line, const QString &station)
{
    // The time is that of this call, in UTC with milliseconds, so a line stamped late carries the
    // late time.
    return line.add(QStringLiteral("station"), station)
        .add(QStringLiteral("ts"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
}

JsonLine config_changed(const QJsonObject &bundle)
{
    // The bundle stays a nested object, so its keys cannot clash with those of the line.
    return JsonLine()
        .add(QStringLiteral("event"), QStringLiteral("config"))
        .add(QStringLiteral("bundle"), bundle);
}

// Columns are written in the model's order under their column_name, so one added to the model
// shows up here by itself. The row is not checked, so it must be one the model has.
JsonLine history_row(const HistoryModel &model, int row)
{
    JsonLine line;
    line.add(QStringLiteral("event"), QStringLiteral("burn"));
    for (int column = 0; column < HistoryModel::column_count; ++column) {
        const QModelIndex item = model.index(row, column);
        const QVariant stored = model.data(item, HistoryModel::stored_role);
        // The message and the detail are kept as the tool's own text and a
        // phrase; the reader gets them in their language.
        const bool rendered = column == HistoryModel::message || column == HistoryModel::detail;
        // A null value takes the second branch even in a rendered column, because toString() would
        // turn it into text.
        line.add(HistoryModel::column_name(column),
                 rendered && !stored.isNull()
                     ? QJsonValue(model.data(item).toString())
                     : history_json_value(stored));
    }
    // Read without a role this is the display text, while the loop wrote the stored value of the
    // same column.
    const QVariant reason = model.data(model.index(row, HistoryModel::reason));
    line.add(QStringLiteral("reason_text"), reason.toString().isEmpty()
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(reason.toString()));
    // The stored result goes in together with whether the row is still running, as the outcome
    // depends on both.
    line.add(QStringLiteral("outcome"),
             history_outcome_key(model.data(model.index(row, HistoryModel::result),
                                            HistoryModel::stored_role),
                                 model.running(row)));
    return line;
}

} // namespace burn_json

// For {ok: 3, other: 1} the line holds ok 3, failed, cancelled and current 0, then other 1 and the
// exit status.
JsonLine burn_json::run_summary(const QMap<QString, int> &outcomes, int exit_status)
{
    JsonLine line;
    line.add(QStringLiteral("event"), QStringLiteral("summary"));
    const QStringList named{QStringLiteral("ok"), QStringLiteral("failed"),
                            QStringLiteral("cancelled"), QStringLiteral("current")};
    for (const QString &outcome : named)
        line.add(outcome, outcomes.value(outcome));
    // An outcome the four do not name is counted all the same.
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) {
        // Without this test the four named outcomes would be added twice.
        if (!named.contains(it.key()))
            line.add(it.key(), it.value());
    }
    return line.add(QStringLiteral("exit_status"), exit_status);
}
