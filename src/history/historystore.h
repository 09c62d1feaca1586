#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include "burnrecord.h"
#include "historyjournal.h"
#include "historysettings.h"
#include "historystatus.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include <memory>

class QThread;
struct HistoryStoreShared;

// Burns whose rows could be kept neither in the database nor in the journal.
struct HistoryLoss
{
    int burns = 0;       // a burn's start and end count once
    QStringList serials; // of those burns, one per burn, in order
    // Not a loss: entries left in the journal because writing it back to a
    // database that answered did not finish in time; the next process goes on.
    int journal_pending = 0;

    bool empty() const { return burns == 0; }
};

// Records every burn in the history database. Nothing here waits for the
// database or the journal: construction, open(), begin() and finish() queue
// the work and return at once, from any thread; the store's own thread owns
// the one writing connection and does the work in the order of the calls.
//
// A database that cannot be opened or written never fails a burn: the rows
// go to the journal (burn_history.pending.jsonl in the journal folder). The
// store connects again by itself (after 1 s, doubling up to 30 s, and at once
// for a new row) and then writes the journal's rows, once and in order. Rows
// that fit neither stay queued in memory and are tried again; flush() says
// which ones are lost when the process has to end before that.
class HistoryStore : public QObject
{
    Q_OBJECT
public:
    // What main returns: the program's exit policy, end_of_process() of
    // processend.h, which knows every kind of thread that may outlive its owner.
    static int end_of_process(int code);

    // Starts connecting on the store's thread.
    HistoryStore(const HistorySettings &settings, const QString &journal_folder,
                 QObject *parent);
    // Flushes with the exit bounds, then ends the store's thread.
    ~HistoryStore() override;

    // Connects (again) now, rather than at the next retry: the schema brought
    // up to date, then the journal's rows written. available() or
    // unavailable() tells how it went.
    void open();

    // Queues the started row (result NULL) and returns its key at once. An
    // empty station becomes this station, an invalid start now.
    qint64 begin(const BurnRecord &record);
    // Queues the completion of the row begun under key with every field of
    // record (result set). Start, station and port stay those given to begin().
    // Told again for one of the last rows finished, it corrects that row.
    void finish(qint64 key, const BurnRecord &record);

    // Waits at most until server_deadline for the journal found at the start
    // to be written back (when the database answers) and for the queued rows
    // to reach the database or the journal; what is still queued then goes to the journal
    // from the calling thread (its lock waited for at most journal_wait_msec).
    // Returns, and says with rows_lost(), what could be kept nowhere: those
    // stay queued and are lost only if the process ends now. For the end of a
    // process, and for tests that read the rows next.
    HistoryLoss flush(QDeadlineTimer server_deadline, int journal_wait_msec);

    // The process was interrupted: the journal's write-back stops at its next
    // batch, and flush() (the destructor's too) waits only for this process's
    // own rows; what stays in the journal is written back by the next process.
    void interrupt();

    // With an SQLite path made absolute, as the store uses it.
    const HistorySettings &settings() const { return config; }
    // What unavailable() said, for a window opened after it; empty while all is well.
    QString unavailable_reason() const;
    // Rows this store has put into the journal so far.
    int rows_in_journal() const;

signals:
    // Once per outage, at its first failure; says what failed and where the rows are kept.
    void unavailable(const QString &reason);
    // Connected, schema up to date, journal written.
    void available();
    // flush() found burns whose rows could be kept nowhere.
    void rows_lost(int burns, const QStringList &serials);

private:
    const HistorySettings config;
    const HistoryJournal journal;
    std::shared_ptr<HistoryStoreShared> shared; // historywriter.h
    QThread *thread = nullptr;
};

#endif // HISTORYSTORE_H
