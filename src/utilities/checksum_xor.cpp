/*
 * Folds a run of bytes into one by XOR, the pointer version taking its first byte as the seed for
 * the shared loop.
 */
#include "checksum_xor.h"

#include "log.h"

Checksum_XOR::Checksum_XOR(QObject *parent) : QObject(parent) {}

quint8 Checksum_XOR::get_checksum_XOR_8(const quint8 *data, quint32 len)
{
    if (data == nullptr) {
        LOG_AT << "Checksum_XOR::get_checksum_XOR_8: data is NULL";
        return 0;
    }
    // Has to come before data[0] is read and len - 1 is taken.
    if (len == 0)
        return 0;
    return xor_bytes(reinterpret_cast<const char *>(data) + 1, qint64(len) - 1, data[0]);
}

quint8 Checksum_XOR::xor_bytes(const char *data, qint64 len, quint8 seed)
{
    quint8 sum = seed;
    for (qint64 i = 0; i < len; ++i)
        sum ^= quint8(data[i]);
    return sum;
}
