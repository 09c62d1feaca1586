#ifndef TERMINAL_H
#define TERMINAL_H

#include <QByteArray>

#include <cstdio>

// What kind of stream standard error is, making a Windows console take what
// the program writes, and the writing itself. Platform code, kept here.

// Writes bytes to stream and flushes it, so that they show at once, in a
// pipe too. Once standard output or error cannot be written (its reader has
// gone), everything for it is dropped.
void write_stream(FILE *stream, const QByteArray &bytes);

// Whether standard error is a terminal, where a progress line can be redrawn.
bool stderr_is_terminal();

// Windows consoles take UTF-8 and cursor sequences only when asked; elsewhere
// a closed pipe must fail a write rather than end the process.
void prepare_terminal();

#endif // TERMINAL_H
