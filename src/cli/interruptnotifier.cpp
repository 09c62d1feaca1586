#include "interruptnotifier.h"

#include "log.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>

namespace {
std::atomic<bool> signal_came{false};
// Read by the signal handler: a hang-up then only asks for a reload.
std::atomic<bool> hangup_only_reloads{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
} // namespace

void InterruptNotifier::set_hangup_reloads(bool on)
{
    hangup_reloads = on;
    hangup_only_reloads.store(on);
}

bool InterruptNotifier::requested()
{
    return signal_came.load();
}

#ifdef Q_OS_WIN

namespace {
InterruptNotifier *instance = nullptr;
// Set when the notifier goes, that is when the program has cleaned up.
HANDLE cleaned_up = nullptr;
// Windows ends the process once the handler returns from a close event, and
// at the latest 5 s after the close: wait for the clean-up, but not longer.
constexpr DWORD close_grace_msec = 4000;

BOOL WINAPI on_console_event(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Called on a thread of its own: hand over to the notifier's thread.
        signal_came.store(true);
        QMetaObject::invokeMethod(instance, "notify", Qt::QueuedConnection);
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
            WaitForSingleObject(cleaned_up, close_grace_msec);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent)
{
    instance = this;
    cleaned_up = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptNotifier::~InterruptNotifier()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetEvent(cleaned_up);
}

#else

namespace {
// The self-pipe: the handler may only write() (and set a lock-free flag); the notifier reads on the
// event loop's thread.
int wake_fds[2] = {-1, -1};

void on_signal(int number)
{
#ifdef SIGHUP
    if (number != SIGHUP || !hangup_only_reloads.load())
#endif
        signal_came.store(true);
    // The signal's number tells a hang-up from an interrupt.
    const char byte = char(number);
    const ssize_t written = ::write(wake_fds[1], &byte, 1);
    (void)written; // a full pipe already holds a wake-up
}

void handle_signals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal: the console window's close on Windows.
    sigaction(SIGHUP, &action, nullptr);
}
} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent)
{
    if (::pipe(wake_fds) != 0) {
        LOG << "no pipe for interrupts; Ctrl+C ends the process at once";
        return;
    }
    for (int fd : wake_fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    auto *wake = new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, this);
    connect(wake, &QSocketNotifier::activated, this, [this]() {
        char bytes[16];
        ssize_t count;
        bool interrupt = false;
        int hangups = 0;
        while ((count = ::read(wake_fds[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                if (bytes[i] == char(SIGHUP) && hangup_reloads)
                    ++hangups;
                else
                    interrupt = true;
            }
        }
        if (hangups > 0 && !interrupt) {
            LOG << "hang-up: reading the settings again";
            emit hung_up();
        }
        if (interrupt)
            notify();
    });
    handle_signals(on_signal);
}

InterruptNotifier::~InterruptNotifier()
{
    handle_signals(SIG_DFL);
    for (int &fd : wake_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

#endif

void InterruptNotifier::notify()
{
    if (interrupted_flag)
        return;
    interrupted_flag = true;
    signal_came.store(true);
    LOG << "interrupted";
    emit interrupted();
}
