#include "historyjournal.h"

#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>

namespace {

QString lock_path(const QString &journal)
{
    return journal + QStringLiteral(".lock");
}

// Held only by a living process: a replay may hold it longer than QLockFile's
// default stale time, and must not be taken for dead meanwhile.
bool take_lock(QLockFile &lock, int wait_msec)
{
    lock.setStaleLockTime(0);
    return lock.tryLock(wait_msec);
}

QString lock_failure(const QString &journal, const QLockFile &lock, int wait_msec)
{
    const char *why = lock.error() == QLockFile::LockFailedError ? "held by another process"
                                                                 : "cannot be created";
    return QStringLiteral("journal lock %1 %2 (waited %3 ms)")
        .arg(lock_path(journal), QLatin1String(why), QString::number(wait_msec));
}

QByteArray line_of(const QJsonObject &entry)
{
    return QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
}

// Appends whole lines to a file in the journal's folder; the lock, and so
// the folder, are the caller's.
HistoryStatus write_lines(const QString &path, const QByteArray &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return HistoryStatus::failure(
            QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const qint64 before = file.size();
    // A last line cut short (a process that died mid-write) is closed first,
    // so that the new entries neither run into it nor are lost with it: it
    // becomes a line of its own, which the replay sets aside.
    QByteArray bytes = lines;
    if (before > 0) {
        char last = '\n';
        if (!file.seek(before - 1) || !file.getChar(&last))
            return HistoryStatus::failure(
                QStringLiteral("cannot read the end of %1: %2").arg(path, file.errorString()));
        if (last != '\n')
            bytes.prepend('\n');
        file.seek(before);
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        // No half line left behind for the next entry to run into.
        file.resize(before);
        return HistoryStatus::failure(QStringLiteral("cannot append %1 bytes to %2: %3")
                                          .arg(QString::number(bytes.size()), path, error));
    }
    return {};
}

// One batch of a replay: up to replay_batch entries with the lines they
// came from, and the lines that are no entry, set aside whole with the batch.
struct ReplayBatch
{
    QList<QJsonObject> entries;
    QList<QByteArray> lines;
    QByteArray unreadable;
    int unreadable_count = 0;
};

QByteArray whole_line(const QByteArray &line)
{
    return line.endsWith('\n') ? line : line + '\n';
}

// The next batch from the journal `file`; *line_number: of the last line read.
ReplayBatch read_batch(QFile &file, int *line_number, const QString &journal,
                       const QString &rejected)
{
    ReplayBatch batch;
    while (batch.entries.size() < HistoryJournal::replay_batch && !file.atEnd()) {
        const QByteArray line = file.readLine();
        ++*line_number;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (!document.isObject()) {
            LOG_AT << "history journal" << journal << "line" << *line_number
                   << "is not a JSON object (" << error.errorString() << "), moved to"
                   << rejected;
            batch.unreadable += whole_line(line);
            ++batch.unreadable_count;
            continue;
        }
        batch.entries << document.object();
        batch.lines << whole_line(line);
    }
    return batch;
}

// The batch's refused entries and unreadable lines, into the rejected file;
// entry_number: the journal's entries before the batch.
HistoryStatus set_aside(const ReplayBatch &batch, const QHash<int, QString> &refused,
                        int entry_number, const QString &journal, const QString &rejected)
{
    if (refused.isEmpty() && batch.unreadable.isEmpty())
        return {};
    QByteArray moved = batch.unreadable;
    for (int i = 0; i < batch.entries.size(); ++i) {
        if (!refused.contains(i))
            continue;
        moved += batch.lines.at(i);
        LOG_AT << "history journal" << journal << "entry" << entry_number + i + 1
               << "refused by the database, moved to" << rejected << ":" << refused.value(i);
    }
    const HistoryStatus kept = write_lines(rejected, moved);
    if (!kept.ok) {
        // Left in the journal; its written neighbours are found again next time.
        return HistoryStatus::failure(
            QStringLiteral("journal %1: refused entries cannot be set aside: %2")
                .arg(journal, kept.detail));
    }
    return {};
}

// The journal's rest after `done` bytes, in a new file that takes the old
// one's place only when whole.
void keep_rest(QFile &file, qint64 done, const QString &journal)
{
    QSaveFile rest(journal);
    bool copied = rest.open(QIODevice::WriteOnly) && file.seek(done);
    while (copied && !file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        copied = !chunk.isEmpty() && rest.write(chunk) == chunk.size();
    }
    file.close();
    if (!copied || !rest.commit()) {
        rest.cancelWriting();
        LOG_AT << "history journal" << journal << "kept whole, its rest cannot be rewritten:"
               << rest.errorString() << "- written entries are found again at the next replay";
    }
}

} // namespace

HistoryJournal::HistoryJournal(const QString &folder)
    : file_path(QDir(folder).absoluteFilePath(file_name))
{
}

QString HistoryJournal::rejected_path() const
{
    return QFileInfo(file_path).dir().absoluteFilePath(rejected_file_name);
}

HistoryStatus HistoryJournal::append_lines(const QString &path, const QByteArray &lines,
                                           int lock_wait_msec, bool *busy) const
{
    if (busy != nullptr)
        *busy = false;
    const QString folder = QFileInfo(file_path).absolutePath();
    if (!QDir().mkpath(folder))
        return HistoryStatus::failure(
            QStringLiteral("cannot create the journal folder %1").arg(folder));
    QLockFile lock(lock_path(file_path));
    if (!take_lock(lock, lock_wait_msec)) {
        if (busy != nullptr)
            *busy = lock.error() == QLockFile::LockFailedError;
        return HistoryStatus::failure(lock_failure(file_path, lock, lock_wait_msec));
    }
    return write_lines(path, lines);
}

HistoryStatus HistoryJournal::append(const QList<QJsonObject> &entries, int lock_wait_msec,
                                     bool *busy) const
{
    QByteArray lines;
    for (const QJsonObject &entry : entries)
        lines += line_of(entry);
    return append_lines(file_path, lines, lock_wait_msec, busy);
}

HistoryStatus HistoryJournal::reject(const QJsonObject &entry, int lock_wait_msec,
                                     bool *busy) const
{
    return append_lines(rejected_path(), line_of(entry), lock_wait_msec, busy);
}

bool HistoryJournal::has_entries() const
{
    return QFileInfo(file_path).size() > 0;
}

int HistoryJournal::entry_count() const
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    while (!file.atEnd())
        if (!file.readLine().trimmed().isEmpty())
            ++count;
    return count;
}

