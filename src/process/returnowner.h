#ifndef RETURNOWNER_H
#define RETURNOWNER_H

#include <QList>
#include <QString>
#include <QStringList>

// Whose case a case coming back is, when serial numbers may repeat. The
// command line's verification and the station's restart rule both ask here;
// what they saw is passed in, nothing is looked at.

// A burn whose case may come back: the port it was burned under and whether
// that port saw the case leave since.
struct AwaitedBurn
{
    int id = -1;
    QString serial;
    QString port;
    bool left = false;
    // Its case is not accounted for yet (not found back): a return on
    // another port may be its. A burn whose case was found still names its
    // port as its case's own.
    bool open = true;
};

// A case with a serial number that answered on a port that is new there
// since the burns began waiting.
struct CaseSighting
{
    QString serial;
    QString port;
};

struct ReturnOwner
{
    enum Claim {
        nobody,         // no burn waits for this serial number
        own_port,       // back on the port its burn was burned under, after leaving it
        burned_here,    // the burned case itself, which never left its port
        only_candidate, // another port, and exactly one burn could own it
        unclear,        // another port, and no single burn can be told
    };
    Claim claim = nobody;
    int burn = -1;       // own_port, burned_here, only_candidate: whose case
    QList<int> burns;    // unclear: the burns it could belong to
    QStringList ports;   // unclear: the ports with the serial number it was told from
};

// A case back on the port it was burned under, after that port saw it
// leave, is that burn's. On another port it is a burn's only when exactly one
// burn waiting for its serial number could own it (open, its case seen
// leaving) and no other case with that number appeared meanwhile (earlier:
// the sightings before this one, in order). Anything else is unclear.
ReturnOwner return_owner(const CaseSighting &sighting, const QList<AwaitedBurn> &burns,
                         const QList<CaseSighting> &earlier);

#endif // RETURNOWNER_H
