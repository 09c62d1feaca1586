/*
 * Turns the options of one burn command into a list of target cases and a BurnPlan, then hands
 * both to BurnRun, whose result becomes the exit status. execute() checks the arguments first,
 * then the configuration file, then the verify time, and looks for targets only when all of these
 * hold, so a mistyped option ends the command before any case is sought. The checks report the
 * first problem they meet and stop there.
 */
#include "burncommand.h"

#include "burnrun.h"
#include "discovery.h"
#include "output.h"
#include "package/bundlefiles.h"
#include "utilities/configs.h"
#include "text/qtcompat.h"
#include "uart/uart.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString config_group = QStringLiteral("upgrade");
// A case that takes longer than an hour to come back is not coming back.
constexpr int max_verify_s = 3600;
} // namespace

BurnCommand::BurnCommand(QObject *parent) : Command(QStringLiteral("burn"), parent) {}

QString BurnCommand::description() const
{
    return tr("完整烧录：按升级配置组包并发送到指定串口或全部收纳盒，多台同时进行");
}

// Leaves *seconds at 0 when the option is absent, which execute() takes as "do not verify". A
// typed 0 is refused, so 0 keeps that one meaning. On false the usage error has already been
// reported, and *seconds must not be used.
bool BurnCommand::verify_option(const QCommandLineParser &parser, const Session &session,
                                int *seconds)
{
    *seconds = 0;
    if (!parser.isSet(QStringLiteral("verify")))
        return true;
    const QString text = parser.value(QStringLiteral("verify"));
    bool number = false;
    *seconds = text.toInt(&number);
    // toInt() clears number for text such as "60s", so a unit is refused rather than dropped; 3600
    // passes and 3601 does not.
    if (number && *seconds >= 1 && *seconds <= max_verify_s)
        return true;
    usage_error(session, tr("--verify 须为 1 到 %1 之间的秒数，而不是“%2”")
                               .arg(QString::number(max_verify_s), text));
    return false;
}

void BurnCommand::add_options(OptionList &parser) const
{
    parser.addOption(QCommandLineOption(QStringLiteral("config"),
                                        tr("解压的升级包中的 7K30A_upg.ini"), tr("文件")));
    parser.addOption(port_option());
    parser.addOption(QCommandLineOption(QStringLiteral("all"), tr("烧录找到的全部收纳盒")));
    parser.addOption(QCommandLineOption(QStringLiteral("skip-current"),
                                        tr("跳过已是最新的收纳盒：各单元版本已与升级包一致的不烧录")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("verify"),
        tr("烧录后验证：等待收纳盒重启（最多给定秒数）并找回它，再查询各单元版本是否与升级包一致"),
        tr("秒数")));
}

// Returns an empty string when the file can be used, otherwise the message to show.
QString BurnCommand::config_error(const QString &path)
{
    if (!bundle_files::is_upgrade_config(path))
        return tr("升级配置必须是解压的升级包中的 %1 文件，而不是 %2")
            .arg(bundle_files::config_name, path);
    const QString problem = file_problem(path, tr("升级配置"));
    if (!problem.isEmpty())
        return problem;
    // Opened only to get a read error with its reason: QSettings treats a missing file as an empty
    // one and reports no error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("升级配置 %1 无法读取：%2").arg(path, file.errorString());
    QSettings settings(path, QSettings::IniFormat);
    qtcompat::read_ini_as_utf8(settings);
    if (settings.status() != QSettings::NoError)
        return tr("升级配置 %1 不是 ini 格式").arg(path);
    settings.beginGroup(config_group);
    // A section that is present but has no keys gets the same answer as a missing one.
    if (settings.childKeys().isEmpty())
        return tr("升级配置 %1 没有 [%2] 段").arg(path, config_group);
    return QString();
}

int BurnCommand::execute(const QCommandLineParser &parser, const Session &session)
{
    if (no_arguments(parser, session) != exit_status::ok)
        return exit_status::usage;
    const QString config = parser.value(QStringLiteral("config"));
    if (config.isEmpty())
        return usage_error(session, tr("缺少 --config：解压的升级包中的 %1").arg(bundle_files::config_name));
    const bool all = parser.isSet(QStringLiteral("all"));
    const QStringList port_values = parser.values(QStringLiteral("port"));
    if (!all && port_values.isEmpty())
        return usage_error(session, tr("请给出 --port %1 或 --all").arg(tr("串口")));
    // Past this check exactly one of the two options is in force, so an empty port_values stands
    // for --all in the call to burn_targets().
    if (all && !port_values.isEmpty())
        return usage_error(session, tr("请给出 --port（可重复）或 --all，二者只能选一"));
    const QString bad_config = config_error(config);
    if (!bad_config.isEmpty())
        return usage_error(session, bad_config);

    int verify_after_s = 0;
    if (!BurnCommand::verify_option(parser, session, &verify_after_s))
        return exit_status::usage;

    QList<FoundDevice> targets;
    const int found = burn_targets(session, port_values, &targets);
    if (found != exit_status::ok)
        return found;

    // Cases of the run that need the same package share one build (the session's cache).
    BurnPlan plan = BurnPlan::bundle(QFileInfo(config).absoluteFilePath(),
                                     parser.isSet(QStringLiteral("skip-current")));
    if (verify_after_s > 0) {
        plan.verify_after_s = verify_after_s;
        // A case that reboots may come back under another name: every port
        // this run knows, named or in the settings.
        plan.verify_ports = session.configs->get_extra_port_list();
        // Ports from the settings keep their place and named ones follow without duplicates: A, B
        // in the settings with --port B --port C gives A, B, C. With --all the loop adds nothing.
        for (const QString &port : port_values) {
            if (!plan.verify_ports.contains(port))
                plan.verify_ports << port;
        }
    }
    BurnRun run(session);
    return run.exec(targets, plan);
}
