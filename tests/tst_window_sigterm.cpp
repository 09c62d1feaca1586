// The window as a process of its own, offscreen: SIGTERM (a session that
// ends, `kill`, `timeout`) closes it as its "x" does, with exit status 0,
// also while its history's thread is held up inside the database.
#include "historybackend.h"
#include "testfiles.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

class TestWindowSigterm : public QObject
{
    Q_OBJECT

private slots:
    void sigterm_closes_the_window_data();
    void sigterm_closes_the_window();
};

void TestWindowSigterm::sigterm_closes_the_window_data()
{
    QTest::addColumn<bool>("history_locked");
    QTest::newRow("idle") << false;
    // Another process holds the history file's write lock: the store's thread
    // sits in SQLite's busy wait, longer than the exit waits for it.
    QTest::newRow("history held by another process") << true;
}

void TestWindowSigterm::sigterm_closes_the_window()
{
    QFETCH(bool, history_locked);
    HistoryBackend history(QStringLiteral("sqlite"));
    QVERIFY2(history.error().isEmpty(), qPrintable(history.error()));
    if (history_locked)
        QVERIFY2(history.block_writes(), qPrintable(history.error()));
    const QString log = history.file_path(QStringLiteral("debuglog.txt"));
    QProcess window;
    window.setWorkingDirectory(history.folder());
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.start(QStringLiteral(UPGRADER_APP_PATH), {"-platform", "offscreen"});
    QVERIFY2(window.waitForStarted(), qPrintable(window.errorString()));

    // Until it says it listens, SIGTERM would still end it the hard way.
    QTRY_VERIFY2_WITH_TIMEOUT(test_files::read(log).contains("SIGTERM closes the window")
                                  || window.state() == QProcess::NotRunning,
                              test_files::read(log).constData(), 60000);
    QVERIFY2(window.state() == QProcess::Running, window.readAll().constData());

    QCOMPARE(::kill(pid_t(window.processId()), SIGTERM), 0);
    QVERIFY2(window.waitForFinished(60000), test_files::read(log).constData());
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY2(test_files::read(log).contains("close window"), test_files::read(log).constData());
}

QTEST_GUILESS_MAIN(TestWindowSigterm)
#include "tst_window_sigterm.moc"
