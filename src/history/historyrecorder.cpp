#include "historyrecorder.h"

#include "history/historystore.h"
#include "process/burnsession.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
// As many as a station may correct within its restart window.
constexpr int finished_rows_kept = 256;
} // namespace

HistoryRecorder::HistoryRecorder(HistoryStore *store, BurnSession *session, QObject *parent)
    : QObject(parent), store(store)
{
    if (store == nullptr)
        return;
    // Direct: the row is begun before start() lets the job's thread run.
    connect(session, &BurnSession::job_started, this, &HistoryRecorder::job_started,
            Qt::DirectConnection);
    connect(session, &BurnSession::job_finished, this,
            [this](int id, const FoundDevice &, const JobResult &result) {
                job_finished(id, result);
            });
}

BurnRecord HistoryRecorder::begun_record(const FoundDevice &target, const BurnPlan &plan)
{
    BurnRecord record;
    record.port = target.port;
    // A port that did not answer discovery has empty device information.
    record.model = target.dev_info.model_text();
    record.serial = target.dev_info.serial_number_text();
    record.flash_version = target.dev_info.flash_version_text();
    if (plan.is_direct())
        record.mode = QStringLiteral("DIRECT");
    return record;
}

void HistoryRecorder::complete(BurnRecord &record, const JobResult &result)
{
    record.result = result.code;
    // The history keeps the tool's own texts, whatever the interface's language.
    record.message = result.source_message();
    // The detail's phrase and values, so that it reads in the reader's language.
    record.detail = result.detail_phrase.isEmpty() ? result.detail : result.detail_phrase.stored();
    record.reason = result.reason_key();
    record.mode = result.mode.isEmpty() ? record.mode : result.mode;
    record.unit_versions = result.unit_versions;
    record.unit_versions_after = result.unit_versions_after;
    record.package = QFileInfo(result.package_path).fileName();
    record.package_size = result.package_sha256.isEmpty() ? 0 : result.package_size;
    record.package_sha256 = result.package_sha256;
    record.seconds = result.msec / 1000.0;
}

void HistoryRecorder::job_started(int id, const FoundDevice &target, const BurnPlan &plan)
{
    Row row;
    row.record = begun_record(target, plan);
    row.key = store->begin(row.record);
    rows.insert(id, row);
}

void HistoryRecorder::job_finished(int id, const JobResult &result)
{
    if (!rows.contains(id))
        return;
    Row row = rows.take(id);
    complete(row.record, result);
    // A correction keeps the time the burn ended.
    row.record.finished_at = QDateTime::currentDateTimeUtc();
    store->finish(row.key, row.record);
    finished.insert(id, row);
    finished_order << id;
    if (finished_order.size() > finished_rows_kept)
        finished.remove(finished_order.takeFirst());
}

bool HistoryRecorder::correct(int id, const JobResult &result)
{
    if (store == nullptr)
        return true; // nothing is recorded
    const auto it = finished.find(id);
    if (it == finished.end())
        return false;
    complete(it->record, result);
    store->finish(it->key, it->record);
    return true;
}
