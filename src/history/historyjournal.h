#ifndef HISTORYJOURNAL_H
#define HISTORYJOURNAL_H

#include "historystatus.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// Rows waiting for the database: file_name in its folder, one JSON object a
// line, appended and flushed per row. A lock file keeps the processes that
// share the folder from appending while another one replays and empties it.
class HistoryJournal
{
public:
    static inline const QString file_name = QStringLiteral("burn_history.pending.jsonl");

    explicit HistoryJournal(const QString &folder);

    QString path() const { return file_path; }

    HistoryStatus append(const QJsonObject &entry) const;

    // Hands every entry, in order, to `apply` while the journal is locked and
    // empties the journal when apply succeeds. Lines that are not JSON objects
    // (a write cut short) are logged with their text and dropped.
    using Apply = std::function<HistoryStatus(const QList<QJsonObject> &)>;
    HistoryStatus replay(const Apply &apply) const;

private:
    QString file_path;
};

#endif // HISTORYJOURNAL_H
