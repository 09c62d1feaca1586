#ifndef INTERRUPTNOTIFIER_H
#define INTERRUPTNOTIFIER_H

#include <QObject>

// Turns Ctrl+C, SIGTERM and the closing of the console (SIGHUP, or the
// console window's close event on Windows) into one signal on the thread
// that made it. Only one may exist at a time; while it
// does, those no longer end the process by themselves.
class InterruptNotifier : public QObject
{
    Q_OBJECT
public:
    explicit InterruptNotifier(QObject *parent);
    ~InterruptNotifier() override;

    // Whether an interrupt has come, even one before anyone listened.
    bool is_interrupted() const { return interrupted_flag; }
    // Whether a signal has come, from the instant it came (set in the
    // handler), before the event loop heard of it; any thread may ask. A
    // hang-up that reloads is not one.
    static bool requested();
    // On: SIGHUP no longer interrupts but emits hung_up() (a daemon's "read
    // your settings again"); SIGINT and SIGTERM still interrupt.
    void set_hangup_reloads(bool on);

signals:
    // Once, at the first interrupt.
    void interrupted();
    // At every SIGHUP, while set_hangup_reloads() is on.
    void hung_up();

private:
    // Queued from the console's own thread on Windows.
    Q_INVOKABLE void notify();

    bool interrupted_flag = false;
    bool hangup_reloads = false;
};

#endif // INTERRUPTNOTIFIER_H
