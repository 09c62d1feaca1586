#ifndef CURRENTVERSIONS_H
#define CURRENTVERSIONS_H

#include "device/devicerecords.h"
#include "text/phrase.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Pure decisions over the unit version block (the reply to 0xA5): which
// template a case needs, and whether it carries a bundle's versions already.

// The upgrade mode a version block calls for.
struct ModeDecision
{
    QString mode = QStringLiteral("OLD"); // OLD (no block), NEW or NEW_RTX
    // The unit whose RTX side called for NEW_RTX; none otherwise.
    enum Unit { none, rx, tx1, tx2 };
    Unit rtx_unit = none;
    // The decision went on past the receiver to the transmitters.
    bool reached_tx1 = false;
};

// A 4-byte version field of the block read as a number: its bytes in hex
// without leading zeros, joined, read as decimal; 0 when that is no number.
qint64 block_number(const QByteArray &field);
// The wanted RTX version: the text without its dots, read as decimal; 0 when
// it does not read (a leading letter).
qint64 wanted_rtx_number(const QString &rtx_text);

// OLD for an empty block; NEW when RTX is not supported; otherwise NEW_RTX as
// soon as one of RX, TX1, TX2 (in that order) reports an RTX version other
// than rtx_text, or a version of its own without an RTX version. A block
// shorter than 33 bytes reads as if zero-padded.
ModeDecision decide_upgrade_mode(const QByteArray &block, const QString &rtx_text);

// The versions a bundle's images carry, as its configuration writes them.
struct BundleVersions
{
    QString tx;  // TX_VER, for TX1 and TX2
    QString rx;  // RX_VER
    QString box; // BOX_VER
    QString rtx; // RTX_VER
};

// One unit as the case reports it.
struct UnitVersion
{
    QString unit; // TX1, TX2, RX, BOX, or "RX RTX" and the like
    QString have; // as the window shows it, v1.0.0.2
};

// A unit that does not carry the bundle's version, or that reports none.
struct UnitDifference
{
    QString unit;
    QString have;
    QString want; // the bundle's text as it stands
    // Reports a zero version: not docked, so nothing to compare.
    bool absent = false;
    // In the interface's language: "BOX v1.0.0.2, want v2.0.0.1"; "TX2
    // absent" for an absent unit.
    QString text() const;
    Phrase phrase() const;
    // The same in English, for the log.
    QString log_text() const;
};

// A bundle's version text as the four bytes a unit reports: an optional
// leading v or V, then four decimal numbers 0..255 joined by "." and nothing
// else (v1.0.0.12 gives 01 00 00 0c). False for any other text: no blanks,
// signs, letters or missing fields.
bool exact_version_bytes(const QString &text, QByteArray &bytes);

struct CurrentCheck
{
    bool has_block = false;
    QString mode;                     // what decide_upgrade_mode() gives
    QList<UnitVersion> reported;      // units and RTX versions the case reports
    QList<UnitDifference> differences;

    // A block came, it reports a unit, and nothing differs.
    bool current() const;
    // The reported versions, "TX1 v1.0.0.2, RX v1.0.0.4".
    QString versions_text() const;
    // Why the case is not current, in the interface's language; empty when
    // it is.
    QString reason() const;
    Phrase reason_phrase() const;
    // The same in English, for the log.
    QString log_reason() const;
};

// A case is current when it sent a version block, reports at least one unit
// (a unit code or a version other than zero), none of TX1, TX2, RX and BOX
// is absent (a zero version), every unit carries exactly the bundle's version
// for it, every RTX version it reports is exactly RTX_VER (field by field,
// see exact_version_bytes), and the mode decision gives NEW. This is stricter
// than the mode decision, which reads versions as joined digits.
CurrentCheck check_current(const QByteArray &block, const BundleVersions &bundle);

#endif // CURRENTVERSIONS_H
