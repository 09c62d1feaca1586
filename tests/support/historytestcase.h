#ifndef HISTORYTESTCASE_H
#define HISTORYTESTCASE_H

#include "history/burnrecord.h"
#include "historybackend.h"
#include "logcapture.h"
#include "pgcluster.h"

#include <QObject>
#include <QtTest>

#include <memory>

// What the history tests share: a throwaway PostgreSQL cluster for the whole
// run, the log watched for a connection used on the wrong thread, and the
// backend column of their data tables. Its slots run as the test class's own.
class HistoryTestCase : public QObject
{
    Q_OBJECT

protected:
    // A data table's backend_name column, one row per backend.
    static void add_backend_rows();

    std::unique_ptr<PgCluster> cluster;
    std::unique_ptr<LogCapture> log;

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
};

// A finished burn of /dev/ttyUSB0 in mode NEW, started at start (ISO 8601)
// and finished a minute later.
BurnRecord history_burn(const QString &serial, const QString &model, const QString &start,
                        int result = 0);

// Writes rows as the store lays them out (an unfinished one keeps a NULL
// result), in one transaction on a connection of its own; false with error
// set on the first refused row.
bool insert_history_rows(const HistorySettings &settings, const QList<BurnRecord> &records,
                         QString &error);

// Opens the data row's backend as `backend`, or skips when PostgreSQL is not installed.
#define OPEN_BACKEND(backend)                                                                      \
    QFETCH(QString, backend_name);                                                                 \
    HistoryBackend backend(backend_name, cluster.get());                                           \
    if (!backend.skip_reason().isEmpty())                                                          \
        QSKIP(qPrintable(backend.skip_reason()));                                                  \
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()))

// Opens the PostgreSQL backend as `backend` for a test of that server alone:
// skips when it is not installed, but fails where CI=true, which must run it.
#define OPEN_POSTGRES(backend)                                                                     \
    HistoryBackend backend(QStringLiteral("postgresql"), cluster.get());                           \
    if (!backend.skip_reason().isEmpty()) {                                                        \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                   \
            QFAIL(qPrintable(backend.skip_reason()));                                              \
        QSKIP(qPrintable(backend.skip_reason()));                                                  \
    }                                                                                              \
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()))

#endif // HISTORYTESTCASE_H
