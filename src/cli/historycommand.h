#ifndef HISTORYCOMMAND_H
#define HISTORYCOMMAND_H

#include "command.h"
#include "history/historyfilter.h"
#include "history/historysettings.h"

// history: the burn history, newest first, filtered as in the history
// window; printed, or exported to CSV.
class HistoryCommand : public Command
{
    Q_OBJECT
public:
    explicit HistoryCommand(QObject *parent);

    QString description() const override;
    void add_options(OptionList &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;

private:
    // The filter the options give; a usage error for an option that makes no sense.
    static int read_filter(const QCommandLineParser &parser, const Session &session,
                           HistoryFilter *filter);
    static int print_summary(const Session &session, const HistorySettings &settings,
                             const HistoryFilter &filter, const QString &by);
};

#endif // HISTORYCOMMAND_H
