#ifndef CHECKSUM_XOR_H
#define CHECKSUM_XOR_H

#include <QObject>

// XOR-8 over a run of bytes: the frame checksum on the wire and the item
// checksum of the upgrade package are the same function.
class Checksum_XOR : public QObject
{
    Q_OBJECT
public:
    explicit Checksum_XOR(QObject *parent = nullptr);

    // Starts from the first byte; callers pass len >= 1.
    static quint8 get_checksum_XOR_8(const quint8 *data, quint32 len);
    // Starts from 0, so an empty run gives 0; for data of any length.
    static quint8 xor_bytes(const char *data, qint64 len, quint8 seed = 0);
};

#endif // CHECKSUM_XOR_H
