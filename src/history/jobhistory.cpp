/*
 * Keeps one record across a job: the constructor fills in what is known beforehand and begins the
 * row, and finish() completes that same record under the key begin() returned.
 */
#include "jobhistory.h"

#include "history/historystore.h"
#include "process/devicecheck.h"

#include <QFileInfo>

JobHistory::JobHistory(HistoryStore *store, const QString &port, const DevInfo *device,
                       bool direct)
    : store(store)
{
    record.port = port;
    if (device != nullptr) {
        record.model = device->model_text();
        record.serial = device->serial_number_text();
        record.flash_version = device->flash_version_text();
    }
    if (direct)
        record.mode = QStringLiteral("DIRECT");
    key = store->begin(record);
}

void JobHistory::finish(const JobResult &result)
{
    record.result = result.code;
    // The history keeps the tool's own texts, whatever the interface's language.
    record.message = burn_result_source_message(result.code);
    record.detail = result.detail;
    // An empty result mode keeps the constructor's, such as DIRECT.
    record.mode = result.mode.isEmpty() ? record.mode : result.mode;
    record.unit_versions = result.unit_versions;
    record.package = QFileInfo(result.package_path).fileName();
    // The size counts only together with a hash; without one it is stored as 0.
    record.package_size = result.package_sha256.isEmpty() ? 0 : result.package_size;
    record.package_sha256 = result.package_sha256;
    // Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5.
    record.seconds = result.msec / 1000.0;
    store->finish(key, record);
}
