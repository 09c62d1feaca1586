#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Whole-file reads and writes for the tests, by absolute or relative path.
namespace test_files {

// Creates missing parent folders.
inline bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A null array when the file cannot be read.
inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Settings whose only entry is app/extra_ports, these ports.
inline QByteArray extra_ports_ini(const QStringList &ports)
{
    return "[app]\nextra_ports=" + ports.join(QLatin1Char('%')).toUtf8() + "\n";
}

} // namespace test_files

#endif // TESTFILES_H
