/*
 * Searches the known ports for attached cases and prints a line for each distinct one, marking
 * those whose serial number turned up more than once.
 */
#include "listcommand.h"

#include "discovery.h"
#include "output.h"
#include "portargument.h"
#include "utilities/configs.h"
#include "uart/uart.h"

#include <QCommandLineParser>

ListCommand::ListCommand(QObject *parent) : Command(QStringLiteral("list"), parent) {}

QString ListCommand::description() const
{
    return tr("列出接入的收纳盒：串口、型号、固件版本、序列号和各单元版本");
}

void ListCommand::add_options(OptionList &parser) const
{
    parser.addOption(port_option());
}

int ListCommand::execute(const QCommandLineParser &parser, const Session &session)
{
    if (no_arguments(parser, session) != exit_status::ok)
        return exit_status::usage;
    // Checked before discover(), so a bad port name ends the command before any search.
    const PortArguments named = check_port_arguments(parser.values(QStringLiteral("port")));
    if (!named.error.isEmpty())
        return usage_error(session, named.error);

    // The window's order: listed ports, the settings' extra ports, then the named ones.
    QList<FoundDevice> found;
    const int status = discover(
        session, Uart::get_port_list(session.configs->get_extra_port_list() + named.ports),
        &found);
    if (status != exit_status::ok)
        return status;
    const QList<FoundDevice> cases = distinct_cases(found);
    // Taken from found, not from cases: distinct_cases() has thinned that list, and a serial
    // number shared by two devices might no longer show twice in it.
    const QHash<QString, QStringList> twins = duplicate_serials(found);
    for (const FoundDevice &device : cases)
        session.output->device(device, twins.contains(device.dev_info.serial_number_text()));
    return exit_status::ok;
}
