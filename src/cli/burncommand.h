#ifndef BURNCOMMAND_H
#define BURNCOMMAND_H

#include "command.h"

// burn: the full burn (mode decision, package, transfer) with a bundle's
// upgrade configuration, on the named ports or on every case found.
class BurnCommand : public Command
{
    Q_OBJECT
public:
    explicit BurnCommand(QObject *parent);

    QString description() const override;
    void add_options(OptionList &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;

    // Why path is no upgrade configuration the window would take; empty when it is one.
    static QString config_error(const QString &path);
    // --verify SECONDS as given (0 when not given) into *seconds; false with
    // the usage error said when it is no number of seconds from 1 to an hour.
    static bool verify_option(const QCommandLineParser &parser, const Session &session,
                              int *seconds);
};

#endif // BURNCOMMAND_H
