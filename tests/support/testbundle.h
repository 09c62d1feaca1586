#ifndef TESTBUNDLE_H
#define TESTBUNDLE_H

#include "testfiles.h"

#include <QDir>
#include <QString>

// An unpacked upgrade bundle: 7K30A_upg.ini and three images whose package
// comes to about package_bytes. Every mode has the same template, so every
// case of one run gets the same package. A box-sim case with --rx-ver 1.0.0.4
// (the other units on their default 1.0.0.2) carries the bundle's versions.
namespace test_bundle {

inline QByteArray filler(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed * 5 + (i >> 9)) & 0xFF);
    return bytes;
}

// The path of the configuration; empty when a file could not be written.
inline QString write(const QString &folder, int package_bytes)
{
    const QByteArray pack =
        "%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %RX_PATH% %RX_VER% %PKG_PATH% v1.0.0.3";
    const QByteArray ini = "[upgrade]\n"
                           "OLD=\"" + pack + "\"\n"
                           "NEW=\"" + pack + "\"\n"
                           "NEW_RTX=\"" + pack + "\"\n"
                           "LOGO_PATH=/logo.bin\n"
                           "TXAPP_PATH=/txapp.bin\n"
                           "RXAPP_PATH=/rx\n"
                           "LANGUAGE=app.bin\n"
                           "PKG_PATH=/7K30A\n"
                           "TX_VER=v1.0.0.2\n"
                           "RX_VER=v1.0.0.4\n"
                           "BOX_VER=v1.0.0.2\n"
                           "RTX_VER=1.0.0.3\n";
    const QDir dir(folder);
    const int third = package_bytes / 3;
    if (!test_files::write(dir.filePath(QStringLiteral("logo.bin")), filler(third, 1))
        || !test_files::write(dir.filePath(QStringLiteral("txapp.bin")), filler(third, 2))
        || !test_files::write(dir.filePath(QStringLiteral("rx/app.bin")), filler(third, 3))
        || !test_files::write(dir.filePath(QStringLiteral("7K30A_upg.ini")), ini))
        return QString();
    return dir.filePath(QStringLiteral("7K30A_upg.ini"));
}

} // namespace test_bundle

#endif // TESTBUNDLE_H
