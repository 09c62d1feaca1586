/*
 * Serves SQL text by name from files built into the program. The first history_sql() call loads
 * the resources and parses the files into a table that later calls share. split_sql_statements()
 * works apart from that table, cutting a script into statements to run one by one.
 */
#include "historysql.h"

#include "log.h"

#include <QFile>
#include <QHash>
#include <QStringList>

// Outside any namespace, as Q_INIT_RESOURCE must be.
static void init_history_sql()
{
    Q_INIT_RESOURCE(history_sql);
}

void history_sql_resources()
{
    // A static's initializer runs once, even with several threads calling.
    static const bool loaded = [] {
        init_history_sql();
        return true;
    }();
    Q_UNUSED(loaded)
}

namespace {

// Every fragment of the query and schema files, by name.
QHash<QString, QString> read_fragments()
{
    history_sql_resources();
    QHash<QString, QString> fragments;
    const QString marker = QStringLiteral("-- name:");
    for (const char *path : {"common/queries.sql", "sqlite/queries.sql", "postgres/queries.sql",
                             "common/schema.sql", "sqlite/schema.sql", "postgres/schema.sql"}) {
        QFile file(QStringLiteral(":/history/sql/") + QLatin1String(path));
        // A file that cannot be opened is skipped here; its names show up in the log when asked
        // for.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString name;
        QStringList lines;
        const auto keep = [&]() {
            // Text before the first marker has no name and is dropped. A name that occurs again
            // replaces the earlier text.
            if (!name.isEmpty())
                fragments.insert(name, lines.join(QLatin1Char(' ')).trimmed());
            lines.clear();
        };
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (trimmed.startsWith(marker)) {
                keep();
                name = trimmed.mid(marker.size()).trimmed();
            } else if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("--"))) {
                // Lines are later joined with blanks, so a comment after code on the same line
                // would swallow the rest of the statement.
                lines << trimmed;
            }
        }
        keep();
    }
    return fragments;
}

} // namespace

QString history_sql(const QString &name)
{
    static const QHash<QString, QString> fragments = read_fragments();
    const auto found = fragments.constFind(name);
    if (found == fragments.constEnd()) {
        LOG_AT << "history: no SQL fragment named" << name;
        return QString();
    }
    return *found;
}

QString history_sql_at_now(const QString &name, bool postgres)
{
    // Works on a copy; the shared fragment keeps its placeholder.
    return history_sql(name).replace(
        QLatin1String("{now_msec}"),
        history_sql(postgres ? QStringLiteral("postgres_now_msec") : QStringLiteral("sqlite_now_msec")));
}

QStringList split_sql_statements(const QString &text)
{
    QStringList statements;
    QStringList lines;
    bool in_body = false;
    bool in_trigger = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (lines.isEmpty() && (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--"))))
            continue;
        lines << line;
        // An odd number of marks opens or closes a body; two on one line cancel out.
        if (line.count(QLatin1String("$body$")) % 2 == 1)
            in_body = !in_body;
        if (trimmed == QLatin1String("BEGIN") && !in_body)
            in_trigger = true;
        // Inside a trigger a ';' ends just an inner statement, so the split waits for a line
        // "END;". Text after the last end is not returned.
        const bool ends = trimmed.endsWith(QLatin1Char(';')) && !in_body
                          && (!in_trigger || trimmed == QLatin1String("END;"));
        if (!ends)
            continue;
        QString statement = lines.join(QLatin1Char('\n')).trimmed();
        statement.chop(1); // the ';'
        statements << statement;
        lines.clear();
        in_trigger = false;
    }
    return statements;
}
