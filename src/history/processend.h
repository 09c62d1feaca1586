#ifndef PROCESSEND_H
#define PROCESSEND_H

// The end of the whole program, window and command line alike. It lives in
// history because history is the lowest layer that sees every kind of thread
// that may outlive its owner: the history's readers and store (history) and
// the burns' and probes' device workers (process).

// What main returns: code, unless a history store went while its thread was
// still stuck in the database, or a history reader's thread is still there
// after history_timeouts::exit_reader_msec, or a burn's or probe's thread
// that its owner let go. Then the process ends here, after flushing standard
// output and error, without the static destructors and the objects that
// thread may still be using (Qt SQL's list of connections among them).
// HistoryStore::end_of_process() calls this.
int end_of_process(int code);

// A thread was let go while still stuck (a history store's, in a server that
// does not answer): end_of_process() must not wait for it.
void process_end_left_running();

#endif // PROCESSEND_H
