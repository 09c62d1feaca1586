#ifndef APIBOUNDS_H
#define APIBOUNDS_H

#include <cstddef>

// Every wait and limit of the station's HTTP API in one place. A client is
// hostile until it has shown the token: its body, its time and its number
// of connections are bounded before anything reads what it sent.
namespace api_bounds {
// A request body larger than this gets 413 before it is read, whatever its
// content type.
constexpr std::size_t max_body_bytes = 64 * 1024;
// A request head (request line and headers) larger than this ends the connection.
constexpr std::size_t max_head_bytes = 16 * 1024;
// A request head must have come whole this long after the client began it
// (or after the connection's previous answer): a total, not renewed by each
// byte, so that a client trickling its head is cut all the same. The TLS
// handshake counts towards it.
constexpr int head_deadline_s = 10;
// The body, once the head is in, within the same kind of total.
constexpr int body_deadline_s = 10;
// A client that takes nothing for this long (a stalled event stream) is cut.
constexpr int write_timeout_s = 5;
// A request refused before it was read whole (401, 413): the rest of what
// its client sends is dropped for this long after the answer, so that the
// close does not reset the connection under the answer.
constexpr int linger_msec = 1000;
// Connections open at once from one address and in all; one past either is
// closed as soon as it is accepted.
constexpr int connections_per_address = 64;
constexpr int connections_total = 4096;
// A refused address is logged at most this often.
constexpr int refusal_log_interval_s = 60;
// Accepting failed for want of file descriptors: the next try after this.
constexpr int accept_retry_msec = 100;
// The headless station, interrupted, waits this long for its cancelled
// burns to end before it cuts them short, so that it ends within 2 s in all.
constexpr int station_stop_msec = 800;
// Then requests already on their way when the signal came (a connection that
// was open, its request not yet read) get their 503 for this long, rather
// than a connection closed without an answer.
constexpr int stop_drain_msec = 200;
// stop(): the server's own thread ends within this (it only closes sockets).
constexpr int stop_msec = 1000;
// A call on the station's thread (list, burn, cancel, metrics) that has not
// been answered by then gets 503; that thread never waits on a device, so
// only a machine stalled as a whole gets there.
constexpr int station_call_msec = 2000;
// A history query or summary that has not been answered by then gets 503;
// the query itself ends by the history's own time-outs.
constexpr int history_query_msec = 10000;
// History queries running at once; more wait for a free one, within the bound above.
constexpr int history_threads = 2;
// History queries waiting per thread; past them a query gets 503 at once,
// with Retry-After.
constexpr int history_queued_per_thread = 4;
constexpr int history_retry_after_s = 5;
// stop() waits this long for running history queries; past it they are left
// to end by the history's own time-outs, their answers going nowhere.
constexpr int history_stop_msec = 500;
// The event stream sends a comment this often when nothing happens, so that
// proxies and clients see the line is alive.
constexpr int heartbeat_msec = 15000;
// Event lines held for one stream client that does not keep up; past this
// it is cut (it reconnects and reads the station afresh), so that it never
// holds up the burns or grows without end.
constexpr int max_queued_events = 4096;
// Events kept for clients that come back with the id they saw last; one
// that missed more gets a reset and reads the station afresh.
constexpr int kept_events = 1024;
// GET /healthz: the station's thread answers within this, or it is not healthy.
constexpr int health_call_msec = 1000;
// The history rows one request returns at most, and by default.
constexpr int max_history_rows = 1000;
constexpr int default_history_rows = 100;
} // namespace api_bounds

#endif // APIBOUNDS_H
