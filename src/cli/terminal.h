#ifndef TERMINAL_H
#define TERMINAL_H

#include <QByteArray>

#include <cstdio>

// What kind of stream standard error is, making a Windows console take what
// the program writes, and the writing itself. Platform code, kept here.

// Writes bytes to stream and flushes it, so that they show at once, in a
// pipe too.
void write_stream(FILE *stream, const QByteArray &bytes);

// Whether standard error is a terminal, where a progress line can be redrawn.
bool stderr_is_terminal();

// Windows consoles take UTF-8 and cursor sequences only when asked; nothing
// to do elsewhere.
void prepare_terminal();

#endif // TERMINAL_H
