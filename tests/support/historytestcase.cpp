#include "historytestcase.h"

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
    record.finished_at = record.started_at.addSecs(60);
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.model = model;
    record.serial = serial;
    record.mode = QStringLiteral("NEW");
    record.finished = true;
    record.result = result;
    return record;
}
