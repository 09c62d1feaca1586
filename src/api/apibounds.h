#ifndef APIBOUNDS_H
#define APIBOUNDS_H

#include <cstddef>

// Every wait and limit of the station's HTTP API in one place. A client is
// hostile until it has shown the token: its body, its time and its number
// of connections are bounded before anything reads what it sent.
namespace api_bounds {
// A request body larger than this gets 413 before it is read.
constexpr std::size_t max_body_bytes = 64 * 1024;
// A client that sends nothing for this long (a slow or half-open one) is cut.
constexpr int read_timeout_s = 5;
// A client that takes nothing for this long (a stalled event stream) is cut.
constexpr int write_timeout_s = 5;
// Server threads: each open connection holds one, an event stream as long
// as it is followed; further connections wait in the listen queue.
constexpr int server_threads = 128;
// A call on the station's thread (list, burn, cancel, metrics) that has not
// been answered by then gets 503; that thread never waits on a device, so
// only a machine stalled as a whole gets there.
constexpr int station_call_msec = 2000;
// A history query or summary that has not been answered by then gets 503;
// the query itself ends by the history's own time-outs.
constexpr int history_query_msec = 10000;
// History queries running at once; more wait for a free one, within the bound above.
constexpr int history_threads = 2;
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
