/*
 * Finds out what device answers on a serial port: opens it, asks for the information block until
 * one comes, then for the version block, and turns the replies into a FoundDevice. Asking and
 * decoding are separate steps, so replies can be gathered first and decoded later; probe_port()
 * does both in one go.
 */
#include "portprobe.h"

#include "device/timeouts.h"
#include "log.h"
#include "process/casereturn.h"
#include "process/communication.h"
#include "uart/uart.h"

#include <QDeadlineTimer>

ProbeReplies probe_replies(const QString &port,
                           const std::function<void(const std::function<void()> &)> &on_stop,
                           const std::function<bool()> &stopped)
{
    ProbeReplies replies;
    Uart uart(port, 115200, 8, QStringLiteral("N"), 1);
    // A port that cannot be opened holds no device to wait for.
    if (!uart.is_open())
        return replies;
    Communication communication(&uart);
    on_stop([&communication]() { communication.cancel(); });

    QDeadlineTimer phase(timeouts::discovery_phase_msec, Qt::PreciseTimer);
    while (!phase.hasExpired() && !stopped()) {
        replies.info = communication.run_get_version();
        if (!replies.info.isEmpty() || !uart.is_open())
            break;
    }
    if (!replies.info.isEmpty()) {
        replies.block = communication.run_get_sn_code();
        LOG_BARE << "fresh sn raw 233 = " << replies.block.toHex()
                 << "sn size =" << replies.block.size() << "ver info szie=" << VerInfo::size;
        // The second phase gets its full time, however long the first took; the request above runs
        // before this timer is restarted.
        phase.setRemainingTime(timeouts::discovery_phase_msec, Qt::PreciseTimer);
        while (replies.block.isEmpty() && !phase.hasExpired() && !stopped() && uart.is_open())
            replies.block = communication.run_get_sn_code();
    }
    // Withdraws the stop function before communication, which it holds by reference, goes out of
    // scope.
    on_stop(nullptr);
    return replies;
}

FoundDevice found_device(const QString &port, const QByteArray &info, const QByteArray &block)
{
    FoundDevice device;
    device.port = port;
    device.node = port_node(port);
    // Text up to the first zero byte, or the whole block when it has none.
    device.model = QString::fromUtf8(
        info.left(info.indexOf('\0') < 0 ? info.size() : info.indexOf('\0')));
    device.dev_info = DevInfo::from_bytes(info);
    device.ver_reply = block;
    device.ver_info = VerInfo::from_bytes(block);
    return device;
}

FoundDevice probe_port(const QString &port,
                       const std::function<void(const std::function<void()> &)> &on_stop,
                       const std::function<bool()> &stopped)
{
    const ProbeReplies replies = probe_replies(port, on_stop, stopped);
    // A missing version block still yields a device; only an empty information block means none.
    return replies.info.isEmpty() ? FoundDevice() : found_device(port, replies.info, replies.block);
}
