#ifndef HISTORYCOMMAND_H
#define HISTORYCOMMAND_H

#include "command.h"

// history: the burn history, newest first, filtered as in the history
// window; printed, or exported to CSV.
class HistoryCommand : public Command
{
    Q_OBJECT
public:
    explicit HistoryCommand(QObject *parent);

    QString description() const override;
    void add_options(QCommandLineParser &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;
};

#endif // HISTORYCOMMAND_H
