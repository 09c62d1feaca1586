// The whole schema of each database in one file, sql/<db>/current.sql: a new
// database and one migrated from an old version have, object for object, the
// schema of a database made from that file alone. When a step changes the
// schema, this test fails until current.sql says the same.

#include "history/historydatabase.h"
#include "history/historysql.h"
#include "historytestcase.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QStringList current_schema_statements(bool postgres)
{
    history_sql_resources();
    QFile file(QStringLiteral(":/history/sql/%1/current.sql")
                   .arg(postgres ? QStringLiteral("postgres") : QStringLiteral("sqlite")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return split_sql_statements(QString::fromUtf8(file.readAll()));
}

// The statements of one step's files for a database, as the step left them.
QStringList step_statements(int number, bool postgres)
{
    history_sql_resources();
    QStringList statements;
    for (const QString &folder : {postgres ? QStringLiteral("postgres") : QStringLiteral("sqlite"),
                                  QStringLiteral("common")}) {
        const QDir dir(QStringLiteral(":/history/sql/") + folder);
        for (const QString &name : dir.entryList({QStringLiteral("%1_*.sql").arg(number, 2, 10, QLatin1Char('0'))})) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                statements << split_sql_statements(QString::fromUtf8(file.readAll()));
        }
    }
    return statements;
}

QString squeezed(QString sql)
{
    return sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// The schema as the database itself describes it, one line per object or
// column, in the database's own canonical words where it has them (so that
// the layout of a statement does not matter, only what it made).
QStringList described_schema(HistoryBackend &backend)
{
    QStringList lines;
    const auto add = [&](const QString &statement) {
        for (const QVariantMap &row : backend.select(statement))
            lines << squeezed(row.value(QStringLiteral("line")).toString());
    };
    if (backend.is_postgres()) {
        add(QStringLiteral(
            "SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type"
            " || ' nullable=' || is_nullable || ' default=' || COALESCE(column_default, '') AS line"
            " FROM information_schema.columns WHERE table_schema = current_schema()"));
        add(QStringLiteral("SELECT 'index ' || indexdef AS line FROM pg_indexes"
                           " WHERE schemaname = current_schema()"));
        add(QStringLiteral("SELECT 'constraint ' || conrelid::regclass || ' ' || conname || ' '"
                           " || pg_get_constraintdef(oid) AS line FROM pg_constraint"
                           " WHERE connamespace = current_schema()::regnamespace"));
        add(QStringLiteral("SELECT 'trigger ' || pg_get_triggerdef(oid) AS line FROM pg_trigger"
                           " WHERE NOT tgisinternal"));
        add(QStringLiteral("SELECT 'function ' || pg_get_functiondef(p.oid) AS line FROM pg_proc p"
                           " WHERE pronamespace = current_schema()::regnamespace AND NOT EXISTS"
                           " (SELECT 1 FROM pg_depend d WHERE d.objid = p.oid AND d.deptype = 'e')"));
        add(QStringLiteral("SELECT 'view ' || viewname || ' ' || definition AS line FROM pg_views"
                           " WHERE schemaname = current_schema()"));
        add(QStringLiteral("SELECT 'extension ' || extname AS line FROM pg_extension"));
    } else {
        const QList<QVariantMap> objects = backend.select(QStringLiteral(
            "SELECT type, name, sql FROM sqlite_master"
            " WHERE name <> 'sqlite_sequence' AND name NOT LIKE 'sqlite_stat%'"));
        for (const QVariantMap &object : objects) {
            const QString type = object.value(QStringLiteral("type")).toString();
            const QString name = object.value(QStringLiteral("name")).toString();
            if (type == QLatin1String("table")) {
                // Columns one by one: a column added by ALTER TABLE lands in
                // the stored text otherwise than one written in CREATE TABLE.
                for (const QVariantMap &column : backend.select(
                         QStringLiteral("SELECT 'column %1.' || name || ' ' || type || ' notnull='"
                                        " || \"notnull\" || ' default=' || COALESCE(dflt_value, '')"
                                        " || ' pk=' || pk || ' hidden=' || hidden AS line"
                                        " FROM pragma_table_xinfo('%1')")
                             .arg(name)))
                    lines << column.value(QStringLiteral("line")).toString();
                lines << QStringLiteral("table %1").arg(name);
            } else if (type == QLatin1String("index")) {
                for (const QVariantMap &column : backend.select(
                         QStringLiteral("SELECT 'index %1 ' || seqno || ' ' || COALESCE(name, '(expr)')"
                                        " || ' desc=' || \"desc\" || ' key=' || \"key\" AS line"
                                        " FROM pragma_index_xinfo('%1')")
                             .arg(name)))
                    lines << column.value(QStringLiteral("line")).toString();
                lines << QStringLiteral("index %1 %2").arg(name, squeezed(object.value(QStringLiteral("sql")).toString()));
            } else {
                lines << QStringLiteral("%1 %2 %3").arg(type, name, squeezed(object.value(QStringLiteral("sql")).toString()));
            }
        }
    }
    lines.sort();
    return lines;
}

// The lines only one side has, marked "-" (steps only) and "+" (current.sql only).
QString difference(const QStringList &steps, const QStringList &current)
{
    QStringList out;
    for (const QString &line : steps)
        if (!current.contains(line))
            out << QStringLiteral("- ") + line;
    for (const QString &line : current)
        if (!steps.contains(line))
            out << QStringLiteral("+ ") + line;
    return out.join(QLatin1Char('\n'));
}

} // namespace

class TestHistorySchema : public HistoryTestCase
{
    Q_OBJECT

private slots:
    void steps_make_the_current_schema_data();
    void steps_make_the_current_schema();
};

void TestHistorySchema::steps_make_the_current_schema_data()
{
    QTest::addColumn<QString>("backend_name");
    QTest::addColumn<int>("made_at");
    for (const QString &name : HistoryBackend::names()) {
        QTest::addRow("%s new", qPrintable(name)) << name << 0;
        QTest::addRow("%s from version 1", qPrintable(name)) << name << 1;
        QTest::addRow("%s from version 4", qPrintable(name)) << name << 4;
    }
}

void TestHistorySchema::steps_make_the_current_schema()
{
    QFETCH(int, made_at);
    OPEN_BACKEND(stepped);
    if (made_at > 0)
        QVERIFY2(stepped.exec(old_history_schema(made_at, stepped.is_postgres())),
                 qPrintable(stepped.error()));
    // The indexes of the steps up to that version, as a database of that age
    // has them (old_history_schema gives its table alone).
    for (int step = 2; step <= made_at; ++step) {
        QStringList indexes;
        for (const QString &statement : step_statements(step, stepped.is_postgres()))
            if (statement.startsWith(QLatin1String("CREATE INDEX")))
                indexes << statement;
        QVERIFY2(stepped.exec(indexes), qPrintable(stepped.error()));
    }
    QString error;
    QVERIFY2(insert_history_rows(stepped.settings(), {}, error), qPrintable(error));

    HistoryBackend whole(backend_name, cluster.get());
    QVERIFY2(whole.error().isEmpty(), qPrintable(whole.error()));
    const QStringList statements = current_schema_statements(whole.is_postgres());
    QVERIFY2(!statements.isEmpty(), "current.sql is missing from the resources");
    QVERIFY2(whole.exec(statements), qPrintable(whole.error()));

    const QStringList from_steps = described_schema(stepped);
    const QStringList from_file = described_schema(whole);
    QVERIFY(from_steps.size() > 20);
    QVERIFY2(from_steps == from_file, qPrintable(QStringLiteral(
        "current.sql differs from what the steps make:\n%1").arg(difference(from_steps, from_file))));
}

QTEST_GUILESS_MAIN(TestHistorySchema)
#include "tst_history_schema.moc"
