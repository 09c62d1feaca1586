/*
 * Sends one file as it is to the ports named, with no upgrade configuration involved. execute()
 * counts the files, tests the path and looks for --port before burn_targets() turns the port
 * values into devices, so a mistyped command ends before a port is looked at. BurnRun then does
 * the sending, and its status becomes that of the command.
 */
#include "sendcommand.h"

#include "burnrun.h"
#include "discovery.h"
#include "output.h"
#include "package/bundlefiles.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

SendCommand::SendCommand(QObject *parent) : Command(QStringLiteral("send"), parent) {}

QString SendCommand::description() const
{
    return tr("直接烧录：把一个 .img 或 .bin 文件原样发送到指定串口");
}

void SendCommand::add_options(OptionList &parser) const
{
    parser.addPositionalArgument(QStringLiteral("file"),
                                 tr("要发送的文件（路径须含 7K30，扩展名 .img 或 .bin）"),
                                 tr("文件"));
    parser.addOption(port_option());
}

QString SendCommand::file_error(const QString &path)
{
    const QFileInfo info(path);
    if (!bundle_files::is_kit_file(path))
        return tr("文件路径须含 %1：%2").arg(bundle_files::kit_marker, path);
    // suffix() is what follows the last dot, and case is ignored: disk.v2.IMG gives IMG and
    // passes.
    if (!bundle_files::direct_suffixes.contains(info.suffix(), Qt::CaseInsensitive))
        return tr("文件须是 .img 或 .bin：%1").arg(path);
    if (!info.isFile())
        return tr("文件 %1 不存在").arg(path);
    // Opening is the test of read permission; the file closes again on return.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("文件 %1 无法读取：%2").arg(path, file.errorString());
    return QString();
}

int SendCommand::execute(const QCommandLineParser &parser, const Session &session)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usage_error(session, tr("请给出一个要发送的文件，而不是 %1 个").arg(files.size()));
    // The burn gets the absolute path, while the check and its messages use the path as typed.
    const QString file = QFileInfo(files.first()).absoluteFilePath();
    const QString bad_file = file_error(files.first());
    if (!bad_file.isEmpty())
        return usage_error(session, bad_file);
    const QStringList port_values = parser.values(QStringLiteral("port"));
    if (port_values.isEmpty())
        return usage_error(session, tr("请用 --port 给出串口（可重复）"));

    QList<FoundDevice> targets;
    const int found = burn_targets(session, port_values, &targets);
    if (found != exit_status::ok)
        return found;

    BurnRun run(session);
    // The direct burn reads no upgrade configuration.
    return run.exec(targets, BurnPlan::direct(QString(), file));
}
