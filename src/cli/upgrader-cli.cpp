/*
 * Prepares the terminal before any command can write, runs the command line and passes its status
 * through HistoryStore::end_of_process() to the system.
 */
#include "command.h"
#include "history/historystore.h"
#include "terminal.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("7K30A_upgrader-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(UPGRADER_VERSION));
    prepare_terminal();
    return HistoryStore::end_of_process(Command::run(QCoreApplication::arguments()));
}
