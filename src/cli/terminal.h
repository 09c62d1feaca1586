#ifndef TERMINAL_H
#define TERMINAL_H

// What kind of stream standard error is, and making a Windows console take
// what the program writes. Platform code, kept here.

// Whether standard error is a terminal, where a progress line can be redrawn.
bool stderr_is_terminal();

// Windows consoles take UTF-8 and cursor sequences only when asked; nothing
// to do elsewhere.
void prepare_terminal();

#endif // TERMINAL_H
