#ifndef STATIONCOMMAND_H
#define STATIONCOMMAND_H

#include "command.h"

// station: a station without a window. It lists the cases attached, burns
// new ones in automatic mode, tells what happens as JSON lines, and with
// --listen takes commands and gives its status over HTTP.
class StationCommand : public Command
{
    Q_OBJECT
public:
    explicit StationCommand(QObject *parent);

    QString description() const override;
    void add_options(OptionList &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;
};

#endif // STATIONCOMMAND_H
