#ifndef HISTORYROWWRITES_H
#define HISTORYROWWRITES_H

#include "burnrecord.h"

#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <map>

// The writes of burn rows that the store's writer makes, on its own
// connection: a started row, its finish, its liveness, and a journal's
// entries in transactions.
namespace history_rows {

// What a write came to; refused: the database turned these values down, and
// would again, while the connection is fine.
struct Written
{
    bool ok = true;
    bool refused = false;
    QString detail;
};

// The writer's statements, prepared once per connection: SQLite compiles the
// triggers on burns into every statement that writes it, which takes longer
// than writing the row.
class Statements
{
public:
    // The statement of `text`, prepared when first asked for, with `values`
    // bound to its ? marks in order.
    QSqlQuery &bound(const QString &text, const QVariantList &values);
    // A failed statement is prepared anew the next time.
    Written failed(QSqlQuery &query, const QString &where);
    // Before the connection closes.
    void clear();

    QSqlDatabase db;

private:
    std::map<QString, QSqlQuery> prepared;
};

// The "op" of a journal entry.
extern const QString begin_op;
extern const QString finish_op;

// A new row; *id: its key in the database.
Written insert_row(Statements &statements, const BurnRecord &record, qint64 *id);
// Its writer is still there: the row's alive_at, by the database's clock.
Written mark_alive(Statements &statements, qint64 id);
// The finished row over its started one: by id when known, else by its
// start; inserted whole when neither finds it, so nothing is lost.
Written store_finish(Statements &statements, qint64 id, const BurnRecord &record);

// The entries with each burn once, in the place of its first entry: its
// last end when it has one (the whole row), else its start. A burn is then
// written once instead of a row and then its change (the counts' triggers
// run for each), and the rows keep the order of their starts.
QList<QJsonObject> each_burn_once(const QList<QJsonObject> &entries);

// Entries [from, to) in one transaction; *at: the index that failed.
// together: the batch has each burn once, and where the database refuses
// one of its entries, which one is not known (*at stays -1).
Written apply_entries(Statements &statements, const QList<QJsonObject> &entries, int from,
                      int to, int *at, bool together = false);

} // namespace history_rows

#endif // HISTORYROWWRITES_H
