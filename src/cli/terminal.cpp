#include "terminal.h"

#include <QtGlobal>

#include <cstdio>

namespace {
// Set once a stream's reader has gone (a closed pipe, a hung-up terminal):
// what would go there is dropped, and the work goes on.
bool stdout_gone = false;
bool stderr_gone = false;

bool *gone_flag(FILE *stream)
{
    if (stream == stdout)
        return &stdout_gone;
    return stream == stderr ? &stderr_gone : nullptr;
}
} // namespace

void write_stream(FILE *stream, const QByteArray &bytes)
{
    bool *gone = gone_flag(stream);
    if (gone != nullptr && *gone)
        return;
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (std::fflush(stream) != 0 || written != size_t(bytes.size()) || std::ferror(stream)) {
        std::clearerr(stream);
        if (gone != nullptr)
            *gone = true;
    }
}

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

// Older MinGW headers lack it.
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

void prepare_terminal()
{
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

#else
#include <csignal>
#include <unistd.h>

bool stderr_is_terminal()
{
    return ::isatty(::fileno(stderr)) != 0;
}

void prepare_terminal()
{
    // A reader that stops early (| head -1) must not end the burns half-way:
    // the write fails instead and write_stream drops it.
    std::signal(SIGPIPE, SIG_IGN);
}

#endif
