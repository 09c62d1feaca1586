/*
 * Works out from a case's unit version block which upgrade mode it needs and whether it already
 * carries a bundle's versions. decide_upgrade_mode compares RTX versions as joined digits, while
 * check_current takes that decision and adds a byte by byte comparison of the version fields. The
 * result collects what was reported and what differs, and the CurrentCheck methods only read those
 * lists to give a verdict or a text. Blocks pass through padded() before their fields are read, so
 * short ones need no checks at the offsets.
 */
#include "currentversions.h"

#include "process/communication.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

// The block as the job keeps it: 33 bytes, what the case did not send is 0.
QByteArray padded(const QByteArray &block)
{
    // A longer block is cut as well, so the result has the same size whatever came in.
    QByteArray bytes = block.left(VerInfo::size);
    if (bytes.size() < VerInfo::size)
        bytes.append(QByteArray(VerInfo::size - bytes.size(), '\0'));
    return bytes;
}

QByteArray field_at(const QByteArray &bytes, int offset)
{
    return bytes.mid(offset, 4);
}

bool is_zero(const QByteArray &field)
{
    // An empty field counts as zero too.
    return field.count('\0') == field.size();
}

} // namespace

bool exact_version_bytes(const QString &text, QByteArray &bytes)
{
    // Cleared first and filled only at the end, so a text that fails halfway leaves bytes empty,
    // not partly written.
    bytes.clear();
    const bool prefixed = text.startsWith(QLatin1Char('v'), Qt::CaseInsensitive);
    const QStringList fields = text.mid(prefixed ? 1 : 0).split(QLatin1Char('.'));
    // split() keeps empty parts: "1..0.2" has four fields and is refused below for the empty one,
    // while "v1.2.3" fails here.
    if (fields.size() != 4)
        return false;
    QByteArray read;
    for (const QString &field : fields) {
        // Digits only: toUInt() alone would take blanks and a sign.
        if (field.isEmpty() || field.size() > 3)
            return false;
        for (const QChar c : field)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        // At most three digits, so the conversion cannot overflow. Leading zeros pass: "002" reads
        // as 2, while 256 to 999 are refused next.
        const uint value = field.toUInt();
        if (value > 255)
            return false;
        read.append(char(value));
    }
    bytes = read;
    return true;
}

// 01 00 00 02 becomes "1002" and gives 1002. 01 00 00 0c becomes "100c", which is no decimal
// number, and gives 0, the same as an unset field.
qint64 block_number(const QByteArray &field)
{
    if (field.size() < 4)
        return 0;
    bool ok = false;
    const qint64 value =
        Communication::to_hex_string(reinterpret_cast<const quint8 *>(field.constData()), 4)
            .toLongLong(&ok, 10);
    return ok ? value : 0;
}

qint64 wanted_rtx_number(const QString &rtx_text)
{
    QString digits = rtx_text;
    digits.remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 wanted = digits.toLongLong(&ok, 10);
    return ok ? wanted : 0;
}

ModeDecision decide_upgrade_mode(const QByteArray &block, const QString &rtx_text)
{
    ModeDecision decision;
    if (block.isEmpty())
        return decision;
    const QByteArray bytes = padded(block);
    const qint64 wanted = wanted_rtx_number(rtx_text);
    decision.mode = QStringLiteral("NEW");
    if (bytes.at(VerInfo::rtx_flag) == 0)
        return decision;

    // true: the unit settles the mode; false: the next unit decides.
    auto settles = [&](VerInfo::Offset rtx_field, VerInfo::Offset ver_field, ModeDecision::Unit unit) {
        // Take 1002 as wanted. A unit with RTX 01 00 00 02 matches and passes the decision on, as
        // does one with both fields zero. A unit with version 01 00 00 03 and a zero RTX field
        // settles on NEW_RTX.
        const qint64 rtx = block_number(field_at(bytes, rtx_field));
        if (rtx == 0 && block_number(field_at(bytes, ver_field)) == 0)
            return false;
        if (rtx != 0 && rtx == wanted)
            return false;
        decision.mode = QStringLiteral("NEW_RTX");
        decision.rtx_unit = unit;
        return true;
    };
    if (settles(VerInfo::rx_rtx, VerInfo::rx_ver, ModeDecision::rx))
        return decision;
    decision.reached_tx1 = true;
    if (settles(VerInfo::tx1_rtx, VerInfo::tx1_ver, ModeDecision::tx1))
        return decision;
    // The result is not needed: this is the last unit, and when it does not settle the mode, NEW
    // from above stands.
    settles(VerInfo::tx2_rtx, VerInfo::tx2_ver, ModeDecision::tx2);
    return decision;
}

QString UnitDifference::text() const
{
    return phrase().text();
}

Phrase UnitDifference::phrase() const
{
    if (absent)
        return Phrase("CurrentVersions", QT_TRANSLATE_NOOP("CurrentVersions", "%1 不在位"), {unit});
    return Phrase("CurrentVersions", QT_TRANSLATE_NOOP("CurrentVersions", "%1 为 %2，应为 %3"),
                  {unit, have, want});
}

QString UnitDifference::log_text() const
{
    if (absent)
        return QStringLiteral("%1 absent").arg(unit);
    // One arg() call fills all places at once, so a percent sign in the bundle's text is not taken
    // for a placeholder.
    return QStringLiteral("%1 %2, want %3").arg(unit, have, want);
}

bool CurrentCheck::current() const
{
    // An all-zero block produces no differences either, so the list of reported versions has to be
    // checked as well.
    return has_block && !reported.isEmpty() && differences.isEmpty();
}

