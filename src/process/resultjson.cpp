/*
 * Builds one JSON object from a target and its job's result: port, model and serial number come
 * from the target, the outcome and its timing from the result.
 */
#include "resultjson.h"

#include "process/burnresult.h"
#include "process/devicecheck.h"
#include "utilities/uart.h"

#include <QFileInfo>

namespace {
// The name of the file a job sent; empty when the transfer never began (the
// hash is taken of the bytes that went out).
QString sent_package(const JobResult &result)
{
    // Only the file's name goes out, without its folder.
    return result.package_sha256.isEmpty() ? QString()
                                           : QFileInfo(result.package_path).fileName();
}
} // namespace

JsonLine burn_result_json(const FoundDevice &target, const JobResult &result)
{
    // A result that recorded no device falls back to resolving the target's port now.
    const QString device =
        result.device.isEmpty() ? Uart::resolved_device(target.port) : result.device;
    // The job's milliseconds go out as fractional seconds, 1500 as 1.5.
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
