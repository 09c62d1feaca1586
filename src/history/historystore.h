#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include "burnrecord.h"
#include "historyjournal.h"
#include "historysettings.h"
#include "historystatus.h"

#include <QHash>
#include <QMutex>
#include <QObject>

class QSqlDatabase;
class QThreadPool;

// Records every burn in the history database. begin() and finish() may be
// called from any thread: they run one after the other on the store's own
// writer thread, which owns the one writing connection.
//
// A database that cannot be opened or written never fails a burn: the rows
// go to the journal (burn_history.pending.jsonl in the journal folder) and
// reach the database, once and in order, at the next successful open().
class HistoryStore : public QObject
{
    Q_OBJECT
public:
    HistoryStore(const HistorySettings &settings, const QString &journal_folder,
                 QObject *parent);
    ~HistoryStore() override;

    // Connects (again), brings the schema up to date and writes the journal's
    // rows. False when the database is unavailable; begin() and finish() then
    // keep their rows in the journal until the next open().
    bool open();

    // Writes the started row (result NULL) and returns its key: the row's id,
    // or a negative key when the row went to the journal. Opens the store on
    // first use. An empty station becomes this station, an invalid start now.
    qint64 begin(const BurnRecord &record);
    // Completes the row begun under key with every field of record (result
    // set). Start, station and port stay those given to begin().
    void finish(qint64 key, const BurnRecord &record);

    // With an SQLite path made absolute, as the store uses it.
    const HistorySettings &settings() const { return config; }
    // What unavailable() said, for a window opened after it; empty while all is well.
    QString unavailable_reason() const;

signals:
    // Once per store, at the first failure; says what failed and where the rows are kept.
    void unavailable(const QString &reason);

private:
    // Runs fn on the writer thread and waits for it.
    template <typename Fn>
    void on_writer(Fn &&fn);

    // Writer thread only, from here on.
    template <typename Fn>
    HistoryStatus with_connection(Fn &&fn) const;
    // Writes through the connection, opening it on first use; false (and
    // reported) when the row has to go to the journal instead.
    template <typename Fn>
    bool write(Fn &&fn);
    bool connect_database();
    void report(const QString &detail);
    void keep_in_journal(const QString &op, const BurnRecord &record);
    HistoryStatus replay(QSqlDatabase &db, const QList<QJsonObject> &entries) const;

    const HistorySettings config;
    const HistoryJournal journal;
    const QString connection_name;
    QThreadPool *writer = nullptr;

    enum class State { closed, open, failed };
    State state = State::closed;
    mutable QMutex reason_lock; // the reason is read from other threads
    QString reason;             // set once, with the signal
    qint64 next_journal_key = -2; // below every id; -1 means "no row"
    QHash<qint64, BurnRecord> running; // begun, not finished yet
};

#endif // HISTORYSTORE_H
