/*
 * Decides whether a byte array is a well-formed upgrade package and, if not, which single fault to
 * report. check_package reads the head, walks the items until the data ends or stops fitting, and
 * only then looks for item faults; the helpers turn raw bytes into numbers and text for it. An
 * empty reason means that nothing is wrong so far, so later tests run only while it is empty and
 * the first finding wins. Whatever could be read stays in the verdict even when the package is
 * refused.
 */
#include "package_check.h"

#include "protocol.h"

#include <QStringList>

namespace boxsim {

namespace {

// Bytes are read as unsigned, so FF prints as 255 and not as -1.
QString version_string(const QByteArray &v)
{
    QStringList parts;
    for (char c : v)
        parts << QString::number(quint8(c));
    return parts.join(QLatin1Char('.'));
}

// A field filled to its full width has no 00, so the scan also ends at width; data must have that
// many readable bytes.
QString field_text(const char *data, int width)
{
    int n = 0;
    while (n < width && data[n] != '\0')
        ++n;
    return QString::fromLatin1(data, n);
}

// Least significant byte first: 00 04 00 00 gives 1024. The step through quint8 keeps a byte such
// as 80 from being sign-extended into the higher bits.
quint32 le32(const char *p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
           | (quint32(quint8(p[3])) << 24);
}

QString item_label(int index, const QString &name)
{
    return QStringLiteral("item %1 (%2)").arg(QString::number(index), name);
}

} // namespace

QString PackageItem::version_text() const
{
    return version_string(version);
}

QString PackageVerdict::version_text() const
{
    return version_string(version);
}

QString PackageVerdict::summary() const
{
    if (valid)
        return QStringLiteral("package valid, %1 item%2").arg(items.size()).arg(items.size() == 1 ? "" : "s");
    return QStringLiteral("package INVALID: %1").arg(reason);
}

PackageVerdict check_package(const QByteArray &file)
{
    PackageVerdict v;
    const qint64 size = file.size();
    const char *d = file.constData();

    if (!file.startsWith("VUF")) {
        // One or two matching bytes, or an empty file, count as too short; anything else has the
        // wrong magic.
        if (size < 3 && QByteArray("VUF").startsWith(file))
            v.reason = QStringLiteral("file of %1 bytes is too short for the magic \"VUF\"").arg(size);
        else
            v.reason = QStringLiteral("magic %1, expected \"VUF\" (56 55 46)")
                           .arg(QString::fromLatin1(file.left(3).toHex(' ')));
        return v;
    }
    v.is_package = true;
    if (size < package_head_size) {
        v.reason = QStringLiteral("file of %1 bytes is shorter than the 24-byte package head").arg(size);
        return v;
    }
    v.model = field_text(d + 7, 12);
    v.version = file.mid(19, 4);
    v.declared_items = quint8(d[23]);

    const quint8 major = quint8(d[3]), minor = quint8(d[4]);
    const int head_len = quint8(d[5]) | (quint8(d[6]) << 8);
    // Neither fault ends the check: the items are still read into the verdict, but this reason
    // takes precedence over theirs.
    if (major != 3 || minor != 0)
        v.reason = QStringLiteral("protocol version %1.%2, expected 3.0").arg(major).arg(minor);
    else if (head_len != package_head_size)
        v.reason = QStringLiteral("head length %1, expected 24").arg(head_len);

    // Read the items as they come, up to the end of the file or the first
    // head or data that does not fit.
    qint64 pos = package_head_size;
    int complete = 0;
    QString cut; // what stopped the walk before the end of the file
    while (pos < size) {
        const qint64 left = size - pos;
        const int index = v.items.size() + 1;
        if (left < item_head_size) {
            cut = QStringLiteral("item %1: head cut short, %2 of 17 bytes").arg(index).arg(left);
            break;
        }
        PackageItem item;
        item.name = field_text(d + pos, 8);
        item.version = file.mid(int(pos + 8), 4);
        item.length = le32(d + pos + 12);
        item.checksum = quint8(d[pos + 16]);
        item.data_offset = pos + item_head_size;
        const qint64 data_left = left - item_head_size;
        // Compared in 64 bits, so a length near 4294967295 cannot wrap around and seem to fit.
        if (qint64(item.length) > data_left) {
            // The cut item is listed but not counted, so items may hold one entry more than
            // complete.
            v.items.append(item);
            // The values share one arg call because a name from the file may itself contain %1,
            // which chained calls would fill in.
            cut = QStringLiteral("%1: length %2, but only %3 bytes left in the file")
                      .arg(item_label(index, item.name), QString::number(item.length), QString::number(data_left));
            break;
        }
        item.checksum_ok = xor8(d + item.data_offset, qint64(item.length)) == item.checksum;
        v.items.append(item);
        ++complete;
        // Advances by at least the 17 head bytes, so items of length 0 cannot stall the walk.
        pos = item.data_offset + item.length;
    }

    if (v.reason.isEmpty()) {
        // Bytes beyond the declared items may parse as an item by chance, so their checksums are
        // not judged.
        const int counted = qMin(complete, v.declared_items);
        for (int i = 0; i < counted; ++i) {
            const PackageItem &item = v.items[i];
            if (!item.checksum_ok) {
                const quint8 data_xor = xor8(d + item.data_offset, qint64(item.length));
                v.reason = QStringLiteral("%1 checksum 0x%2, expected 0x%3")
                               .arg(item_label(i + 1, item.name), hex2(item.checksum), hex2(data_xor));
                break;
            }
        }
    }
    if (v.reason.isEmpty() && !cut.isEmpty()) {
        if (complete >= v.declared_items) {
            // The head's items are all there; what follows them is no item.
            const qint64 end = v.declared_items == 0
                                   ? package_head_size
                                   : v.items[v.declared_items - 1].data_offset + v.items[v.declared_items - 1].length;
            // With one declared item of length 10, its data runs from 24 + 17 = 41 to 51, so a
            // 60-byte file has 9 trailing bytes.
            v.reason = QStringLiteral("%1 trailing byte(s) after %2 (item count %3)")
                           .arg(size - end)
                           .arg(v.declared_items == 0 ? QStringLiteral("the package head")
                                                      : QStringLiteral("item %1").arg(v.declared_items))
                           .arg(v.declared_items);
        } else {
            v.reason = cut;
        }
    }
    // Without a cut the walk ended exactly on an item boundary, and only the count can still
    // disagree.
    if (v.reason.isEmpty() && complete != v.declared_items)
        v.reason = QStringLiteral("item count %1, but %2 item%3 present")
                       .arg(v.declared_items).arg(complete).arg(complete == 1 ? " is" : "s are");
    v.valid = v.reason.isEmpty();
    return v;
}

} // namespace boxsim
