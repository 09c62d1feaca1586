#ifndef PORTPROBE_H
#define PORTPROBE_H

#include "device/devicerecords.h"

#include <QByteArray>
#include <QString>

#include <functional>

// What one port answered: the information block (0xB1) and the version
// block (0xA5), each empty when none came.
struct ProbeReplies
{
    QByteArray info; // empty: no device
    QByteArray block;
};

// Asks the port for both blocks, each phase bounded; on_stop and stopped as
// for probe_port. Discovery's workers call it and read the replies later.
ProbeReplies probe_replies(const QString &port,
                           const std::function<void(const std::function<void()> &)> &on_stop,
                           const std::function<bool()> &stopped);

// The device those replies describe, at the port.
FoundDevice found_device(const QString &port, const QByteArray &info, const QByteArray &block);

// Probes one port on the calling thread, as discovery does: device
// information, then the version block, each phase bounded. on_stop is given a
// function that stops the probe (and an empty one when the probe is done);
// stopped says whether to give up between attempts. Returns the device, or
// one with an empty port when none answered.
FoundDevice probe_port(const QString &port,
                       const std::function<void(const std::function<void()> &)> &on_stop,
                       const std::function<bool()> &stopped);

#endif // PORTPROBE_H
