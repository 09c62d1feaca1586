/*
 * Keeps the list of cases and announces its changes by signals, so that views and the event log
 * need no copy of their own. Discovery fills rows through set_cases() and put_case(); a burn then
 * takes its row through burn_started(), burn_progress() and burn_finished(). Additions, removals
 * and resets are framed by a signal before and one after the change. Methods that take a row
 * mostly index the list unchecked, so callers must pass one that exists.
 */
#include "stationcases.h"

#include "process/currentversions.h"

#include <QCoreApplication>

StationCases::StationCases(QObject *parent) : QObject(parent) {}

int StationCases::count(State state) const
{
    int n = 0;
    for (const Case &c : cases)
        if (c.state == state)
            ++n;
    return n;
}

// An exact attachment match wins at once; otherwise the first row with the same key is returned.
// With the key in rows 0 and 2 and the device on row 2's attachment, row 0 is only remembered and
// 2 is returned; on a third attachment the answer is 0, or 2 if kept holds 0.
int StationCases::row_of(const FoundDevice &device, const QSet<int> &kept) const
{
    const QString wanted = device.case_key();
    int found = -1;
    for (int i = 0; i < cases.size(); ++i) {
        if (kept.contains(i) || cases.at(i).device.case_key() != wanted)
            continue;
        if (cases.at(i).device.attachment() == device.attachment())
            return i;
        if (found < 0)
            found = i;
    }
    return found;
}

// Compares the whole list, since one new case can change the flag of an older row. If row 2
// arrives with the serial number of row 0, both become duplicates and both send case_updated();
// rows whose flag stays the same send nothing.
void StationCases::mark_duplicates()
{
    const QList<FoundDevice> devices = [this]() {
        QList<FoundDevice> list;
        for (const Case &c : qAsConst(cases))
            list << c.device;
        return list;
    }();
    const QHash<QString, QStringList> twins = duplicate_serials(devices);
    for (int i = 0; i < cases.size(); ++i) {
        const bool duplicate = twins.contains(cases.at(i).device.dev_info.serial_number_text());
        if (cases.at(i).duplicate_serial == duplicate)
            continue;
        cases[i].duplicate_serial = duplicate;
        emit case_updated(i);
    }
}

void StationCases::set_cases(const QList<FoundDevice> &found)
{
    emit about_to_reset();
    cases.clear();
    for (const FoundDevice &device : found)
        cases << Case{device};
    // The flags are set before reset_done(), so listeners that read the rows there see them
    // already right and need no case_updated().
    const QHash<QString, QStringList> twins = duplicate_serials(found);
    for (Case &c : cases)
        c.duplicate_serial = twins.contains(c.device.dev_info.serial_number_text());
    emit reset_done();
    emit counts_changed();
}

int StationCases::put_case(const FoundDevice &device, const QSet<int> &kept)
{
    const int i = row_of(device, kept);
    if (i >= 0) {
        // The old flag is carried into the fresh case so that mark_duplicates() can tell whether
        // it changed. The replacement drops the last burn's result as well as held and
        // back_after_burn.
        const bool duplicate = cases.at(i).duplicate_serial;
        cases[i] = Case{device};
        cases[i].duplicate_serial = duplicate;
        emit case_updated(i);
        mark_duplicates();
        emit counts_changed();
        return i;
    }
    const int index = cases.size();
    emit about_to_add(index);
    cases << Case{device};
    emit added(index);
    mark_duplicates();
    emit counts_changed();
    return index;
}

// Unlike put_case(), this replaces only the device, so state, result and versions of the burn
// survive. The state does not change, hence no counts_changed().
void StationCases::case_back(int row, const FoundDevice &device)
{
    Case &c = cases[row];
    c.device = device;
    c.back_after_burn = true;
    emit case_updated(row);
    mark_duplicates();
}

// The mark lasts until the row gets a fresh Case, as in put_case() or burn_started().
void StationCases::hold(int row)
{
    if (cases.at(row).held)
        return;
    cases[row].held = true;
    emit case_updated(row);
}

QString StationCases::held_text()
{
    return QCoreApplication::translate("StationCases", "重复序列号，待确认");
}

