#include "processend.h"

#include "historytimeouts.h"
#include "historyworker.h"
#include "log.h"
#include "process/devicejob.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<int> left_running{0};
} // namespace

void process_end_left_running()
{
    ++left_running;
}

int end_of_process(int code)
{
    // The window's readers were asked to stop when it closed.
    const int readers = HistoryWorker::wait_for_all(history_timeouts::exit_reader_msec);
    if (readers > 0)
        LOG_AT << "history:" << readers
               << "reader threads still inside the database; left to the end of the process";
    // Burns and probes were cancelled and given their time by their owners.
    const int workers = DeviceWorker::running_threads();
    if (workers > 0)
        LOG_AT << workers << "device worker threads still running; left to the end of the process";
    if (left_running.load() > 0 || readers > 0 || workers > 0) {
        // What was to be said is said: the log flushes each line.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
