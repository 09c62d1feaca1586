#include "historyjournal.h"

#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>

namespace {

// A replay of a long journal by another process may hold the lock a while.
constexpr int lock_wait_msec = 10000;

QString lock_failure(const QString &path, const QLockFile &lock)
{
    const char *why = lock.error() == QLockFile::LockFailedError ? "held by another process"
                                                                 : "cannot be created";
    return QStringLiteral("journal lock %1.lock %2 (waited %3 ms)")
        .arg(path, QLatin1String(why))
        .arg(lock_wait_msec);
}

} // namespace

HistoryJournal::HistoryJournal(const QString &folder)
    : file_path(QDir(folder).absoluteFilePath(file_name))
{
}

HistoryStatus HistoryJournal::append(const QJsonObject &entry) const
{
    const QString folder = QFileInfo(file_path).absolutePath();
    if (!QDir().mkpath(folder))
        return HistoryStatus::failure(
            QStringLiteral("cannot create the journal folder %1").arg(folder));
    QLockFile lock(file_path + QStringLiteral(".lock"));
    if (!lock.tryLock(lock_wait_msec))
        return HistoryStatus::failure(lock_failure(file_path, lock));

    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return HistoryStatus::failure(
            QStringLiteral("cannot open the journal %1: %2").arg(file_path, file.errorString()));
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    if (file.write(line) != line.size() || !file.flush())
        return HistoryStatus::failure(
            QStringLiteral("cannot append %1 bytes to the journal %2: %3")
                .arg(line.size())
                .arg(file_path, file.errorString()));
    return {};
}

HistoryStatus HistoryJournal::replay(const Apply &apply) const
{
    if (!QFile::exists(file_path))
        return {};
    QLockFile lock(file_path + QStringLiteral(".lock"));
    if (!lock.tryLock(lock_wait_msec))
        return HistoryStatus::failure(lock_failure(file_path, lock));

    QFile file(file_path);
    if (!file.open(QIODevice::ReadWrite))
        return HistoryStatus::failure(
            QStringLiteral("cannot open the journal %1: %2").arg(file_path, file.errorString()));
    QList<QJsonObject> entries;
    int line_number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        ++line_number;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (!document.isObject()) {
            LOG_AT << "history journal" << file_path << "line" << line_number
                   << "dropped, not a JSON object:" << error.errorString() << line;
            continue;
        }
        entries << document.object();
    }
    if (!entries.isEmpty()) {
        const HistoryStatus applied = apply(entries);
        if (!applied.ok)
            return applied;
    }
    if (!file.resize(0))
        return HistoryStatus::failure(
            QStringLiteral("the journal %1 was written to the database but cannot be emptied: %2")
                .arg(file_path, file.errorString()));
    return {};
}
