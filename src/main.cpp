#include "history/historystore.h"
#include "log.h"
#include "mainwindowwidget.h"
#include "utilities/configs.h"
#include "utilities/translation.h"

#include <QApplication>
#include <QDir>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The self-pipe: the handler may only write(); the window reads it in its loop.
int term_pipe[2] = {-1, -1};

void on_sigterm(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(term_pipe[1], &byte, 1);
}

// SIGTERM (a session that ends, `kill`, `timeout`) closes the window as its
// "x" does, asking first when work runs. On Windows the session's close
// request reaches the window as a close event by itself.
void close_on_sigterm(QWidget *window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, term_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(term_pipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window]() {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(term_pipe[0], &byte, 1);
        LOG << "SIGTERM: closing the window";
        window->close();
    });
    struct sigaction action = {};
    action.sa_handler = on_sigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) == 0)
        LOG << "SIGTERM closes the window";
}
} // namespace
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(log_message_handler);
    log_start_banner();
    LOG << "app start" << Qt::endl;

    QString language_error;
    if (!install_translation(Configs::get_instance()->get_language(), &language_error))
        LOG << "app/language:" << language_error << "- the interface stays Chinese";

    int code = 0;
    {
        // The history sits next to the log, in the folder the tool was started from.
        // It connects on its own thread: the window shows at once and hears how
        // that went through the store's signals.
        HistoryStore history(HistorySettings::from_file(Configs::default_path()),
                             QDir::currentPath(), nullptr);
        MainWindowWidget window(Configs::get_instance(), &history);
#ifdef Q_OS_UNIX
        close_on_sigterm(&window);
#endif
        window.show();
        code = app.exec();
        // The window's close has cancelled its jobs and waited for their threads:
        // every burn has ended and its end was handed to the history. What the
        // history still has to write is settled here, before it goes.
        window.keep_history_at_exit();
    }
    // The store has gone: only now is it known whether its thread was left behind.
    return HistoryStore::end_of_process(code);
}
