/*
 * Moves the process into a temporary folder while the object lives, and reads and writes files
 * below it by relative path; the current directory is process-wide, so overlapping objects must
 * end in reverse order.
 */
#include "tempworkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempWorkDir::TempWorkDir() : previous(QDir::currentPath())
{
    if (dir.isValid())
        QDir::setCurrent(dir.path());
}

TempWorkDir::~TempWorkDir()
{
    // Leaves the folder before the dir member's destructor removes it.
    QDir::setCurrent(previous);
}

bool TempWorkDir::write_file(const QString &relative, const QByteArray &contents) const
{
    const QString full = dir.filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(contents) == contents.size();
}

QByteArray TempWorkDir::read_file(const QString &relative) const
{
    QFile file(dir.filePath(relative));
    // An unreadable file and an empty one both give an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool TempWorkDir::write_settings(const QByteArray &ini_text) const
{
    return write_file(QStringLiteral("ini/7K30A_upgrader.ini"), ini_text);
}
