#ifndef COMMAND_H
#define COMMAND_H

#include "helptext.h"
#include "session.h"

#include <QCommandLineOption>
#include <QObject>
#include <QStringList>

class QCommandLineParser;

// One subcommand of 7K30A_upgrader-cli. The command line parses the common
// options and the subcommand's own, then hands over to execute().
class Command : public QObject
{
    Q_OBJECT
public:
    // The subcommands in the order the help lists them (commandlist.cpp).
    static QStringList names();
    // nullptr for a name that is not a subcommand (commandlist.cpp).
    static Command *create(const QString &name, QObject *parent);

    QString name() const { return command_name; }
    virtual QString description() const = 0;
    // The subcommand's own options and arguments.
    virtual void add_options(OptionList &parser) const = 0;
    // Runs on the parsed command line; returns the exit status.
    virtual int execute(const QCommandLineParser &parser, const Session &session) = 0;

    // The whole command line: arguments as the process got them.
    static int run(const QStringList &arguments);

    // Why path cannot be read as a file, naming what it is instead (missing,
    // a folder, a link loop, a device); empty for a regular file. what names
    // the file's part ("设置文件").
    static QString file_problem(const QString &path, const QString &what);

protected:
    Command(const QString &name, QObject *parent);

    // --port, which several subcommands take.
    static QCommandLineOption port_option();

    // Says text on standard error and returns exit_status::usage.
    static int usage_error(const Session &session, const QString &text);
    // A usage error when positional arguments are there that the subcommand
    // does not take; exit_status::ok otherwise.
    static int no_arguments(const QCommandLineParser &parser, const Session &session);

private:
    const QString command_name;
};

#endif // COMMAND_H
