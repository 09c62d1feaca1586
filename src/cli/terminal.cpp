#include "terminal.h"

#include <QtGlobal>

#include <cstdio>

void write_stream(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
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
#include <unistd.h>

bool stderr_is_terminal()
{
    return ::isatty(::fileno(stderr)) != 0;
}

void prepare_terminal() {}

#endif
