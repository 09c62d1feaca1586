/*
 * Gives the history tests a shared cluster and log watch, and builds and stores burn records for
 * them. QtTest calls the slots by name: initTestCase() before the first test, cleanup() after each
 * test or data row, cleanupTestCase() at the end. The OPEN_ macros pass cluster on as a plain
 * pointer, so it has to outlive each backend opened with them.
 */
#include "historytestcase.h"

#include "history/historydatabase.h"

#include <QSqlQuery>

void HistoryTestCase::add_backend_rows()
{
    QTest::addColumn<QString>("backend_name");
    for (const QString &name : HistoryBackend::names())
        QTest::newRow(qPrintable(name)) << name;
}

void HistoryTestCase::initTestCase()
{
    cluster = std::make_unique<PgCluster>();
    log = std::make_unique<LogCapture>();
}

void HistoryTestCase::cleanup()
{
    // Every connection was closed after its last query, on its own thread.
    const int misuse = log->index_of(QStringLiteral("QSqlDatabasePrivate"));
    QVERIFY2(misuse < 0, qPrintable(log->messages().value(misuse)));
    log->clear();
}

void HistoryTestCase::cleanupTestCase()
{
    log.reset();
    cluster.reset();
}

BurnRecord history_burn(const QString &serial, const QString &model, const QString &start,
                        int result)
{
    BurnRecord record;
    record.started_at = QDateTime::fromString(start, Qt::ISODateWithMs);
    // A start at 10:00:00.000 gives an end at 10:01:00.000; text that does not parse leaves both
    // times invalid.
    record.finished_at = record.started_at.addSecs(60);
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.model = model;
    record.serial = serial;
    record.mode = QStringLiteral("NEW");
    record.finished = true;
    record.result = result;
    return record;
}

bool insert_history_rows(const HistorySettings &settings, const QList<BurnRecord> &records,
                         QString &error)
{
    const QString name = QStringLiteral("fixture");
    const HistoryStatus opened = open_history_database(settings, name);
    if (!opened.ok) {
        error = opened.detail;
        return false;
    }
    bool ok = true;
    {
        // db and query end with this block, so neither still refers to the connection when
        // close_history_database() is called.
        QSqlDatabase db = QSqlDatabase::database(name);
        db.transaction();
        QStringList marks;
        // One placeholder per column, three columns giving ?,?,?; burn_values() has to keep the
        // order of burn_columns(), as the marks carry no names.
        for (int i = 0; i < burn_columns().size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO burns (%1) VALUES (%2)")
                          .arg(burn_columns().join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        for (const BurnRecord &record : records) {
            bind_history_values(query, burn_values(record));
            if (!query.exec()) {
                error = history_query_error(query);
                ok = false;
                break;
            }
        }
        db.commit();
    }
    close_history_database(name);
    return ok;
}
