/*
 * Turns port names into the devices a burn is to work on. burn_targets() checks the named ports,
 * or lists the ports itself when none is named, and has discover() probe them while a local event
 * loop runs. It then settles the targets: the distinct cases found, or, through named_targets(),
 * the named ports with second ports of a case left out. The caller's target list is written only
 * when the status is ok.
 */
#include "discovery.h"

#include "interruptnotifier.h"
#include "output.h"
#include "process/devicecheck.h"
#include "portargument.h"
#include "session.h"
#include "utilities/configs.h"
#include "uart/uart.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {
// Twins are burned each; the technician hears of the fault upstream.
void say_duplicate_serials(const QList<FoundDevice> &cases, Output *output)
{
    // The callers pass the list after distinct_cases(), so a case reached through two ports is not
    // mistaken for twins.
    const QHash<QString, QStringList> twins = duplicate_serials(cases);
    for (auto it = twins.cbegin(); it != twins.cend(); ++it)
        output->message(QCoreApplication::translate(
                            "Cli", "%1 个收纳盒报告同一序列号 %2（%3），每个都会烧录")
                            .arg(QString::number(it.value().size()), it.key(),
                                 it.value().join(QStringLiteral(", "))));
}

QList<FoundDevice> named_targets(const QStringList &ports, const QList<FoundDevice> &found,
                                 Output *output)
{
    QList<FoundDevice> targets;
    for (const QString &port : ports) {
        // A port that did not answer keeps an entry holding its name alone. With ttyUSB0 and
        // ttyUSB1 named and only ttyUSB0 found, the second target has just its port set.
        FoundDevice target;
        target.port = port;
        for (const FoundDevice &device : found) {
            if (device.port == port) {
                target = device;
                break;
            }
        }
        targets << target;
    }
    const QList<FoundDevice> cases = distinct_cases(targets);
    for (const FoundDevice &target : qAsConst(targets)) {
        const QString serial = target.dev_info.serial_number_text();
        for (const FoundDevice &kept : cases) {
            // Looks for the kept port that stands for a dropped one. Empty serials are excluded
            // because they would match each other, and the attachment must agree too, since a
            // serial alone does not identify a case here.
            if (kept.port != target.port && !serial.isEmpty()
                && kept.dev_info.serial_number_text() == serial
                && kept.attachment() == target.attachment()) {
                output->message(QCoreApplication::translate(
                                    "Cli", "%1 与 %2 是同一个收纳盒（序列号 %3），只在 %2 上烧录")
                                    .arg(target.port, kept.port, serial));
                break;
            }
        }
    }
    say_duplicate_serials(cases, output);
    return cases;
}
} // namespace

int discover(const Session &session, const QStringList &ports, QList<FoundDevice> *devices)
{
    // The notifier emits its signal once, so an interrupt from before the connection below would
    // not cancel anything; the flag still shows it.
    if (session.interrupt->is_interrupted())
        return exit_status::interrupted;
    DeviceCheck check(nullptr);
    QEventLoop loop;
    QObject::connect(&check, &DeviceCheck::finished, &loop, &QEventLoop::quit);
    // The probes end within their cancel; finished still comes.
    QObject::connect(session.interrupt, &InterruptNotifier::interrupted, &check,
                     &DeviceCheck::cancel);
    check.start(ports);
    loop.exec();
    // Cancelled probes may leave a partial list, which must not pass for the full result.
    if (session.interrupt->is_interrupted())
        return exit_status::interrupted;
    *devices = check.get_devices();
    if (devices->isEmpty()) {
        session.output->message(QCoreApplication::translate("Cli", "未找到设备"));
        return exit_status::no_device;
    }
    return exit_status::ok;
}

int burn_targets(const Session &session, const QStringList &port_arguments,
                 QList<FoundDevice> *targets)
{
    const PortArguments named = check_port_arguments(port_arguments);
    if (!named.error.isEmpty()) {
        session.output->message(named.error);
        return exit_status::usage;
    }
    const QStringList ports = named.ports.isEmpty()
        ? Uart::get_port_list(session.configs->get_extra_port_list())
        : named.ports;
    QList<FoundDevice> found;
    const int status = discover(session, ports, &found);
    // With ports named, this also ends the call when none of them answered; a silent port stays a
    // target only if at least one other port did answer.
    if (status != exit_status::ok)
        return status;
    if (named.ports.isEmpty()) {
        *targets = distinct_cases(found);
        say_duplicate_serials(*targets, session.output);
    } else {
        *targets = named_targets(named.ports, found, session.output);
    }
    return exit_status::ok;
}
