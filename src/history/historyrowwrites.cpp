/*
 * Writes burn rows through statements that are prepared once and reused. A finish tries the row's
 * id, then its start, station and port, and at last an insert; a journal batch runs the same
 * look-up inside one transaction, so replaying it does not add a burn twice. Statements::db must
 * be an open connection before the first call, and clear() must run before that connection closes.
 * Failures travel back as Written, whose refused flag separates bad values from a bad connection.
 */
#include "historyrowwrites.h"

#include "historydatabase.h"
#include "historysql.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QStringList>

namespace history_rows {

namespace {

Written query_failed(QSqlDatabase &db, const QSqlQuery &query, const QString &where)
{
    return {false, history_statement_refused(db.driverName(), query.lastError()),
            history_query_failure(query, where).detail};
}

// No row with this id is not an error: the status is ok and *updated false, which sends
// store_finish() on to its next attempt. On a failed statement *updated keeps the caller's value.
Written update_row(Statements &statements, qint64 id, const BurnRecord &record, bool *updated)
{
    // The id is bound last, after the column values, to match the order of the marks.
    QSqlQuery &query = statements.bound(history_sql(QStringLiteral("burn_update")),
                                        burn_values(record) << id);
    if (!query.exec())
        return statements.failed(query, QStringLiteral("update of row %1").arg(id));
    *updated = query.numRowsAffected() > 0;
    query.finish();
    return {};
}

// The row of a burn: see burn_find in queries.sql.
Written find_row(Statements &statements, const BurnRecord &record, qint64 *id)
{
    // These three values identify a burn when its id is unknown. *id becomes 0 when there is no
    // match, so callers test for 0 to mean "not there".
    QSqlQuery &query =
        statements.bound(history_sql(QStringLiteral("burn_find")),
                         {history_time_text(record.started_at), record.station, record.port});
    if (!query.exec())
        return statements.failed(query, QStringLiteral("look-up of the row started at %1 on %2")
                                             .arg(history_time_text(record.started_at),
                                                  record.port));
    *id = query.next() ? query.value(0).toLongLong() : 0;
    query.finish(); // a statement left reading would hold SQLite's snapshot
    return {};
}

// The started row, unless it is there already (a journal replayed before).
Written store_begin(Statements &statements, const BurnRecord &record)
{
    // A row that is found stays untouched, so replaying a start cannot wipe a result stored since.
    qint64 id = 0;
    Written status = find_row(statements, record, &id);
    if (status.ok && id == 0)
        status = insert_row(statements, record, &id);
    return status;
}

// A burn's start, station and port: what tells one burn from another.
QString burn_of(const QJsonObject &entry)
{
    const BurnRecord row = burn_record_from_json(entry.value(QStringLiteral("row")).toObject());
    // The same three fields as in find_row(), so a batch and the database agree on what one burn
    // is. The line break keeps the fields apart: station "A1" with port "2" differs from "A" with
    // "12".
    return QStringList{history_time_text(row.started_at), row.station, row.port}.join(QLatin1Char('\n'));
}

// One journal entry, written to the database.
Written apply_entry(Statements &statements, const QJsonObject &entry)
{
    const QString op = entry.value(QStringLiteral("op")).toString();
    const BurnRecord row = burn_record_from_json(entry.value(QStringLiteral("row")).toObject());
    // The id 0 makes store_finish() look the row up by its start.
    if (op == finish_op)
        return store_finish(statements, 0, row);
    return store_begin(statements, row); // apply_batch() let nothing else through
}

// The rows, whole, in one statement (PostgreSQL).
Written insert_rows(Statements &statements, const QList<BurnRecord> &records)
{
    QJsonArray rows;
    const QStringList &columns = burn_columns();
    for (const BurnRecord &record : records) {
        // Values and column names pair up by position, so burn_values() and burn_columns() must
        // keep the same order.
        const QVariantList values = burn_values(record);
        QJsonObject row;
        for (int i = 0; i < columns.size() && i < values.size(); ++i)
            row.insert(columns.at(i), values.at(i).isNull() // a null int would say 0
                                          ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue::fromVariant(values.at(i)));
        rows.append(row);
    }
    // All rows travel as one JSON text in a single bound value, so the statement's text stays the
    // same for every batch size and can be reused.
    QSqlQuery &query = statements.bound(
        history_sql(QStringLiteral("postgres_burn_insert_many")),
        {QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))});
    if (!query.exec())
        return statements.failed(query, QStringLiteral("insert of %1 rows from the journal")
                                             .arg(records.size()));
    query.finish();
    return {};
}

// The entries of a batch on PostgreSQL, whose counts' trigger costs the same
// for one row as for hundreds: the rows not there yet go in together, after
// the changes of the rows that are. Each burn is in the batch once.
Written apply_entries_together(Statements &statements, const QList<QJsonObject> &entries,
                               int from, int to)
{
    // Collects started and finished rows alike, to be inserted as they are. Two entries of one new
    // burn would both miss in find_row() and be inserted twice, hence the need for
    // each_burn_once() beforehand.
    QList<BurnRecord> fresh;
    for (int i = from; i < to; ++i) {
        const QJsonObject &entry = entries.at(i);
        const BurnRecord row = burn_record_from_json(entry.value(QStringLiteral("row")).toObject());
        qint64 id = 0;
        Written written = find_row(statements, row, &id);
        // A start whose row exists falls through both branches and changes nothing.
        if (written.ok && id == 0)
            fresh << row;
        else if (written.ok && entry.value(QStringLiteral("op")).toString() == finish_op)
            written = store_finish(statements, id, row);
        if (!written.ok)
            return written;
    }
    return fresh.isEmpty() ? Written() : insert_rows(statements, fresh);
}

} // namespace

