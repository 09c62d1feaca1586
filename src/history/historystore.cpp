#include "historystore.h"

#include "historydatabase.h"
#include "log.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>

namespace {

HistorySettings resolved(HistorySettings settings)
{
    // Fixed at construction: every connection, the window's too, uses the same file.
    if (!settings.is_postgres() && !settings.database.isEmpty())
        settings.database = QFileInfo(settings.database).absoluteFilePath();
    return settings;
}

QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

HistoryStatus insert_row(QSqlDatabase &db, const BurnRecord &record, qint64 *id)
{
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    QSqlQuery query(db);
    // QPSQL has no lastInsertId() for tables without OIDs.
    query.prepare(QStringLiteral("INSERT INTO burns (%1) VALUES (%2)%3")
                      .arg(burn_columns().join(QStringLiteral(", ")),
                           placeholders(burn_columns().size()),
                           postgres ? QStringLiteral(" RETURNING id") : QString()));
    bind_history_values(query, burn_values(record));
    if (!query.exec())
        return history_query_failure(query, QStringLiteral("insert of the row started at %1 on %2")
                                                .arg(history_time_text(record.started_at),
                                                     record.port));
    const QVariant key = postgres ? (query.next() ? query.value(0) : QVariant())
                                  : query.lastInsertId();
    if (!key.isValid())
        return history_query_failure(query, QStringLiteral("no id for the row started at %1 on %2")
                                                .arg(history_time_text(record.started_at),
                                                     record.port));
    *id = key.toLongLong();
    return {};
}

HistoryStatus update_row(QSqlDatabase &db, qint64 id, const BurnRecord &record, bool *updated)
{
    QStringList assignments;
    for (const QString &column : burn_columns())
        assignments << column + QStringLiteral(" = ?");
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE burns SET %1 WHERE id = ?")
                      .arg(assignments.join(QStringLiteral(", "))));
    bind_history_values(query, burn_values(record));
    query.addBindValue(id);
    if (!query.exec())
        return history_query_failure(query, QStringLiteral("update of row %1").arg(id));
    *updated = query.numRowsAffected() > 0;
    return {};
}

// A row is one burn: one station, one port, one start to the millisecond.
// That is how rows from the journal find theirs, whoever wrote them.
HistoryStatus find_row(QSqlDatabase &db, const BurnRecord &record, qint64 *id)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT id FROM burns WHERE started_at = ? AND station = ? AND port = ? ORDER BY id"));
    bind_history_values(query,
                        {history_time_text(record.started_at), record.station, record.port});
    if (!query.exec())
        return history_query_failure(query, QStringLiteral("look-up of the row started at %1 on %2")
                                                .arg(history_time_text(record.started_at),
                                                     record.port));
    *id = query.next() ? query.value(0).toLongLong() : 0;
    return {};
}

// The started row, unless it is there already (a journal replayed before).
HistoryStatus store_begin(QSqlDatabase &db, const BurnRecord &record)
{
    qint64 id = 0;
    HistoryStatus status = find_row(db, record, &id);
    if (status.ok && id == 0)
        status = insert_row(db, record, &id);
    return status;
}

// The finished row over its started one: by id when known, else by its
// start; inserted whole when neither finds it, so nothing is lost.
HistoryStatus store_finish(QSqlDatabase &db, qint64 id, const BurnRecord &record)
{
    bool updated = false;
    HistoryStatus status;
    if (id > 0)
        status = update_row(db, id, record, &updated);
    if (status.ok && !updated) {
        qint64 found = 0;
        status = find_row(db, record, &found);
        if (status.ok && found > 0)
            status = update_row(db, found, record, &updated);
        if (status.ok && !updated)
            status = insert_row(db, record, &found);
    }
    return status;
}

} // namespace

HistoryStore::HistoryStore(const HistorySettings &settings, const QString &journal_folder,
                           QObject *parent)
    : QObject(parent),
      config(resolved(settings)),
      journal(journal_folder),
      connection_name(QStringLiteral("burn_history_writer_%1").arg(quintptr(this), 0, 16)),
      writer(new QThreadPool(this))
{
    // One thread for the life of the store: the connection belongs to it.
    writer->setMaxThreadCount(1);
    writer->setExpiryTimeout(-1);
}

HistoryStore::~HistoryStore()
{
    on_writer([this]() {
        if (state == State::open)
            close_history_database(connection_name);
    });
    writer->waitForDone();
}

template <typename Fn>
void HistoryStore::on_writer(Fn &&fn)
{
    QSemaphore done;
    writer->start([&fn, &done]() {
        fn();
        done.release();
    });
    done.acquire();
}

template <typename Fn>
HistoryStatus HistoryStore::with_connection(Fn &&fn) const
{
    // The handle is gone before report() may remove the connection.
    QSqlDatabase db = QSqlDatabase::database(connection_name, false);
    return fn(db);
}

