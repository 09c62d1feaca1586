// A machine without the Qt SQL driver that the history needs, as a minimal
// install leaves it: the real command line, its copy beside a qt.conf whose
// plugin folder is empty, so that Qt finds no SQL driver at all. The burn
// still goes through; the missing driver is named once, with its package.
#include "boxsim.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSqlDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missing_driver_is_named_data();
    void missing_driver_is_named();

private:
    struct Run
    {
        int exit_code = -1;
        QString standard_error;
    };
    Run run_cli(const QStringList &arguments);

    QTemporaryDir dir;
    QString cli; // the copy that sees no SQL driver
};

void TestSqlDriver::initTestCase()
{
    QVERIFY(dir.isValid());
    cli = dir.filePath(QStringLiteral("bin/7K30A_upgrader-cli"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin/plugins"))));
    QVERIFY(QFile::copy(QStringLiteral(UPGRADER_CLI_PATH), cli));
    QVERIFY(QFile::setPermissions(cli, QFile::permissions(QStringLiteral(UPGRADER_CLI_PATH))));
    // Read by Qt from the program's own folder: plugins are looked for only there.
    QVERIFY(test_files::write(dir.filePath(QStringLiteral("bin/qt.conf")),
                              "[Paths]\nPlugins=plugins\n"));
}

TestSqlDriver::Run TestSqlDriver::run_cli(const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
    process.setProcessEnvironment(environment);
    process.start(cli, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.standard_error = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    run.exit_code = process.exitCode();
    run.standard_error = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestSqlDriver::missing_driver_is_named_data()
{
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("words");

    QTest::newRow("SQLite, Chinese")
        << QByteArray("driver=QSQLITE\n") << "zh_CN"
        << "Qt 的 SQLite 驱动未安装：请安装 libqt5sql5-sqlite";
    QTest::newRow("SQLite, English")
        << QByteArray("driver=QSQLITE\n") << "en"
        << "the SQLite driver of Qt is not installed: install libqt5sql5-sqlite";
    QTest::newRow("PostgreSQL, English")
        << QByteArray("driver=QPSQL\nhost=127.0.0.1\ndatabase=burn_history\n") << "en"
        << "the PostgreSQL driver of Qt is not installed: install libqt5sql5-psql";
}

void TestSqlDriver::missing_driver_is_named()
{
    QFETCH(QByteArray, history);
    QFETCH(QString, language);
    QFETCH(QString, words);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString settings = dir.filePath(tag + QStringLiteral("/upgrader.ini"));
    const QString log = dir.filePath(tag + QStringLiteral("/cli.log"));
    QByteArray ini = "[history]\n" + history;
    if (!history.contains("database="))
        ini += "database=" + dir.filePath(tag + QStringLiteral("/burn_history.db")).toUtf8() + "\n";
    QVERIFY(test_files::write(settings, ini));
    const QString file = dir.filePath(QStringLiteral("fw/7K30A_driver.bin"));
    QVERIFY(test_files::write(file, test_bundle::filler(2000, 3)));
    const QStringList common{"--settings", settings, "--log", log, "--lang", language};

    BoxSim sim;
    QVERIFY2(sim.start({"--device"}), qPrintable(sim.output()));
    const Run send = run_cli(QStringList{"send", file, "--port", sim.device_paths().value(0)}
                             + common);
    // The burn itself does not need the history.
    QVERIFY2(send.exit_code == 0, qPrintable(send.standard_error));
    QCOMPARE(sim.received_file(QStringLiteral("7K30A_driver.bin")),
             test_bundle::filler(2000, 3));
    QCOMPARE(send.standard_error.count(words), 1);
    QVERIFY2(QString::fromUtf8(test_files::read(log)).contains(words),
             qPrintable(QString::fromUtf8(test_files::read(log))));
    QVERIFY(!QFile::exists(dir.filePath(tag + QStringLiteral("/burn_history.db"))));

    // Reading the history cannot work without it: said, and a failure.
    const Run listed = run_cli(QStringList{"history"} + common);
    QCOMPARE(listed.exit_code, 1);
    QCOMPARE(listed.standard_error.count(words), 1);
}

QTEST_GUILESS_MAIN(TestSqlDriver)
#include "tst_sqldriver.moc"
