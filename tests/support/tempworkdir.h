#ifndef TEMPWORKDIR_H
#define TEMPWORKDIR_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder made the current directory for the life of the object,
// the way a technician starts the tool from its folder.
class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir &) = delete;
    TempWorkDir &operator=(const TempWorkDir &) = delete;

    bool is_valid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString file_path(const QString &relative) const { return dir.filePath(relative); }

    // Writes a file below the folder, creating its parent folders.
    bool write_file(const QString &relative, const QByteArray &contents) const;
    QByteArray read_file(const QString &relative) const;
    // ini/7K30A_upgrader.ini with the given text.
    bool write_settings(const QByteArray &ini_text) const;

private:
    QTemporaryDir dir;
    QString previous;
};

#endif // TEMPWORKDIR_H