QString CurrentCheck::versions_text() const
{
    QStringList parts;
    for (const UnitVersion &unit : reported)
        parts << unit.unit + QLatin1Char(' ') + unit.have;
    return parts.join(QStringLiteral(", "));
}

QString CurrentCheck::reason() const
{
    return reason_phrase().text();
}

Phrase CurrentCheck::reason_phrase() const
{
    // This case and the next leave differences empty, so they must be told first or the reason
    // would come out blank. log_reason() keeps the same order.
    if (!has_block)
        return Phrase("CurrentVersions", QT_TRANSLATE_NOOP("CurrentVersions", "没有单元版本块（0xA5）"));
    if (reported.isEmpty())
        return Phrase("CurrentVersions", QT_TRANSLATE_NOOP("CurrentVersions", "版本块未报告任何单元"));
    QVector<Phrase> parts;
    for (const UnitDifference &difference : differences)
        parts << difference.phrase();
    return Phrase::joined(parts, Phrase("CurrentVersions", QT_TRANSLATE_NOOP("CurrentVersions", "；")));
}

QString CurrentCheck::log_reason() const
{
    if (!has_block)
        return QStringLiteral("no unit version block (0xA5)");
    if (reported.isEmpty())
        return QStringLiteral("the version block reports no unit");
    QStringList parts;
    for (const UnitDifference &difference : differences)
        parts << difference.log_text();
    return parts.join(QStringLiteral("; "));
}

CurrentCheck check_current(const QByteArray &block, const BundleVersions &bundle)
{
    CurrentCheck check;
    check.has_block = !block.isEmpty();
    const ModeDecision decision = decide_upgrade_mode(block, bundle.rtx);
    // Set before the early return, so a missing block still yields the mode OLD.
    check.mode = decision.mode;
    if (!check.has_block)
        return check;
    const QByteArray bytes = padded(block);

    struct Unit
    {
        const char *name;
        VerInfo::Offset code, version;
        const QString &want;
    };
    const Unit units[] = {
        {"TX1", VerInfo::tx1_code, VerInfo::tx1_ver, bundle.tx},
        {"TX2", VerInfo::tx2_code, VerInfo::tx2_ver, bundle.tx},
        {"RX", VerInfo::rx_code, VerInfo::rx_ver, bundle.rx},
        {"BOX", VerInfo::box_code, VerInfo::box_ver, bundle.box},
    };
    for (const Unit &unit : units) {
        const QByteArray have = field_at(bytes, unit.version);
        // Both must be zero to skip a unit. One with a code but a zero version is listed as
        // reported here and marked absent in the next loop.
        if (bytes.at(unit.code) == 0 && is_zero(have))
            continue; // not fitted
        const UnitVersion reported{QLatin1String(unit.name), unit_version_text(have)};
        check.reported << reported;
    }
    // A case that reports no unit at all has nothing to name.
    const bool reports_unit = !check.reported.isEmpty();
    // A second loop because it needs to know whether any unit was reported at all. If only BOX
    // was, TX1, TX2 and RX are all marked absent here.
    for (const Unit &unit : units) {
        if (!reports_unit)
            break;
        const QByteArray have = field_at(bytes, unit.version);
        const QString name = QLatin1String(unit.name);
        if (is_zero(have)) {
            // Not docked: nothing to compare, and burning again is the safe side.
            UnitDifference absent{name, unit_version_text(have), unit.want};
            absent.absent = true;
            check.differences << absent;
            continue;
        }
        QByteArray want;
        // A version that does not read exactly never matches: burning is the safe side.
        if (!exact_version_bytes(unit.want, want) || want != have)
            check.differences << UnitDifference{name, unit_version_text(have), unit.want};
    }

    if (bytes.at(VerInfo::rtx_flag) != 0) {
        const struct
        {
            const char *name;
            VerInfo::Offset field;
        } rtx_fields[] = {{"RX RTX", VerInfo::rx_rtx},
                          {"TX1 RTX", VerInfo::tx1_rtx},
                          {"TX2 RTX", VerInfo::tx2_rtx}};
        QByteArray want;
        // An RTX text that does not read makes each reported RTX version a difference.
        const bool want_reads = exact_version_bytes(bundle.rtx, want);
        for (const auto &rtx : rtx_fields) {
            const QByteArray have = field_at(bytes, rtx.field);
            // A zero RTX field is passed over here; when the mode decision objects to it, the last
            // step names it.
            if (is_zero(have))
                continue;
            const UnitVersion reported{QLatin1String(rtx.name), unit_version_text(have)};
            check.reported << reported;
            // Field by field: the mode decision's joined digits take 10.0.1.2 for 1.0.0.12.
            if (!want_reads || have != want)
                check.differences << UnitDifference{reported.unit, reported.have, bundle.rtx};
        }
    }
    const bool rtx_named = std::any_of(
        check.differences.cbegin(), check.differences.cend(),
        [](const UnitDifference &d) { return d.unit.endsWith(QLatin1String("RTX")); });
    if (decision.mode != QLatin1String("NEW") && !rtx_named) {
        // Both tables are indexed by ModeDecision::Unit and must follow its order: none, rx, tx1,
        // tx2. The first slot only fills the place of none, since NEW_RTX is set together with a
        // unit.
        static const char *const rtx_names[] = {"RTX", "RX RTX", "TX1 RTX", "TX2 RTX"};
        static const VerInfo::Offset rtx_offsets[] = {VerInfo::rx_rtx, VerInfo::rx_rtx,
                                                      VerInfo::tx1_rtx, VerInfo::tx2_rtx};
        check.differences << UnitDifference{
            QLatin1String(rtx_names[decision.rtx_unit]),
            unit_version_text(field_at(bytes, rtx_offsets[decision.rtx_unit])), bundle.rtx};
    }
    return check;
}
