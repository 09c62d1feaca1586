// The command line when its reader goes away: | head -1 closes the pipe after
// the first line, and the burns must finish as they would have.
#include "boxsim.h"
#include "clirun.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QtTest>

class TestCliPipes : public QObject
{
    Q_OBJECT

private slots:
    void reader_that_goes_away_data();
    void reader_that_goes_away();
};

void TestCliPipes::reader_that_goes_away_data()
{
    QTest::addColumn<int>("cases");
    QTest::addColumn<bool>("json");
    QTest::newRow("JSON, one case") << 1 << true;
    QTest::newRow("JSON, two cases") << 2 << true;
    // The progress lines on standard error go to the reader too.
    QTest::newRow("plain, two cases, both streams") << 2 << false;
}

void TestCliPipes::reader_that_goes_away()
{
    QFETCH(int, cases);
    QFETCH(bool, json);
    TempWorkDir work;
    QVERIFY(work.is_valid());
    BoxSim sim;
    CliRun cli(work.path());
    // Slow acknowledgements: the burns go on for seconds after the reader has gone.
    QVERIFY2(sim.start(QStringList{"--ack-delay-ms", "100"} + BoxSim::cases(cases)),
             qPrintable(sim.output()));
    const QStringList ports = sim.device_paths();
    const QString config = test_bundle::write(work.file_path(QStringLiteral("bundle")), 40 * 1024);
    const QString settings = work.file_path(QStringLiteral("station/upgrader.ini"));
    QVERIFY(test_files::write(settings, test_files::extra_ports_ini(ports)));
    const QStringList station{"--settings", settings, "--log", work.file_path("cli.log")};
    QStringList args = QStringList{"burn", "--all", "--config", config, "--json"} + station;
    if (!json)
        args.removeAll(QStringLiteral("--json"));

    // | head -1
    QProcess head;
    cli.pipe_output_to(&head, !json);
    head.start(QStringLiteral("head"), {QStringLiteral("-1")});
    QVERIFY(head.waitForStarted(10000));
    const int status = cli.run(args);
    QVERIFY2(status == 0,
             qPrintable(QStringLiteral("exit status %1: %2").arg(status).arg(cli.standard_error())));
    QVERIFY(head.waitForFinished(10000));
    const QList<QByteArray> shown = head.readAllStandardOutput().split('\n');
    QCOMPARE(shown.size(), 2);
    if (json)
        QVERIFY2(QJsonDocument::fromJson(shown.first()).isObject(), shown.first().constData());

    // Every case holds a valid package, and every row says so.
    QVERIFY(sim.wait_for_event(QStringLiteral("verdict ok"), cases));
    QCOMPARE(sim.count_events(QStringLiteral("verdict bad")), 0);
    CliRun history(work.path());
    QCOMPARE(history.run(QStringList{"history", "--json"} + station), 0);
    const QList<QJsonObject> rows = history.events(QStringLiteral("burn"), ports);
    QCOMPARE(rows.size(), cases);
    for (const QJsonObject &row : rows)
        QCOMPARE(row.value("result").toInt(-100), 0);
    QCOMPARE(sim.violations(), 0);
}

QTEST_GUILESS_MAIN(TestCliPipes)
#include "tst_cli_pipes.moc"
