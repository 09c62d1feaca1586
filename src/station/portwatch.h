#ifndef PORTWATCH_H
#define PORTWATCH_H

#include <QHash>
#include <QSet>
#include <QStringList>

// Which serial ports came and went between two looks at the port list. A port
// that is there when the watch starts counts as known and is never reported:
// only a port that appears later is new. A busy port (one a job of ours still
// holds) is held back until it is free, so it is reported then.
//
// A port whose identity changed between two looks was pulled out and plugged
// in again, however short the gap: it is reported gone and, unless busy, new.
// The first look after a port was reported only takes its identity again: a
// node that was just made still gets its owner and mode.
class PortWatch
{
public:
    struct Changes
    {
        QStringList appeared; // in the order of the port list
        QStringList gone;
    };
    // Port name -> what tells one attachment of it from the next; a port
    // missing here has an empty identity.
    using Identities = QHash<QString, QString>;

    // Starts afresh with the ports there now.
    void reset(const QStringList &present, const Identities &identities = {});
    Changes update(const QStringList &present, const QSet<QString> &busy,
                   const Identities &identities = {});
    // The port counts as not known: when it is there at the next look, it is
    // new (its device went away, whatever the port list says).
    void forget(const QString &port);

    // The identities of these ports now: the device node a name leads to
    // (through links) and when that node was made, and the USB adapter's
    // vendor, product and serial number where the system names them.
    static Identities identities(const QStringList &ports);

private:
    QStringList known;
    Identities known_identity;
    QSet<QString> settling; // reported at the last look
};

#endif // PORTWATCH_H
