// The one place that knows every command: Command::run and the general help
// ask it for them, so command.cpp and the commands built on it need not
// include each other.
#include "command.h"

#include "burncommand.h"
#include "historycommand.h"
#include "listcommand.h"
#include "sendcommand.h"
#include "stationcommand.h"

QStringList Command::names()
{
    return {QStringLiteral("list"), QStringLiteral("burn"), QStringLiteral("send"),
            QStringLiteral("history"), QStringLiteral("station")};
}

Command *Command::create(const QString &name, QObject *parent)
{
    if (name == QLatin1String("list"))
        return new ListCommand(parent);
    if (name == QLatin1String("burn"))
        return new BurnCommand(parent);
    if (name == QLatin1String("send"))
        return new SendCommand(parent);
    if (name == QLatin1String("history"))
        return new HistoryCommand(parent);
    if (name == QLatin1String("station"))
        return new StationCommand(parent);
    return nullptr;
}
