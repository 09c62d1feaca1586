#ifndef HISTORYRECORDER_H
#define HISTORYRECORDER_H

#include "history/burnrecord.h"

#include <QHash>
#include <QObject>

class BurnSession;
class HistoryStore;
struct BurnPlan;
struct FoundDevice;

// Keeps the burn history of a session: a job's row is begun when the job is
// launched, on the launching thread and so in launch order, before its thread
// runs (a process dying mid-burn leaves an interrupted row), and finished
// with the job's result.
class HistoryRecorder : public QObject
{
    Q_OBJECT
public:
    // store: not owned, may be null (nothing is recorded); it must outlive the
    // recorder. Listens to session until either goes.
    HistoryRecorder(HistoryStore *store, BurnSession *session, QObject *parent);

    // Rows begun and not finished yet.
    int open_rows() const { return rows.size(); }

    // The row as begun for a job on target: the device as discovery read it.
    static BurnRecord begun_record(const FoundDevice &target, const BurnPlan &plan);
    // The row completed with a result.
    static void complete(BurnRecord &record, const JobResult &result);

    // The finished row of this session job says this result instead (a
    // verification taken again); false when the row is not known any more.
    bool correct(int id, const JobResult &result);

private:
    void job_started(int id, const FoundDevice &target, const BurnPlan &plan);
    void job_finished(int id, const JobResult &result);

    struct Row
    {
        qint64 key = -1;
        BurnRecord record;
    };
    HistoryStore *const store;
    QHash<int, Row> rows; // by job id
    // The last rows finished, by job id, for correct(); bounded.
    QHash<int, Row> finished;
    QList<int> finished_order;
};

#endif // HISTORYRECORDER_H
