#ifndef BURNRECORD_H
#define BURNRECORD_H

#include "process/burnresult.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// One burn as the history keeps it: a row of the table `burns`. Its key is
// what HistoryStore::begin() returns.
struct BurnRecord
{
    QDateTime started_at, finished_at; // UTC
    QString station, port, model, serial, flash_version;
    QByteArray unit_versions;   // raw reply bytes, empty when not queried
    QByteArray unit_versions_after; // read back after the burn, empty when not verified
    QString mode, package;      // mode: OLD, NEW, NEW_RTX or DIRECT
    qint64 package_size = 0;
    QByteArray package_sha256;  // raw 32 bytes, empty when nothing was sent
    bool finished = false;      // false: result is NULL (running, or the process died)
    int result = 0;             // 0 success, -11 cancelled, anything else a failure
    QString message, detail;    // message: the tool's own (untranslated) text of the result
    double seconds = 0;
    // Why it ended: a burn_reason key, rendered when read; empty (NULL) for
    // a burn not ended, or one written before reasons were kept.
    QString reason;
};

// ISO 8601 UTC with milliseconds, "2026-12-16T10:31:02.114Z"; empty for an invalid time.
QString history_time_text(const QDateTime &time);
QDateTime history_time_from_text(const QString &text);

// The columns of `burns` a record fills (all but id), and its values for them
// as stored: times as ISO text, bytes as lowercase hex, result NULL while running.
const QStringList &burn_columns();
QVariantList burn_values(const BurnRecord &record);

// The same values keyed by column name, for the journal; and back.
QJsonObject burn_record_to_json(const BurnRecord &record);
BurnRecord burn_record_from_json(const QJsonObject &row);

// Why a journal entry ({"op": "begin" or "finish", "row": {...}}) is not a
// burn and must not become a row; empty when it is one. A burn has a start
// time that reads, text where text is kept, numbers where numbers are, and
// an integer result when finished (none when begun).
QString burn_entry_problem(const QJsonObject &entry);

// A stored value as JSON, a NULL one as null: fromVariant() would make a NULL
// result 0, a burn that never ended a success.
QJsonValue history_json_value(const QVariant &stored);

#endif // BURNRECORD_H
