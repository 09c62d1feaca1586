#ifndef TIMEOUTS_H
#define TIMEOUTS_H

// Every wait of the protocol, and every retry count, in one place. Each is a
// maximum: a wait ends as soon as the awaited frame has been decoded.

namespace timeouts {

// A query (0xB1, 0xA5) as a whole; within it the request is sent again when
// no reply came this long after the previous send.
constexpr int query_msec = 1000;
constexpr int query_resend_msec = 200;

// Discovery gives each of its two phases on one port (device information,
// then the version block) this long before it moves on.
constexpr int discovery_phase_msec = 1000;

// Chip-type and announcement handshakes: the whole wait, and the cadence at
// which the request is repeated within it (80 polls of 5 ms on the old loop).
constexpr int handshake_msec = 2000;
constexpr int handshake_resend_msec = 400;

// A data packet must be acknowledged this soon after it was sent.
constexpr int ack_msec = 4000;
// Unacknowledged packets allow this many rewinds before the transfer fails;
// this many acknowledgements in a row after a rewind earn it back.
constexpr int ack_rewinds = 1;
constexpr int acks_to_restore_rewind = 2;

// How long a write may block for its bytes to leave.
constexpr int write_msec = 20;

// Workers asked to stop at exit get this long before the process goes on
// without them; an owner that goes away (a session, a station, a discovery)
// gives its workers this long before it lets them go.
constexpr int worker_exit_msec = 1000;

// After a verified burn the job looks for the case on its ports again this
// often, until the plan's verify time is up.
constexpr int verify_probe_msec = 1000;

// A case that comes back this soon after its burn (apply the package,
// restart, answer again) is the same attachment, not a new plug-in; the
// station reads station/restart_window_s over it.
constexpr int station_restart_window_s = 60;

// What a technician is told to wait after a good burn before the case,
// having hung up to apply the package, answers a refresh again. Not a
// time-out: nothing waits on it.
constexpr int case_back_expected_s = 60;

// The burn history's own waits are in history/historytimeouts.h.

} // namespace timeouts

#endif // TIMEOUTS_H
