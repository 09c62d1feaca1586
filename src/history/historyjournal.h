#ifndef HISTORYJOURNAL_H
#define HISTORYJOURNAL_H

#include "historystatus.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// Rows waiting for the database: file_name in its folder, one JSON object a
// line, appended and flushed per row. A lock file keeps the processes that
// share the folder from appending while another one replays it. Nobody waits
// for that lock unless told to: a held lock says so (busy) and the caller
// tries again later.
class HistoryJournal
{
public:
    static inline const QString file_name = QStringLiteral("burn_history.pending.jsonl");
    // Entries the database refused (not for a connection trouble), whole, as
    // they were in the journal, so that they no longer hold up the others.
    static inline const QString rejected_file_name = QStringLiteral("burn_history.rejected.jsonl");
    // A replay hands the database this many entries at a time.
    static constexpr int replay_batch = 500;

    explicit HistoryJournal(const QString &folder);

    QString path() const { return file_path; }
    QString rejected_path() const;

    // Appends entries in their order, under the lock, waiting for it at most
    // lock_wait_msec (0: one try). *busy: the lock was held by someone else.
    HistoryStatus append(const QList<QJsonObject> &entries, int lock_wait_msec = 0,
                         bool *busy = nullptr) const;
    // Puts one entry into the rejected file, the same way.
    HistoryStatus reject(const QJsonObject &entry, int lock_wait_msec = 0,
                         bool *busy = nullptr) const;

    // Hands the entries to `apply` in order, replay_batch at a time, while
    // the journal is locked. apply writes them, and names in *refused (index
    // in the batch -> reason) those the database refused; those go to the
    // rejected file. A failure of apply, or stop() turning true between
    // batches, ends the replay. After a failure what was written is cut from
    // the journal (the rest rewritten through a QSaveFile); after a stop, and
    // in a process dying mid-way, the journal stays whole: written rows are
    // found again, by their start, at the next replay.
    // Lines that are not JSON objects (a write cut short, a hand's edit) go
    // to the rejected file whole, with their batch, and count as rejected.
    using Apply = std::function<HistoryStatus(const QList<QJsonObject> &batch,
                                              QHash<int, QString> *refused)>;
    struct Replayed
    {
        HistoryStatus status;
        int written = 0;       // entries the database took
        int rejected = 0;      // entries moved to the rejected file
        bool busy = false;     // the lock was held: nothing was done
        bool stopped = false;  // stop() ended it early
    };
    Replayed replay(const Apply &apply, const std::function<bool()> &stop) const;

    // True when there is a journal with something in it.
    bool has_entries() const;
    // How many entries (lines) it holds now.
    int entry_count() const;

private:
    HistoryStatus append_lines(const QString &path, const QByteArray &lines, int lock_wait_msec,
                               bool *busy) const;

    QString file_path;
};

#endif // HISTORYJOURNAL_H
