#ifndef CASERETURN_H
#define CASERETURN_H

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Port name -> what tells one attachment of it from the next: the device node
// a name leads to (through links) and when that node was made, and the USB
// adapter's vendor, product and serial number where the system names them. A
// port missing from such a map has an empty identity.
using PortIdentities = QHash<QString, QString>;
PortIdentities port_identities(const QStringList &ports);

// The device node a port name leads to, for telling two names of one
// attachment (a link and its pty) from two attachments; the name itself when
// it is no path and the system does not know it.
QString port_node(const QString &port);

// Which ports may hold a burned case coming back after it hung up to apply its
// package. Only a new attachment counts: a port that was not there when the
// burn ended or whose identity changed since, or the burned port itself once
// it was seen gone. A port attached all along (a twin with the same serial
// number, say) never does.
class CaseReturn
{
public:
    // present: the ports there when the burn ended, with their identities.
    CaseReturn(const QString &burned_port, const QStringList &present,
               const PortIdentities &identities);

    // One look at the ports: the ones worth probing now, the burned port first.
    QStringList candidates(const QStringList &present, const PortIdentities &identities);
    // The burned port did not answer a probe: its case has gone.
    void burned_port_silent() { burned_gone = true; }
    bool burned_port_gone() const { return burned_gone; }
    // An answer from this port can be the case coming back (see above).
    bool is_new_attachment(const QString &port) const { return fresh.contains(port); }

private:
    const QString burned;
    PortIdentities baseline;
    QSet<QString> fresh;
    bool burned_gone = false;
};

#endif // CASERETURN_H
