#ifndef HISTORYWORKER_H
#define HISTORYWORKER_H

#include "historyfilter.h"
#include "historymodel.h"
#include "historysettings.h"
#include "historystats.h"
#include "historystatus.h"

#include <QAtomicInteger>
#include <QObject>

class QThread;

// Reads the history for a window, in a thread of its own: every request
// carries a number, and one that a newer request of its kind has overtaken
// while it waited in the queue is dropped unanswered. Its connection is made
// and closed in that thread.
class HistoryWorker : public QObject
{
    Q_OBJECT
public:
    explicit HistoryWorker(const HistorySettings &settings);

    // Starts a thread with a new worker in it. The thread and the worker
    // delete themselves once the thread has finished; stop() asks it to.
    static HistoryWorker *start(const HistorySettings &settings, QThread **thread);
    // Asks the thread to finish after the request in hand, and the export in
    // hand to stop; never waits.
    void stop();
    // Waits at most msec for every worker's thread to finish; returns how
    // many are still running (inside Qt SQL). For the end of the process.
    static int wait_for_all(int msec);

    // The newest request numbers; set before posting a request.
    QAtomicInteger<quint64> newest_select{0};
    QAtomicInteger<quint64> newest_summary{0};
    // Set to stop the export in hand.
    QAtomicInteger<int> cancel_export{0};

public slots:
    // Answers with selected(), then counted().
    void select(quint64 request, const HistoryFilter &filter);
    // The page after the last one selected() or more_rows() gave.
    void more(quint64 request);
    void summarize(quint64 request, const HistoryFilter &filter);
    // Streams the rows filter selects to path; progress as it goes.
    void export_csv(const HistoryFilter &filter, const QString &path);

signals:
    void selected(quint64 request, const HistoryStatus &status, const HistoryRows &rows, bool last);
    void counted(quint64 request, qint64 matches);
    void more_rows(quint64 request, const HistoryStatus &status, const HistoryRows &rows, bool last);
    void summarized(quint64 request, const HistoryStatus &status, const HistorySummary &summary);
    void export_progress(qint64 rows_written);
    void exported(const HistoryStatus &status, qint64 rows_written, const QString &path);

private:
    HistoryModel *reader();

    const HistorySettings config;
    HistoryModel *rows_reader = nullptr;
    QThread *own_thread = nullptr;
};

Q_DECLARE_METATYPE(HistoryFilter)
Q_DECLARE_METATYPE(HistoryStatus)
Q_DECLARE_METATYPE(HistoryRows)

#endif // HISTORYWORKER_H