template <typename Fn>
bool HistoryStore::write(Fn &&fn)
{
    if (state == State::closed)
        connect_database();
    if (state != State::open)
        return false;
    HistoryStatus status = with_connection(fn);
    // A server connection goes stale when the server restarts; a file's does not.
    if (!status.ok && config.is_postgres()) {
        LOG_AT << "history: reconnecting after:" << status.detail;
        if (!connect_database())
            return false;
        status = with_connection(fn);
    }
    if (!status.ok)
        report(status.detail);
    return status.ok;
}

bool HistoryStore::open()
{
    bool ok = false;
    on_writer([this, &ok]() { ok = connect_database(); });
    return ok;
}

qint64 HistoryStore::begin(const BurnRecord &record)
{
    BurnRecord row = record;
    row.finished = false;
    if (row.station.isEmpty())
        row.station = config.station;
    if (!row.started_at.isValid())
        row.started_at = QDateTime::currentDateTimeUtc();

    qint64 key = -1;
    on_writer([this, &row, &key]() {
        if (write([&row, &key](QSqlDatabase &db) { return insert_row(db, row, &key); })) {
            running.insert(key, row);
            return;
        }
        key = next_journal_key--;
        running.insert(key, row);
        keep_in_journal(QStringLiteral("begin"), row);
    });
    return key;
}

void HistoryStore::finish(qint64 key, const BurnRecord &record)
{
    BurnRecord row = record;
    row.finished = true;
    if (!row.finished_at.isValid())
        row.finished_at = QDateTime::currentDateTimeUtc();

    on_writer([this, key, &row]() {
        const auto begun = running.constFind(key);
        if (begun != running.constEnd()) {
            row.started_at = begun->started_at;
            row.station = begun->station;
            row.port = begun->port;
            running.erase(begun);
        } else if (row.station.isEmpty()) {
            row.station = config.station;
        }
        if (write([key, &row](QSqlDatabase &db) { return store_finish(db, key, row); }))
            return;
        keep_in_journal(QStringLiteral("finish"), row);
    });
}

bool HistoryStore::connect_database()
{
    if (state == State::open)
        close_history_database(connection_name);
    state = State::closed;
    HistoryStatus status = open_history_database(config, connection_name);
    if (!status.ok) {
        report(status.detail);
        return false;
    }
    state = State::open;
    status = journal.replay([this](const QList<QJsonObject> &entries) {
        return with_connection([this, &entries](QSqlDatabase &db) { return replay(db, entries); });
    });
    if (!status.ok) {
        report(status.detail);
        return false;
    }
    return true;
}

void HistoryStore::report(const QString &detail)
{
    LOG_AT << "history database unavailable:" << detail;
    if (state == State::open)
        close_history_database(connection_name);
    state = State::failed;
    const QString text = QStringLiteral("%1; rows are kept in %2").arg(detail, journal.path());
    {
        QMutexLocker locker(&reason_lock);
        if (!reason.isEmpty())
            return;
        reason = text;
    }
    emit unavailable(text);
}

QString HistoryStore::unavailable_reason() const
{
    QMutexLocker locker(&reason_lock);
    return reason;
}

void HistoryStore::keep_in_journal(const QString &op, const BurnRecord &record)
{
    const QJsonObject entry{{QStringLiteral("op"), op},
                            {QStringLiteral("row"), burn_record_to_json(record)}};
    const HistoryStatus status = journal.append(entry);
    if (!status.ok)
        LOG_AT << "history row lost:" << status.detail << "row:"
               << QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

HistoryStatus HistoryStore::replay(QSqlDatabase &db, const QList<QJsonObject> &entries) const
{
    const HistoryStatus locked = begin_history_write(db);
    if (!locked.ok)
        return HistoryStatus::failure(QStringLiteral("%1: writing the journal %2: %3")
                                          .arg(config.describe(), journal.path(), locked.detail));
    for (int i = 0; i < entries.size(); ++i) {
        const QString op = entries.at(i).value(QStringLiteral("op")).toString();
        const BurnRecord row =
            burn_record_from_json(entries.at(i).value(QStringLiteral("row")).toObject());
        HistoryStatus status;
        if (op == QLatin1String("begin"))
            status = store_begin(db, row);
        else if (op == QLatin1String("finish"))
            status = store_finish(db, 0, row);
        else
            LOG_AT << "history journal" << journal.path() << "entry" << i + 1
                   << "skipped, unknown op:" << op;
        if (!status.ok) {
            db.rollback();
            return HistoryStatus::failure(QStringLiteral("journal %1 entry %2 of %3: %4")
                                              .arg(journal.path())
                                              .arg(i + 1)
                                              .arg(entries.size())
                                              .arg(status.detail));
        }
    }
    if (!db.commit()) {
        const QString error = db.lastError().text();
        db.rollback();
        return HistoryStatus::failure(QStringLiteral("%1: cannot commit the journal %2: %3")
                                          .arg(config.describe(), journal.path(), error));
    }
    LOG_AT << "history: wrote" << entries.size() << "journal entries from" << journal.path()
           << "to" << config.describe();
    return {};
}
