#ifndef STATIONCASES_H
#define STATIONCASES_H

#include "process/burnresult.h"
#include "device/devicerecords.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>

// The cases of a station, one each: what discovery found and how the case's
// burn goes. Cases are told apart by serial number (by port when a case
// reports none); they are only ever replaced all at once or appended, so a
// row number stays valid until the next reset. The window's table and the
// headless station's API both read this one list.
class StationCases : public QObject
{
    Q_OBJECT
public:
    // current: left alone, it carries the bundle's versions already.
    enum class State { waiting, burning, succeeded, failed, cancelled, current };
    // What the check after the burn found; none: the burn was not verified.
    enum class Verification { none, verified, versions_unchanged, not_back };

    struct Case
    {
        // A fresh case: waiting, nothing burned yet.
        explicit Case(const FoundDevice &device) : device(device) {}

        FoundDevice device;
        State state = State::waiting;
        int per_mille = 0;
        int code = burn_ok;   // of the last burn
        QString message;      // of the last burn, in the interface's language
        QString reason;       // of the last burn: a burn_reason key; empty: none yet
        QString detail;
        Verification verification = Verification::none;
        QElapsedTimer clock;  // runs while burning
        qint64 msec = -1;     // of the last burn; -1: none yet
        // Another case of the list reports the same serial number: a fault
        // upstream on the line. Each is still burned.
        bool duplicate_serial = false;
        // A probed port where no case answered: listed, never burned.
        bool silent = false;
        // The version block the case came back with after a verified burn;
        // empty when none was read.
        QByteArray versions_after;
        // The units that do not carry the bundle's versions after the burn
        // ("RX", "TX1 RTX"); empty when nothing was compared or all match.
        QStringList differing_units;
        // Plugged in with the serial number of a burn in its restart window,
        // on another port: whether it is that burn's case cannot be told, so
        // automatic mode leaves it to the technician.
        bool held = false;
        // The case of its burn, back on its own port after the restart.
        bool back_after_burn = false;

        // Of the running burn so far, or of the last one; -1: none yet.
        qint64 elapsed_msec() const { return state == State::burning ? clock.elapsed() : msec; }
    };

    explicit StationCases(QObject *parent = nullptr);

    int size() const { return cases.size(); }
    const Case &at(int row) const { return cases.at(row); }
    FoundDevice device(int row) const { return cases.at(row).device; }
    State state(int row) const { return cases.at(row).state; }
    int count(State state) const;
    // The row of this case; -1 when it has none. Of rows with its serial
    // number, the one on its attachment comes first; rows in kept (cases
    // attached elsewhere now, twins) are passed over.
    int row_of(const FoundDevice &device, const QSet<int> &kept = {}) const;

    // Every case replaced by these, all waiting.
    void set_cases(const QList<FoundDevice> &found);
    // The row of this case (see row_of), updated to what discovery found now
    // and waiting again, or a new row. Returns its index.
    int put_case(const FoundDevice &device, const QSet<int> &kept = {});

    // The row's case came back on this attachment after its burn: the row
    // shows it there and keeps the burn's result.
    void case_back(int row, const FoundDevice &device);
    // The row's case is not burned automatically (Case::held).
    void hold(int row);

    void burn_started(int row);
    void burn_progress(int row, int per_mille);
    void burn_finished(int row, const JobResult &result);
    // Burning cases tell that their seconds moved on.
    void tick();

    // A row for a probed port where no case answered (silent), appended
    // unless the port has one. Returns its index.
    int put_silent(const QString &port);
    // The silent row of this port; -1: none.
    int silent_row(const QString &port) const;
    // A case answered on the port of a silent row: the row is the case's now,
    // waiting. Returns row.
    int answer_silent(int row, const FoundDevice &device);
    // Takes the silent row out of the list (a case answered on its port and
    // has a row of its own); the rows after it move up by one.
    void remove_silent(int row);
    // The row's versions as the window shows them: those it came back with
    // after a verified burn, else those discovery found.
    QString shown_version(int row, VerInfo::Offset offset) const;

    // The state as the logs and the API name it.
    static QString state_name(State state);
    // What a held case says, in the interface's language.
    static QString held_text();

signals:
    void about_to_reset();
    void reset_done();
    void about_to_add(int row);
    void added(int row);
    void about_to_remove(int row);
    void removed(int row);
    // Discovery found the case again: all it shows is new.
    void case_updated(int row);
    // A burn started or ended: state, progress, result and verification.
    void burn_changed(int row);
    void progress_changed(int row);
    void seconds_changed(int row);
    // A case changed its state, or the cases were replaced or added to.
    void counts_changed();

private:
    // Marks the rows whose serial number another attachment reports too.
    void mark_duplicates();

    QList<Case> cases;
};

#endif // STATIONCASES_H
