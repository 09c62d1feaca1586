#ifndef PORTWATCH_H
#define PORTWATCH_H

#include <QSet>
#include <QStringList>

// Which serial ports came and went between two looks at the port list. A port
// that is there when the watch starts counts as known and is never reported:
// only a port that appears later is new. A busy port (one a job of ours still
// holds) is held back until it is free, so it is reported then.
class PortWatch
{
public:
    struct Changes
    {
        QStringList appeared; // in the order of the port list
        QStringList gone;
    };

    // Starts afresh with the ports there now.
    void reset(const QStringList &present);
    Changes update(const QStringList &present, const QSet<QString> &busy);

private:
    QStringList known;
};

#endif // PORTWATCH_H
