#ifndef DISCOVERY_H
#define DISCOVERY_H

#include "device/devicerecords.h"

struct Session;

// Probes the ports at once, as the window's refresh does, and waits for the
// end; an interrupt cancels the probes. devices gets every device that
// answered, in port order. Returns exit_status::ok, or no_device (said) or
// interrupted.
int discover(const Session &session, const QStringList &ports, QList<FoundDevice> *devices);

// The devices a burn works on. Without ports named (--port): every case
// found on the listed and the settings' ports. With them: each is checked
// first (it exists and can be opened now), then asked for model and serial
// so that its job gets "port : model" as from the window; a port that did
// not answer stays with its name alone (the job then reports what it finds);
// one port per case, a second port of a case is left out and said so.
// Returns exit_status::ok, or usage, no_device or interrupted, each said.
int burn_targets(const Session &session, const QStringList &port_arguments,
                 QList<FoundDevice> *targets);

#endif // DISCOVERY_H
