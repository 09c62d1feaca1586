#include "command.h"

#include "burncommand.h"
#include "interruptnotifier.h"
#include "historycommand.h"
#include "listcommand.h"
#include "log.h"
#include "output.h"
#include "sendcommand.h"
#include "terminal.h"
#include "utilities/configs.h"
#include "utilities/translation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <memory>

namespace {
const QString default_log_file = QStringLiteral("upgrader-cli.log");

QCommandLineOption lang_option()
{
    return QCommandLineOption(QStringLiteral("lang"),
                              Command::tr("界面文字的语言：zh_CN 或 en（默认：设置中的 app/language）"),
                              QStringLiteral("zh_CN|en"));
}

QCommandLineOption settings_option()
{
    return QCommandLineOption(QStringLiteral("settings"),
                              Command::tr("工具设置文件（默认：当前目录下的 ini/7K30A_upgrader.ini）"),
                              Command::tr("文件"));
}

QCommandLineOption log_option()
{
    return QCommandLineOption(QStringLiteral("log"),
                              Command::tr("日志文件，只追加（默认：当前目录下的 upgrader-cli.log）"),
                              Command::tr("文件"));
}

// The options of every subcommand.
struct CommonOptions
{
    QCommandLineOption settings = settings_option();
    QCommandLineOption log = log_option();
    QCommandLineOption lang = lang_option();
    QCommandLineOption json{QStringLiteral("json"),
                            Command::tr("标准输出只写 JSON 行，每行一个对象")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, Command::tr("显示帮助")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               Command::tr("显示版本")};

    void add_to(QCommandLineParser &parser) const
    {
        parser.addOptions({settings, log, lang, json, help, version});
    }
};

// What has to be known before anything else: where the log goes, so that it
// takes every message, and the settings and the language, so that every text
// (the help among them) comes in that language.
struct EarlyOptions
{
    QString log;
    QString settings;
    QString language;
};

EarlyOptions early_options(const QStringList &arguments)
{
    QCommandLineParser early;
    early.addOptions({log_option(), settings_option(), lang_option()});
    early.parse(arguments); // the other options are not known here: errors expected
    return {early.value(QStringLiteral("log")), early.value(QStringLiteral("settings")),
            early.value(QStringLiteral("lang"))};
}

QString program_name()
{
    return QCoreApplication::applicationName();
}

QString general_help()
{
    QString text = Command::tr("用法：%1 <命令> [选项]").arg(program_name()) + QStringLiteral("\n\n")
        + Command::tr("命令：") + QLatin1Char('\n');
    for (const QString &name : Command::names()) {
        std::unique_ptr<Command> command(Command::create(name, nullptr));
        text += QStringLiteral("  %1%2\n").arg(name.leftJustified(10), command->description());
    }
    text += QLatin1Char('\n')
        + Command::tr("每个命令的选项：%1 <命令> --help").arg(program_name()) + QLatin1Char('\n');
    return text;
}

QString version_text()
{
    return program_name() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
        + QLatin1Char('\n');
}

int usage_before_start(const QString &text, bool with_hint)
{
    QString all = text + QLatin1Char('\n');
    if (with_hint)
        all += Command::tr("用法见 %1 --help").arg(program_name()) + QLatin1Char('\n');
    write_stream(stderr, all.toUtf8());
    return exit_status::usage;
}
} // namespace

Command::Command(const QString &name, QObject *parent) : QObject(parent), command_name(name) {}

QStringList Command::names()
{
    return {QStringLiteral("list"), QStringLiteral("burn"), QStringLiteral("send"),
            QStringLiteral("history")};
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
    return nullptr;
}

QCommandLineOption Command::port_option()
{
    return QCommandLineOption(QStringLiteral("port"),
                              tr("串口：系统串口名（ttyUSB0、COM3）或设备路径；可重复"),
                              tr("串口"));
}

int Command::usage_error(const Session &session, const QString &text)
{
    session.output->message(text);
    return exit_status::usage;
}

int Command::no_arguments(const QCommandLineParser &parser, const Session &session)
{
    if (parser.positionalArguments().isEmpty())
        return exit_status::ok;
    return usage_error(session, tr("多余的参数：%1")
                                    .arg(parser.positionalArguments().join(QLatin1Char(' '))));
}

int Command::run(const QStringList &arguments)
{
    const EarlyOptions early = early_options(arguments);
    // The log never goes to standard output: that is for results.
    log_configure(early.log.isEmpty() ? default_log_file : early.log, true, false);
    qInstallMessageHandler(log_message_handler);
    log_start_banner();
    LOG << "cli start:" << arguments;

    const QString settings_path =
        early.settings.isEmpty() ? Configs::default_path() : early.settings;
    Configs configs(settings_path, nullptr);
    const QString language = early.language.isEmpty() ? configs.get_language() : early.language;
    QString language_error;
    if (!install_translation(language, &language_error))
        LOG << "language:" << language_error << "- the texts stay Chinese";

    // Everything after the subcommand's name is the subcommand's.
    QCommandLineParser top;
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const CommonOptions common;
    top.addOptions({common.lang, common.help, common.version});
    if (!top.parse(arguments))
        return usage_before_start(top.errorText(), true);
    if (!early.language.isEmpty() && !known_languages().contains(early.language))
        return usage_before_start(Command::tr("--lang 只能是 %1，不能是 %2")
                                      .arg(known_languages().join(QStringLiteral(" / ")),
                                           early.language),
                                  false);
    const QStringList rest = top.positionalArguments();
    if (rest.isEmpty()) {
        if (top.isSet(common.help)) {
            write_stream(stdout, general_help().toUtf8());
            return exit_status::ok;
        }
        if (top.isSet(common.version)) {
            write_stream(stdout, version_text().toUtf8());
            return exit_status::ok;
        }
        write_stream(stderr, general_help().toUtf8());
        return exit_status::usage;
    }

    std::unique_ptr<Command> command(create(rest.first(), nullptr));
    if (!command)
        return usage_before_start(Command::tr("未知的命令：%1").arg(rest.first()), true);

    QCommandLineParser parser;
    parser.setApplicationDescription(command->description());
    common.add_to(parser);
    command->add_options(parser);
    if (!parser.parse(QStringList{arguments.value(0)} + rest.mid(1)))
        return usage_before_start(parser.errorText(), true);
    if (parser.isSet(common.help)) {
        // "Usage: <path of the program> [options]" becomes "Usage: <name> <command> [options]".
        QString help = parser.helpText();
        help.replace(arguments.value(0) + QStringLiteral(" [options]"),
                     program_name() + QLatin1Char(' ') + command->name()
                         + QStringLiteral(" [options]"));
        write_stream(stdout, help.toUtf8());
        return exit_status::ok;
    }
    if (parser.isSet(common.version)) {
        write_stream(stdout, version_text().toUtf8());
        return exit_status::ok;
    }
    if (!early.settings.isEmpty() && !QFileInfo(settings_path).isFile())
        return usage_before_start(Command::tr("设置文件 %1 不存在").arg(settings_path), false);

    Output output(parser.isSet(common.json), nullptr);
    InterruptNotifier interrupt(nullptr);
    const Session session{&configs, settings_path, &output, &interrupt};

    const int status = command->execute(parser, session);
    LOG << "cli end:" << command->name() << "exit status" << status;
    return status;
}
