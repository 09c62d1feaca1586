#include "command.h"
#include "history/historystore.h"
#include "terminal.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("7K30A_upgrader-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(UPGRADER_VERSION));
    prepare_terminal();
    const int code = Command::run(QCoreApplication::arguments());
    if (HistoryStore::threads_left_running() > 0) {
        // What was to be said is said (the log flushes each line).
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
