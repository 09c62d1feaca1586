#ifndef HELPTEXT_H
#define HELPTEXT_H

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// The options and arguments of a command, kept so that its help can be laid
// out here: QCommandLineParser counts characters, not the columns a terminal
// gives them, and cuts words.
class OptionList
{
public:
    struct Argument
    {
        QString name;
        QString description;
        QString syntax;
    };

    void addOption(const QCommandLineOption &option) { option_list << option; }
    void addOptions(const QList<QCommandLineOption> &options) { option_list << options; }
    void addPositionalArgument(const QString &name, const QString &description,
                               const QString &syntax = QString())
    {
        argument_list << Argument{name, description, syntax};
    }

    // Every option and argument given to the parser.
    void apply_to(QCommandLineParser &parser) const;

    const QList<QCommandLineOption> &options() const { return option_list; }
    const QList<Argument> &arguments() const { return argument_list; }

private:
    QList<QCommandLineOption> option_list;
    QList<Argument> argument_list;
};

namespace help_text {
// Columns of a terminal a help line takes at most.
constexpr int line_columns = 79;

// Columns text takes on a terminal: East Asian wide and full-width
// characters take two, combining marks none, the rest one.
int display_width(const QString &text);
// text in lines of at most columns, broken between words, or between two
// wide characters; punctuation stays with what it follows. A word longer
// than a line has a line to itself.
QStringList wrapped(const QString &text, int columns);
// "  names  description" for each entry, the descriptions in one column
// after the widest names, wrapped within line_columns.
QString columns(const QList<QPair<QString, QString>> &entries);
// The help of a command: usage, description, options and arguments.
QString command_help(const QString &usage, const QString &description,
                     const OptionList &options);
} // namespace help_text

#endif // HELPTEXT_H