void StationCases::burn_started(int row)
{
    Case &c = cases[row];
    const bool duplicate = c.duplicate_serial;
    // Starting from a fresh Case clears the previous result, progress, verification and held mark;
    // only the device and the duplicate flag are kept.
    c = Case{c.device};
    c.duplicate_serial = duplicate;
    c.state = State::burning;
    c.clock.start();
    emit burn_changed(row);
    emit counts_changed();
}

void StationCases::burn_progress(int row, int per_mille)
{
    Case &c = cases[row];
    // Progress that arrives after the burn ended is dropped, so it cannot overwrite the final
    // value, and a repeated value sends no signal.
    if (c.state != State::burning || c.per_mille == per_mille)
        return;
    c.per_mille = per_mille;
    emit progress_changed(row);
}

void StationCases::burn_finished(int row, const JobResult &result)
{
    Case &c = cases[row];
    if (result.ok())
        c.state = State::succeeded;
    else if (result.code == burn_cancelled)
        c.state = State::cancelled;
    else if (result.code == burn_current)
        c.state = State::current;
    else
        c.state = State::failed;
    // Only success fills the bar; otherwise the progress stays where the burn stopped.
    if (result.ok())
        c.per_mille = 1000;
    c.code = result.code;
    c.message = result.message();
    c.reason = result.reason_key();
    c.detail = result.detail;
    c.msec = result.msec;
    c.versions_after = result.unit_versions_after;
    c.differing_units = result.differing_units;
    // With none of these matching, verification keeps the none that burn_started() set.
    if (result.verified)
        c.verification = Verification::verified;
    else if (result.code == burn_versions_unchanged)
        c.verification = Verification::versions_unchanged;
    else if (result.code == burn_case_not_back)
        c.verification = Verification::not_back;
    emit burn_changed(row);
    emit counts_changed();
}

void StationCases::tick()
{
    for (int i = 0; i < cases.size(); ++i)
        if (cases.at(i).state == State::burning)
            emit seconds_changed(i);
}

QString StationCases::state_name(State state)
{
    switch (state) {
    case State::waiting:
        return QStringLiteral("waiting");
    case State::burning:
        return QStringLiteral("burning");
    case State::succeeded:
        return QStringLiteral("succeeded");
    case State::failed:
        return QStringLiteral("failed");
    case State::cancelled:
        return QStringLiteral("cancelled");
    case State::current:
        return QStringLiteral("current");
    }
    return QString();
}

int StationCases::silent_row(const QString &port) const
{
    for (int i = 0; i < cases.size(); ++i)
        if (cases.at(i).silent && cases.at(i).device.port == port)
            return i;
    return -1;
}

int StationCases::put_silent(const QString &port)
{
    // Asking again for a port that has a silent row returns that row without any signal, so
    // repeated probes add no second one.
    const int existing = silent_row(port);
    if (existing >= 0)
        return existing;
    FoundDevice device;
    device.port = port;
    const int index = cases.size();
    emit about_to_add(index);
    cases << Case{device};
    cases.last().silent = true;
    emit added(index);
    emit counts_changed();
    return index;
}

int StationCases::answer_silent(int row, const FoundDevice &device)
{
    cases[row] = Case{device};
    emit case_updated(row);
    mark_duplicates();
    emit counts_changed();
    return row;
}

void StationCases::remove_silent(int row)
{
    // An out-of-range row, such as the -1 of silent_row(), is ignored, and so is the row of a real
    // case. After a removal callers must lower the row numbers they hold: with row 1 gone, row 3
    // is row 2.
    if (row < 0 || row >= cases.size() || !cases.at(row).silent)
        return;
    emit about_to_remove(row);
    cases.removeAt(row);
    emit removed(row);
    emit counts_changed();
}

QString StationCases::shown_version(int row, VerInfo::Offset offset) const
{
    const Case &c = cases.at(row);
    if (c.versions_after.isEmpty())
        return c.device.unit_version(offset);
    // Works on a copy, so the stored device keeps what discovery found. Reply and parsed versions
    // are replaced together to stay consistent.
    FoundDevice back = c.device;
    back.ver_reply = c.versions_after;
    back.ver_info = VerInfo::from_bytes(c.versions_after);
    return back.unit_version(offset);
}
