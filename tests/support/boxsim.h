#ifndef BOXSIM_H
#define BOXSIM_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the charging-case simulator box-sim for a test or a benchmark.
//
//   BoxSim sim;
//   QVERIFY(sim.start({"--drop-ack", "3"}));
//   ... open sim.device_paths()[0] with the tool ...
//   QVERIFY(sim.wait_for_event("verdict"));
//   QCOMPARE(sim.violations(), 0);
//
// The event log, the path file, stdout/stderr and (unless the arguments name
// --out-dir) the received files live in a private temporary folder that goes
// away with the object. Event lines read "<device> <event> key=value ...";
// see box-sim --help.
class BoxSim
{
public:
    BoxSim();
    ~BoxSim(); // stops the simulator
    BoxSim(const BoxSim &) = delete;
    BoxSim &operator=(const BoxSim &) = delete;

    // Arguments for n cases of one model, serial numbers 7K30A20201210001
    // upwards, with extra arguments for some of them by index.
    static QStringList cases(int n, const QMap<int, QStringList> &extra = {});

    // Starts box-sim with the given arguments (do not pass --path-file or
    // --events) and waits until its ptys are ready. False when it did not
    // come up in time; output() then says why.
    bool start(const QStringList &args = QStringList(), int timeout_msec = 5000);
    // SIGTERM, then wait; kills it if it does not end.
    void stop();
    bool is_running() const;

    QStringList device_paths() const;
    QString out_dir() const;
    // Where device `device` puts a received file of that name.
    QString received_file_path(const QString &name, int device = 0) const;
    // Its contents; a null array when there is no such file.
    QByteArray received_file(const QString &name, int device = 0) const;

    // The event log as it stands now (re-read at every call).
    QStringList events() const;
    QStringList events_matching(const QString &substring) const;
    int count_events(const QString &substring) const;
    // Processes events until `count` event lines contain substring, the
    // simulator ends, or timeout_msec passes. Not a timing check: a generous
    // upper bound on waiting for something that must happen.
    bool wait_for_event(const QString &substring, int count = 1, int timeout_msec = 10000) const;
    // Wire numbers of the data packets device `device` received, in order.
    QList<int> received_packet_numbers(int device = 0) const;
    int violations() const;
    QStringList violation_lines() const;

    // Everything box-sim printed so far, stdout then stderr.
    QString output() const;

private:
    QString file_in_dir(const QString &name) const;

    QTemporaryDir dir;
    QProcess process;
    QStringList paths;
    QString out;
};

#endif // BOXSIM_H
