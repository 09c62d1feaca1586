#ifndef HISTORYTIMEOUTS_H
#define HISTORYTIMEOUTS_H

// Every wait of the burn history, and its retry cadence, in one place. None
// of the writer's is ever waited for by a window or a burn: they bound the
// store's own thread, and the process's exit.

namespace history_timeouts {

// libpq's connect_timeout, whole seconds (libpq takes 2 at least): a server
// that accepts the connection and never answers.
constexpr int postgres_connect_sec = 3;
// statement_timeout of every session: a statement held up by locks or a
// server too busy to finish it.
constexpr int postgres_statement_msec = 5000;
// tcp_user_timeout, and keepalives idle/interval/count: a server that
// vanished from the network mid-session (the socket sees no answer at all).
constexpr int postgres_socket_msec = 6000;
constexpr int postgres_keepalive_idle_sec = 5;
constexpr int postgres_keepalive_interval_sec = 2;
constexpr int postgres_keepalive_count = 2;

// Busy writers on one SQLite file (the window and command lines) wait this
// long for each other; a burn's own statements take well under a millisecond.
constexpr int sqlite_busy_msec = 2000;
// Switching a file to WAL needs it to itself, and SQLite refuses that at once
// rather than wait; tried again this often, within sqlite_busy_msec.
constexpr int sqlite_wal_retry_msec = 10;

// After a failure the store connects again by itself, first after this long,
// then twice as long each time up to the maximum (and at once for a new row).
constexpr int reconnect_first_msec = 1000;
constexpr int reconnect_max_msec = 30000;

// The journal's lock file is held by another process (or replay): the store's
// thread tries it again this soon, never waiting on it.
constexpr int journal_lock_retry_msec = 50;
// A journal that cannot be written (a full disk): tried again this soon.
constexpr int journal_retry_msec = 1000;

// At exit: what is queued gets this long to reach the database...
constexpr int exit_server_msec = 2000;
// ...and what did not, this long for the journal's lock.
constexpr int exit_journal_msec = 3000;
// The same after Ctrl+C, which must end the command line within a second:
// what the database has not taken by then is kept in the journal instead.
constexpr int interrupted_server_msec = 200;
constexpr int interrupted_journal_msec = 500;
// The store's thread gets this long to end after that; one stuck in a
// server that never answers is left to the process's end.
constexpr int exit_thread_msec = 1000;
// The history window's reader and export threads get this long, at the end of
// the process, to finish the statement in hand; one still inside the
// database then is left to the process's end, as the store's thread is.
constexpr int exit_reader_msec = 1000;

// The history's readers (the history window, the command line): a PostgreSQL
// connect, libpq's connect_timeout in whole seconds, so that a server that
// accepts and never answers frees the reader.
constexpr int reader_connect_sec = 2;
// A reader's statement, enforced by the server (statement_timeout).
constexpr int reader_statement_msec = 30000;
// The window says the database is not reachable yet when a query has had
// no answer this long; it keeps waiting for it.
constexpr int window_slow_msec = 1500;
// After a failed query the window tries again, first this soon, doubling
// each time up to the maximum.
constexpr int window_retry_first_msec = 500;
constexpr int window_retry_max_msec = 8000;
// Typing in a filter starts a query once the keys have paused this long.
constexpr int window_typing_msec = 300;

// A burn's row says its writer is still there (alive_at, by the database's
// clock) at its start and then this often, from the store's thread...
constexpr int alive_refresh_msec = 10000;
// ...and a row without a result counts as running while that was said within
// this bound, as interrupted after it: a few refreshes, so that a busy
// database or a slow statement does not make a running burn look dead.
constexpr int running_stale_msec = 3 * alive_refresh_msec + postgres_statement_msec;

} // namespace history_timeouts

#endif // HISTORYTIMEOUTS_H
