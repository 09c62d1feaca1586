/*
 * Measures time from the last accepted setting, or from construction before any, and compares it
 * with one duration whose unit is recorded in mode.
 */
#include "timeout.h"

#include "log.h"

TimeOut::TimeOut(QObject *parent) : QObject(parent)
{
    start.start();
}

bool TimeOut::set_time_out_msec(int msec)
{
    // Zero is refused and leaves an earlier deadline running as it was.
    if (msec == 0) {
        LOG_AT << "TimeOut::set_time_out_msec(): timeout set is invalid, wrong data is " << msec;
        return false;
    }
    start.restart();
    time_out_msec = msec;
    mode = Msec;
    return true;
}

bool TimeOut::set_time_out_sec(int sec)
{
    if (sec == 0) {
        LOG_AT << "TimeOut::set_time_out_sec(): timeout set is invalid, wrong data is " << sec;
        return false;
    }
    start.restart();
    time_out_sec = sec;
    mode = Sec;
    return true;
}

bool TimeOut::is_time_out() const
{
    switch (mode) {
    case Msec:
        return start.elapsed() >= qint64(time_out_msec);
    case Sec:
        // Widened before multiplying: as int, 2147484 s times 1000 would overflow.
        return start.elapsed() >= qint64(time_out_sec) * 1000;
    case NotSet:
        break;
    }
    // Until a duration is accepted, the deadline counts as passed.
    return true;
}

int TimeOut::get_elapsed_sec() const
{
    return int(start.elapsed() / 1000);
}

int TimeOut::get_elapsed_msec() const
{
    return int(start.elapsed());
}

int TimeOut::get_elapsed_min() const
{
    return get_elapsed_sec() / 60;
}
