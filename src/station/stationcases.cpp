#include "stationcases.h"

StationCases::StationCases(QObject *parent) : QObject(parent) {}

int StationCases::count(State state) const
{
    int n = 0;
    for (const Case &c : cases)
        if (c.state == state)
            ++n;
    return n;
}

int StationCases::row_of(const FoundDevice &device) const
{
    const QString wanted = device.case_key();
    for (int i = 0; i < cases.size(); ++i)
        if (cases.at(i).device.case_key() == wanted)
            return i;
    return -1;
}

void StationCases::set_cases(const QList<FoundDevice> &found)
{
    emit about_to_reset();
    cases.clear();
    for (const FoundDevice &device : found)
        cases << Case{device};
    emit reset_done();
    emit counts_changed();
}

int StationCases::put_case(const FoundDevice &device)
{
    const int i = row_of(device);
    if (i >= 0) {
        cases[i] = Case{device};
        emit case_updated(i);
        emit counts_changed();
        return i;
    }
    const int index = cases.size();
    emit about_to_add(index);
    cases << Case{device};
    emit added(index);
    emit counts_changed();
    return index;
}

void StationCases::burn_started(int row)
{
    Case &c = cases[row];
    c = Case{c.device};
    c.state = State::burning;
    c.clock.start();
    emit burn_changed(row);
    emit counts_changed();
}

void StationCases::burn_progress(int row, int per_mille)
{
    Case &c = cases[row];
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
    if (result.ok())
        c.per_mille = 1000;
    c.code = result.code;
    c.message = result.message();
    c.source_message = result.source_message();
    c.detail = result.detail;
    c.msec = result.msec;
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