HistoryJournal::Replayed HistoryJournal::replay(const Apply &apply,
                                                const std::function<bool()> &stop) const
{
    Replayed result;
    if (!has_entries())
        return result;
    QLockFile lock(lock_path(file_path));
    if (!take_lock(lock, 0)) {
        result.busy = lock.error() == QLockFile::LockFailedError;
        result.status = HistoryStatus::failure(lock_failure(file_path, lock, 0));
        return result;
    }

    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = HistoryStatus::failure(
            QStringLiteral("cannot open the journal %1: %2").arg(file_path, file.errorString()));
        return result;
    }
    qint64 done = 0; // the bytes whose entries are written, rejected or dropped
    int line_number = 0;
    int entry_number = 0;
    bool complete = false;
    for (;;) {
        const ReplayBatch batch = read_batch(file, &line_number, file_path, rejected_path());
        if (batch.entries.isEmpty()) {
            if (!batch.unreadable.isEmpty()) {
                const HistoryStatus kept = write_lines(rejected_path(), batch.unreadable);
                if (!kept.ok) {
                    result.status = HistoryStatus::failure(
                        QStringLiteral("journal %1: lines that are no entry cannot be set aside: %2")
                            .arg(file_path, kept.detail));
                    break;
                }
                result.rejected += batch.unreadable_count;
            }
            complete = file.atEnd();
            done = file.pos();
            break;
        }
        if (stop && stop()) {
            result.stopped = true;
            break;
        }
        QHash<int, QString> refused;
        const HistoryStatus applied = apply(batch.entries, &refused);
        if (!applied.ok) {
            result.status = applied;
            break;
        }
        const HistoryStatus set =
            set_aside(batch, refused, entry_number, file_path, rejected_path());
        if (!set.ok) {
            result.status = set;
            break;
        }
        entry_number += batch.entries.size();
        result.written += batch.entries.size() - refused.size();
        result.rejected += refused.size() + batch.unreadable_count;
        done = file.pos();
    }

    if (complete) {
        file.close();
        if (!QFile::resize(file_path, 0))
            result.status = HistoryStatus::failure(
                QStringLiteral("the journal %1 was written to the database but cannot be emptied")
                    .arg(file_path));
        return result;
    }
    // Stopped for the end of the process: no time for a rewrite. The journal
    // stays whole; its written entries are found again at the next replay.
    if (done == 0 || result.stopped)
        return result;
    keep_rest(file, done, file_path);
    return result;
}
