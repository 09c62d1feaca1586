// Runs box-sim's package checker on arbitrary bytes and compares its verdict
// with a plain walk of the package layout written here.

#include "sim/package_check.h"

#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

quint8 xor_of(const uint8_t *data, size_t len)
{
    quint8 sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum ^= data[i];
    return sum;
}

quint32 le32(const uint8_t *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Valid: "VUF", protocol 3.0, head length 24, then exactly the declared
// number of items, each head followed by its data with a matching XOR, and
// nothing after the last.
bool reference_valid(const uint8_t *d, size_t size)
{
    if (size < 24 || d[0] != 'V' || d[1] != 'U' || d[2] != 'F' || d[3] != 3 || d[4] != 0
        || d[5] != 24 || d[6] != 0)
        return false;
    size_t pos = 24;
    for (int i = 0; i < d[23]; ++i) {
        if (size - pos < 17)
            return false;
        const quint32 len = le32(d + pos + 12);
        if (size - pos - 17 < len)
            return false;
        if (xor_of(d + pos + 17, len) != d[pos + 16])
            return false;
        pos += 17 + size_t(len);
    }
    return pos == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), int(size));
    const boxsim::PackageVerdict v = boxsim::check_package(file);

    check(v.is_package == file.startsWith("VUF"));
    check(v.valid == v.reason.isEmpty());
    check(v.valid == reference_valid(data, size));
    check(v.declared_items == (v.is_package && size >= 24 ? int(data[23]) : -1));
    check(v.summary().startsWith(v.valid ? QStringLiteral("package valid") : QStringLiteral("package INVALID: ")));
    (void)v.version_text();

    // Every item head lies inside the file; every item but a cut-short last one has all its data.
    qint64 pos = 24;
    for (int i = 0; i < v.items.size(); ++i) {
        const boxsim::PackageItem &item = v.items.at(i);
        check(item.data_offset == pos + 17);
        check(item.data_offset <= qint64(size));
        check(item.version.size() == 4);
        check(item.name.size() <= 8);
        const bool whole = item.data_offset + qint64(item.length) <= qint64(size);
        check(whole || i == v.items.size() - 1);
        if (whole)
            check(item.checksum_ok == (xor_of(data + item.data_offset, item.length) == item.checksum));
        else
            check(!item.checksum_ok);
        (void)item.version_text();
        pos = item.data_offset + item.length;
    }

    if (v.valid) {
        check(v.items.size() == v.declared_items);
        check(pos == qint64(size));
        for (const boxsim::PackageItem &item : v.items)
            check(item.checksum_ok);
        check(v.version.size() == 4);
        check(v.model.size() <= 12);
    }
    return 0;
}
