#ifndef BOXSIM_PACKAGE_CHECK_H
#define BOXSIM_PACKAGE_CHECK_H

// What the charging case checks before it unpacks an upgrade package:
// a 24-byte file head ("VUF", protocol 3.0, head length 24, model, package
// version, item count) and per item a 17-byte head (name, version, length,
// XOR checksum) followed by exactly length data bytes, nothing after the last.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace boxsim {

constexpr int package_head_size = 24;
constexpr int item_head_size = 17;

struct PackageItem
{
    QString name;        // up to the first 00 of the 8-byte field
    QByteArray version;  // the 4 raw version bytes
    quint32 length = 0;  // as the item head says
    quint8 checksum = 0; // as the item head says
    qint64 data_offset = 0;
    bool checksum_ok = false; // false as well when the data is cut short

    QString version_text() const; // "1.0.0.2"
};

struct PackageVerdict
{
    bool is_package = false; // the file starts with "VUF"
    bool valid = false;
    QString reason;          // empty when valid; otherwise names the bad value
    QString model;
    QByteArray version;      // the 4 raw package version bytes
    int declared_items = -1; // the head's item count, -1 when the head is cut short
    QVector<PackageItem> items; // every item head that could be read, in file order

    QString version_text() const;
    // One line: "package valid, 6 items" or "package INVALID: <reason>".
    QString summary() const;
};

// Safe on any input: every read is bounds-checked against the file size.
PackageVerdict check_package(const QByteArray &file);

} // namespace boxsim

#endif // BOXSIM_PACKAGE_CHECK_H
