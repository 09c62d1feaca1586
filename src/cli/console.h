#ifndef CONSOLE_H
#define CONSOLE_H

#include <QObject>

// The console's platform side, kept in one place: interrupts (Ctrl+C,
// SIGTERM, closing the console window) and what kind of stream standard
// error is.

// Turns Ctrl+C, SIGTERM and (on Windows) the closing of the console into one
// signal on the thread that made it. Only one may exist at a time; while it
// does, those no longer end the process by themselves.
class InterruptNotifier : public QObject
{
    Q_OBJECT
public:
    explicit InterruptNotifier(QObject *parent);
    ~InterruptNotifier() override;

    // Whether an interrupt has come, even one before anyone listened.
    bool is_interrupted() const { return interrupted_flag; }

signals:
    // Once, at the first interrupt.
    void interrupted();

private:
    // Queued from the console's own thread on Windows.
    Q_INVOKABLE void notify();

    bool interrupted_flag = false;
};

// Whether standard error is a terminal, where a progress line can be redrawn.
bool stderr_is_terminal();

// Windows consoles take UTF-8 and cursor sequences only when asked; nothing
// to do elsewhere.
void prepare_console();

#endif // CONSOLE_H
