#include "command.h"
#include "console.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("7K30A_upgrader-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(UPGRADER_VERSION));
    prepare_console();
    return Command::run(QCoreApplication::arguments());
}
