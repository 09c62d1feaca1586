#ifndef STATIONBUNDLE_H
#define STATIONBUNDLE_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The bundle a station burns: its configuration, the versions its images
// carry per unit (keyed as list's "units"), the SHA-256 of the package the
// last burn sent from it, and when it was read.
struct StationBundle
{
    QString config;             // 7K30A_upg.ini; empty: none
    QString tx, rx, box;        // TX_VER (TX1 and TX2), RX_VER, BOX_VER
    QByteArray package_sha256;  // raw; empty until a burn sent a package
    QDateTime loaded;           // UTC

    // Reads the versions of the configuration at path, now.
    static StationBundle read(const QString &path);
    // "tx1", "tx2", "rx", "box": null where the bundle names no version.
    QJsonObject units() const;
    // {"config", "units", "package_sha256", "loaded"}.
    QJsonObject to_json() const;
};

#endif // STATIONBUNDLE_H
