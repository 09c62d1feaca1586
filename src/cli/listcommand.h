#ifndef LISTCOMMAND_H
#define LISTCOMMAND_H

#include "command.h"

// list: the attached cases, one per serial number, as the window's refresh
// finds them.
class ListCommand : public Command
{
    Q_OBJECT
public:
    explicit ListCommand(QObject *parent);

    QString description() const override;
    void add_options(OptionList &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;
};

#endif // LISTCOMMAND_H
