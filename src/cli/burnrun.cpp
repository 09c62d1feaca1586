/*
 * Runs one batch of burns to its end and turns the results into an exit status. exec() hands the
 * targets to a BurnSession and waits in a local event loop until the session reports that all jobs
 * are finished; meanwhile the session's signals drive the progress output and job_ended(), which
 * counts the results. The history is flushed only after that, because a lost row makes the run
 * fail even when every burn succeeded. The counters are members that are not reset, so one object
 * serves one exec().
 */
#include "burnrun.h"

#include "interruptnotifier.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "log.h"
#include "output.h"
#include "history/historytimeouts.h"
#include "station/burnjson.h"
#include "station/stationevents.h"

#include <QDir>
#include <QEventLoop>

BurnRun::BurnRun(const Session &session)
    : session(session),
      // The journal, for when the database is not there, lies where the window keeps it.
      history(new HistoryStore(HistorySettings::from_file(session.settings_path),
                               QDir::currentPath(), this))
{
}

int BurnRun::exec(const QList<FoundDevice> &targets, const BurnPlan &plan)
{
    QStringList ports;
    for (const FoundDevice &target : targets)
        ports << target.port;
    session.output->watch(ports);

    BurnSession burns(session.configs);
    HistoryRecorder recorder(history, &burns, nullptr);
    // The output knows the jobs by their ports.
    QHash<int, QString> port_of;
    connect(&burns, &BurnSession::job_started, this,
            [&port_of](int id, const FoundDevice &target) { port_of.insert(id, target.port); });
    // Progress carries only the job's id, so the port must have been noted at job_started; an id
    // not in the map would give an empty port name.
    connect(&burns, &BurnSession::job_progress, this,
            [this, &port_of](int id, const QString &, int per_mille) {
                session.output->progress(port_of.value(id), per_mille);
            });
    connect(&burns, &BurnSession::job_finished, this,
            [this](int, const FoundDevice &target, const JobResult &result) {
                job_ended(target, result);
            });
    QEventLoop loop;
    connect(&burns, &BurnSession::all_finished, &loop, &QEventLoop::quit);
    const auto cancel_all = connect(session.interrupt, &InterruptNotifier::interrupted, &burns,
                                    &BurnSession::cancel_all);
    burns.start(targets, plan);
    // A quit() sent before exec() has no effect. If start() has already ended everything, entering
    // the loop would therefore wait for a signal that has passed.
    if (burns.is_running())
        loop.exec();
    disconnect(cancel_all);

    const HistoryLoss loss = flush_history(session, history);
    // An interrupt outranks a failure, and a failure outranks ok. Devices that were up to date do
    // not count against the run: 3 succeeded, 1 current and 0 failed give ok, but the same counts
    // with one lost history row give failed.
    const int status = session.interrupt->is_interrupted() ? exit_status::interrupted
        : failed > 0 || !loss.empty()                      ? exit_status::failed
                                                           : exit_status::ok;
    session.output->summary(succeeded, failed, current);
    // A script reading the JSON lines learns how the run ended without counting them.
    if (session.output->is_json())
        session.output->line(burn_json::run_summary(outcomes, status));
    LOG << "run ends:" << succeeded << "succeeded," << current << "up to date," << failed << "failed"
        << (session.interrupt->is_interrupted() ? "(interrupted)" : "")
        << (loss.empty() ? QString() : QStringLiteral("; %1 burns lost from the history").arg(loss.burns));
    return status;
}

HistoryLoss BurnRun::flush_history(const Session &session, HistoryStore *history)
{
    // The rows are kept before anything is said about them.
    const bool interrupted = session.interrupt->is_interrupted();
    if (interrupted)
        history->interrupt();
    // Both bounds follow the one reading of the flag above, so an interrupt that comes during the
    // flush cannot mix the two sets.
    const HistoryLoss loss = history->flush(
        QDeadlineTimer(interrupted ? history_timeouts::interrupted_server_msec
                                   : history_timeouts::exit_server_msec),
        interrupted ? history_timeouts::interrupted_journal_msec
                    : history_timeouts::exit_journal_msec);
    // Asked after the flush, so that the reason reflects this last attempt.
    const QString history_trouble = history->unavailable_reason();
    if (!loss.empty())
        session.output->message(tr("%1 条烧录记录未能保存（数据库和暂存文件均不可用），序列号：%2")
                                    .arg(QString::number(loss.burns),
                                         loss.serials.join(QStringLiteral(", "))));
    else if (!history_trouble.isEmpty() && history->rows_in_journal() > 0)
        session.output->message(tr("烧录记录未能写入数据库：%1").arg(history_trouble));
    // Stands apart from the branches above: pending rows are reported even when other rows were
    // lost.
    if (loss.journal_pending > 0)
        session.output->message(tr("暂存文件中还有 %1 条记录未写回数据库，下次连接数据库时继续")
                                    .arg(loss.journal_pending));
    return loss;
}

void BurnRun::job_ended(const FoundDevice &target, const JobResult &result)
{
    LOG << "job ends on" << target.port << "with" << result.code << result.detail;
    // Each job raises exactly one of the three counters; any code that is neither ok() nor
    // burn_current is a failure.
    if (result.ok())
        ++succeeded;
    else if (result.code == burn_current)
        ++current;
    else
        ++failed;
    // operator[] inserts a 0 for an outcome met for the first time, so only outcomes that occurred
    // reach the summary.
    ++outcomes[StationEvents::outcome(result)];
    session.output->result(target, result);
}