// The returned reference stays valid while other statements are added, as std::map does not move
// its elements; failed() and clear() end it. Values replace those of the previous use by position,
// so each call must pass a value for every mark.
QSqlQuery &Statements::bound(const QString &text, const QVariantList &values)
{
    auto found = prepared.find(text);
    if (found == prepared.end()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(text); // a failure shows in exec()
        found = prepared.emplace(text, query).first;
    }
    for (int i = 0; i < values.size(); ++i)
        found->second.bindValue(i, values.at(i));
    return found->second;
}

Written Statements::failed(QSqlQuery &query, const QString &where)
{
    // The error is read before the erase, because query refers to the very element that is erased.
    // Callers must not touch query afterwards.
    const Written written = query_failed(db, query, where);
    prepared.erase(query.lastQuery());
    return written;
}

void Statements::clear()
{
    // The statements go first, since each of them holds on to the connection; then the handle
    // itself is let go.
    prepared.clear();
    db = QSqlDatabase();
}

const QString begin_op = QStringLiteral("begin");
const QString finish_op = QStringLiteral("finish");

Written insert_row(Statements &statements, const BurnRecord &record, qint64 *id)
{
    QSqlDatabase &db = statements.db;
    const bool postgres = db.driverName() == QLatin1String("QPSQL");
    QSqlQuery &query = statements.bound(
        history_sql(postgres ? QStringLiteral("postgres_burn_insert") : QStringLiteral("burn_insert")),
        burn_values(record));
    if (!query.exec())
        return statements.failed(query, QStringLiteral("insert of the row started at %1 on %2")
                                             .arg(history_time_text(record.started_at),
                                                  record.port));
    // PostgreSQL hands the new id back as a result row, SQLite through the driver. Either way it
    // must be read before finish() discards the result.
    const QVariant key = postgres ? (query.next() ? query.value(0) : QVariant())
                                  : query.lastInsertId();
    query.finish();
    if (!key.isValid())
        return statements.failed(query, QStringLiteral("no id for the row started at %1 on %2")
                                             .arg(history_time_text(record.started_at),
                                                  record.port));
    *id = key.toLongLong();
    return {};
}

Written mark_alive(Statements &statements, qint64 id)
{
    // The number of rows changed is not checked, so an id without a row still reports ok.
    const bool postgres = statements.db.driverName() == QLatin1String("QPSQL");
    QSqlQuery &query = statements.bound(
        history_sql(postgres ? QStringLiteral("postgres_burn_alive") : QStringLiteral("sqlite_burn_alive")),
        {id});
    if (!query.exec())
        return statements.failed(query, QStringLiteral("liveness of row %1").arg(id));
    query.finish();
    return {};
}

Written store_finish(Statements &statements, qint64 id, const BurnRecord &record)
{
    bool updated = false;
    Written status;
    if (id > 0)
        status = update_row(statements, id, record, &updated);
    // Reached with no id, or when the id's row is gone. With id 7 deleted, the update changes 0
    // rows, the look-up finds none and the record is inserted; had the look-up found row 9, that
    // one would be updated.
    if (status.ok && !updated) {
        qint64 found = 0;
        status = find_row(statements, record, &found);
        if (status.ok && found > 0)
            status = update_row(statements, found, record, &updated);
        if (status.ok && !updated)
            status = insert_row(statements, record, &found);
    }
    return status;
}

// The entries begin A, begin B, finish A become finish A, begin B. A later finish replaces an
// earlier one, and a start that follows its finish is dropped.
QList<QJsonObject> each_burn_once(const QList<QJsonObject> &entries)
{
    QHash<QString, int> place; // a burn: its place in kept
    QList<QJsonObject> kept;
    for (const QJsonObject &entry : entries) {
        const QString burn = burn_of(entry);
        const bool finish = entry.value(QStringLiteral("op")).toString() == finish_op;
        if (!place.contains(burn)) {
            place.insert(burn, kept.size());
            kept << entry;
        } else if (finish) {
            kept[place.value(burn)] = entry;
        }
    }
    return kept;
}

Written apply_entries(Statements &statements, const QList<QJsonObject> &entries, int from,
                      int to, int *at, bool together)
{
    QSqlDatabase &db = statements.db;
    // A failure to begin or to commit is reported with refused false, as it says nothing against
    // the values.
    const HistoryStatus locked = begin_history_write(db);
    if (!locked.ok)
        return {false, false, locked.detail};
    if (together) {
        const Written written = apply_entries_together(statements, entries, from, to);
        if (!written.ok) {
            db.rollback();
            return written;
        }
    } else {
        for (int i = from; i < to; ++i) {
            const Written written = apply_entry(statements, entries.at(i));
            if (!written.ok) {
                // Undoes the entries before i as well. PostgreSQL would accept no further
                // statement in this transaction anyway, so the loop cannot skip the entry and
                // carry on.
                db.rollback();
                *at = i;
                return written;
            }
        }
    }
    if (!db.commit()) {
        // Taken before the rollback, which can overwrite the connection's last error.
        const QString error = db.lastError().text();
        db.rollback();
        return {false, false, QStringLiteral("cannot commit: %1").arg(error)};
    }
    return {};
}

} // namespace history_rows
