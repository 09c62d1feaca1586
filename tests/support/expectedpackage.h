#ifndef EXPECTEDPACKAGE_H
#define EXPECTEDPACKAGE_H

#include <QByteArray>

// Package bytes written out by hand, independently of the builder, for the
// tests to compare against.
namespace expected_package {

inline QByteArray padded(const QByteArray &text, int width)
{
    QByteArray field = text.left(width);
    field.append(width - field.size(), '\0');
    return field;
}

inline QByteArray le32(quint32 value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(char(quint8(value >> (8 * i))));
    return bytes;
}

// The 24-byte file head.
inline QByteArray head(const QByteArray &model_field, const QByteArray &version, int count)
{
    return QByteArray("VUF\x03\x00\x18\x00", 7) + padded(model_field, 12) + version
        + char(quint8(count));
}

// One 17-byte item head followed by its data.
inline QByteArray item(const QByteArray &name_field, const QByteArray &version,
                       const QByteArray &data)
{
    quint8 sum = 0;
    for (char c : data)
        sum ^= quint8(c);
    return padded(name_field, 8) + version + le32(quint32(data.size())) + char(sum) + data;
}

} // namespace expected_package

#endif // EXPECTEDPACKAGE_H
