#include "command.h"

#include "interruptnotifier.h"
#include "log.h"
#include "output.h"
#include "terminal.h"
#include "utilities/configs.h"
#include "utilities/translation.h"
#include "text/utf8text.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTranslator>

#include <memory>

namespace {
const QString default_log_file = QStringLiteral("upgrader-cli.log");
// A chain of links longer than this is taken for a loop, as the system does.
constexpr int max_link_hops = 40;
// A settings file is a few lines; anything near this is not one.
constexpr qint64 max_settings_bytes = 4 * 1024 * 1024;

// QCommandLineParser says its errors in English only: they are said in the
// interface's language instead, through this program's own translations.
class ParserTexts : public QTranslator
{
public:
    explicit ParserTexts(QObject *parent) : QTranslator(parent)
    {
        // Taken now, so that translate() never asks the translators again.
        texts.insert("Unknown option '%1'.", Command::tr("未知的选项“%1”。"));
        texts.insert("Unknown options: %1.", Command::tr("未知的选项：%1。"));
        texts.insert("Missing value after '%1'.", Command::tr("选项“%1”后缺少值。"));
        texts.insert("Unexpected value after '%1'.", Command::tr("选项“%1”不带值。"));
    }

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "QCommandLineParser") != 0)
            return QString();
        return texts.value(QByteArray(source));
    }

private:
    QHash<QByteArray, QString> texts;
};

// What a path names once its links are followed.
enum class PathKind { file, missing, folder, link_loop, other };

PathKind path_kind(const QString &path)
{
    QSet<QString> seen;
    QString current = QFileInfo(path).absoluteFilePath();
    for (QFileInfo link(current); link.isSymLink(); link = QFileInfo(current)) {
        if (seen.contains(current) || seen.size() >= max_link_hops)
            return PathKind::link_loop;
        seen.insert(current);
        current = link.symLinkTarget();
    }
    const QFileInfo info(current);
    if (info.isDir())
        return PathKind::folder;
    if (info.isFile())
        return PathKind::file;
    return info.exists() ? PathKind::other : PathKind::missing;
}

