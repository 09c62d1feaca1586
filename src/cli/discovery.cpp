#include "discovery.h"

#include "interruptnotifier.h"
#include "output.h"
#include "portargument.h"
#include "session.h"
#include "utilities/configs.h"
#include "utilities/uart.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {
QList<FoundDevice> named_targets(const QStringList &ports, const QList<FoundDevice> &found,
                                 Output *output)
{
    QList<FoundDevice> targets;
    for (const QString &port : ports) {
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
            if (kept.port != target.port && !serial.isEmpty()
                && kept.dev_info.serial_number_text() == serial) {
                output->message(QCoreApplication::translate(
                                    "Cli", "%1 与 %2 是同一个收纳盒（序列号 %3），只在 %2 上烧录")
                                    .arg(target.port, kept.port, serial));
                break;
            }
        }
    }
    return cases;
}
} // namespace

Discovery discover(const QStringList &ports, InterruptNotifier *interrupt)
{
    Discovery result;
    if (interrupt->is_interrupted()) {
        result.interrupted = true;
        return result;
    }
    DeviceCheck check(nullptr);
    QEventLoop loop;
    QObject::connect(&check, &DeviceCheck::finished, &loop, &QEventLoop::quit);
    // The probes end within their cancel; finished still comes.
    QObject::connect(interrupt, &InterruptNotifier::interrupted, &check, &DeviceCheck::cancel);
    check.start(ports);
    loop.exec();
    result.devices = check.get_devices();
    result.interrupted = interrupt->is_interrupted();
    return result;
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
    const Discovery found = discover(ports, session.interrupt);
    if (found.interrupted)
        return exit_status::interrupted;
    if (found.devices.isEmpty())
        return no_device_found(session);
    *targets = named.ports.isEmpty() ? distinct_cases(found.devices)
                                     : named_targets(named.ports, found.devices, session.output);
    return exit_status::ok;
}

int no_device_found(const Session &session)
{
    session.output->message(QCoreApplication::translate("Cli", "未找到设备"));
    return exit_status::no_device;
}
