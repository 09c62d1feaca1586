#ifndef SENDCOMMAND_H
#define SENDCOMMAND_H

#include "command.h"

// send: one hand-picked file sent unchanged, as the hidden direct burn does.
class SendCommand : public Command
{
    Q_OBJECT
public:
    explicit SendCommand(QObject *parent);

    QString description() const override;
    void add_options(OptionList &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;

private:
    // Why path is no file the direct burn would take; empty when it is one.
    static QString file_error(const QString &path);
};

#endif // SENDCOMMAND_H
