#ifndef SESSION_H
#define SESSION_H

#include <QString>

class Configs;
class InterruptNotifier;
class Output;

// What every subcommand works with, made once by the command line.
struct Session
{
    Configs *configs = nullptr;
    QString settings_path;  // the file configs reads
    QString language;       // of the interface: --lang, or the settings' app/language
    Output *output = nullptr;
    InterruptNotifier *interrupt = nullptr;
};

// Exit statuses, for scripts.
namespace exit_status {
constexpr int ok = 0;           // every device succeeded
constexpr int failed = 1;       // at least one device failed
constexpr int usage = 2;        // a usage or configuration error; nothing was sent
constexpr int no_device = 3;    // no device found
constexpr int interrupted = 130;
} // namespace exit_status

#endif // SESSION_H