// Why the log file named on the command line cannot take the log; empty when
// it can. Tried by opening it to append, as the log will.
QString log_problem(const QString &path)
{
    const QString what = Command::tr("日志文件");
    const PathKind kind = path_kind(path);
    if (kind == PathKind::missing) {
        const QString folder = QFileInfo(path).absolutePath();
        if (path_kind(folder) != PathKind::folder)
            return Command::tr("%1 %2 所在的文件夹 %3 不存在").arg(what, path, folder);
    } else if (kind != PathKind::file) {
        return Command::file_problem(path, what);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return Command::tr("%1 %2 无法写入：%3").arg(what, path, file.errorString());
    return QString();
}

// Why the settings file cannot be used; empty when it can.
QString settings_problem(const QString &path)
{
    const QString what = Command::tr("设置文件");
    const QString problem = Command::file_problem(path, what);
    if (!problem.isEmpty())
        return problem;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Command::tr("%1 %2 无法读取：%3").arg(what, path, file.errorString());
    if (file.size() > max_settings_bytes || !is_utf8_text(file.readAll()))
        return Command::tr("%1 %2 不是 UTF-8 文本").arg(what, path);
    return QString();
}

QCommandLineOption lang_option()
{
    return QCommandLineOption(QStringLiteral("lang"),
                              Command::tr("界面文字的语言：zh_CN 或 en（默认：设置中的 app/language）"),
                              Command::tr("语言"));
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

    void add_to(OptionList &options) const
    {
        options.addOptions({settings, log, lang, json, help, version});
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
    QList<QPair<QString, QString>> commands;
    for (const QString &name : Command::names()) {
        std::unique_ptr<Command> command(Command::create(name, nullptr));
        commands << qMakePair(name, command->description());
    }
    text += help_text::columns(commands);
    text += QLatin1Char('\n')
        + Command::tr("每个命令的选项：%1 <命令> --help").arg(program_name()) + QLatin1Char('\n');
    return text;
}

QString version_text()
{
    return program_name() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
        + QLatin1Char('\n');
}

// Starts the log where the options say, never on standard output: that is
// for results. Returns why the log named cannot be used: that is said once
// the language is known; till then, and after, nothing is logged anywhere.
QString start_log(const EarlyOptions &early, const QStringList &arguments)
{
    const QString bad_log = early.log.isEmpty() ? QString() : log_problem(early.log);
    log_configure(!bad_log.isEmpty() ? QString()
                  : early.log.isEmpty() ? default_log_file
                                        : early.log,
                  true, false);
    qInstallMessageHandler(log_message_handler);
    log_start_banner();
    LOG << "cli start:" << log_list(arguments);
    return bad_log;
}

// No command named: the help or the version when asked, else the help as a usage error.
int without_command(const QCommandLineParser &top, const CommonOptions &common)
{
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

int usage_before_start(const QString &text, bool with_hint)
{
    // The text may quote an argument: shown, never obeyed by the terminal.
    QString all = escaped_controls(text) + QLatin1Char('\n');
    if (with_hint)
        all += Command::tr("用法见 %1 --help").arg(program_name()) + QLatin1Char('\n');
    write_stream(stderr, all.toUtf8());
    return exit_status::usage;
}
} // namespace

Command::Command(const QString &name, QObject *parent) : QObject(parent), command_name(name) {}

QCommandLineOption Command::port_option()
{
    return QCommandLineOption(QStringLiteral("port"),
                              tr("串口：系统串口名（ttyUSB0、COM3）或设备路径；可重复"),
                              tr("串口"));
}

QString Command::file_problem(const QString &path, const QString &what)
{
    switch (path_kind(path)) {
    case PathKind::file:
        return QString();
    case PathKind::missing:
        return tr("%1 %2 不存在").arg(what, path);
    case PathKind::folder:
        return tr("%1 %2 是文件夹，不是文件").arg(what, path);
    case PathKind::link_loop:
        return tr("%1 %2 是循环的符号链接").arg(what, path);
    case PathKind::other:
        break;
    }
    return tr("%1 %2 不是普通文件").arg(what, path);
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
    QString bad_log = start_log(early, arguments);

    const QString settings_path =
        early.settings.isEmpty() ? Configs::default_path() : early.settings;
    // The default settings may be missing: the defaults hold, and that is said.
    const bool default_settings_missing =
        early.settings.isEmpty() && path_kind(settings_path) == PathKind::missing;
    QString bad_settings = default_settings_missing ? QString() : settings_problem(settings_path);
    // Unusable settings are not read (a FIFO would never end): only the
    // language of the error is at stake, and it stays the default.
    Configs configs(bad_settings.isEmpty() ? settings_path : QString(), nullptr);
    const QString language = early.language.isEmpty() ? configs.get_language() : early.language;
    QString language_error;
    if (!install_translation(language, &language_error))
        LOG << "language:" << language_error << "- the texts stay Chinese";
    QCoreApplication::installTranslator(new ParserTexts(QCoreApplication::instance()));
    // Said again now, in the language just chosen.
    if (!bad_log.isEmpty())
        bad_log = log_problem(early.log);
    if (!bad_settings.isEmpty())
        bad_settings = settings_problem(settings_path);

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
    if (rest.isEmpty())
        return without_command(top, common);

    std::unique_ptr<Command> command(create(rest.first(), nullptr));
    if (!command)
        return usage_before_start(Command::tr("未知的命令：%1").arg(rest.first()), true);

    QCommandLineParser parser;
    parser.setApplicationDescription(command->description());
    OptionList options;
    common.add_to(options);
    command->add_options(options);
    options.apply_to(parser);
    if (!parser.parse(QStringList{arguments.value(0)} + rest.mid(1)))
        return usage_before_start(parser.errorText(), true);
    if (parser.isSet(common.help)) {
        // Laid out by the columns a terminal gives each character.
        const QString help = help_text::command_help(
            program_name() + QLatin1Char(' ') + command->name(), command->description(), options);
        write_stream(stdout, help.toUtf8());
        return exit_status::ok;
    }
    if (parser.isSet(common.version)) {
        write_stream(stdout, version_text().toUtf8());
        return exit_status::ok;
    }
    if (!bad_log.isEmpty())
        return usage_before_start(bad_log, false);
    if (!bad_settings.isEmpty()) {
        LOG << "settings unusable:" << settings_path;
        return usage_before_start(bad_settings, false);
    }
    if (default_settings_missing) {
        LOG << "no settings file" << settings_path << "- the defaults hold";
        write_stream(stderr, Command::tr("设置文件 %1 不存在，使用默认设置")
                                 .arg(QDir::toNativeSeparators(settings_path))
                                 .toUtf8()
                             + '\n');
    }

    Output output(parser.isSet(common.json), nullptr);
    InterruptNotifier interrupt(nullptr);
    const Session session{&configs, settings_path, language, &output, &interrupt};

    const int status = command->execute(parser, session);
    LOG << "cli end:" << command->name() << "exit status" << status;
    return status;
}
