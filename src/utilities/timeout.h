#ifndef TIMEOUT_H
#define TIMEOUT_H

#include <QElapsedTimer>
#include <QObject>

// A passive deadline. It never fires: owners poll is_time_out() from their own
// event-processing loops. Setting a duration restarts it, which makes it an
// inactivity timer when re-armed after every byte or packet.
class TimeOut : public QObject
{
    Q_OBJECT
public:
    explicit TimeOut(QObject *parent = nullptr);

    bool set_time_out_msec(int msec);
    bool set_time_out_sec(int sec);
    bool is_time_out() const;

    int get_elapsed_sec() const;
    int get_elapsed_msec() const;
    int get_elapsed_min() const;

private:
    enum Mode { Msec = 0, Sec = 1, NotSet = 2 };

    // Monotonic, so a wait across midnight or a clock change keeps its length.
    QElapsedTimer start;
    qint32 time_out_msec = 0;
    qint32 time_out_sec = 0;
    Mode mode = NotSet;
};

#endif // TIMEOUT_H
