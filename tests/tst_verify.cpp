// A burn with verification, through the command line: box-sim cases that
// apply the package and come back, keep their old versions, never come back,
// or come back under another port name.
#include "boxsim.h"
#include "clirun.h"
#include "ptypair.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QtTest>

#include <csignal>
#include <memory>

namespace {
const QString serial = QStringLiteral("VERIFY-CASE-0");
// The test bundle's versions (TX v1.0.0.2, RX v1.0.0.4, BOX v1.0.0.2): a
// case reporting them is current. box-sim's own start with RX v1.0.0.2 is not.
const QString bundle_versions = QStringLiteral("1.0.0.2,1.0.0.2,1.0.0.4,1.0.0.2");
} // namespace

class TestVerify : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void burn_then_verify_data();
    void burn_then_verify();
    void cancel_during_the_wait_ends_at_once();
    void bad_verify_seconds_refused_data();
    void bad_verify_seconds_refused();

private:
    // Starts one case on its link with these extra options; the link, and
    // the other link where it may come back.
    bool start_case(const QStringList &extra);
    QStringList run_args(const QString &seconds, const QStringList &extra_ports);
    QList<QJsonObject> history_rows();

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<BoxSim> sim;
    std::unique_ptr<CliRun> cli;
    QString link, other;
};

void TestVerify::init()
{
    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->is_valid());
    sim = std::make_unique<BoxSim>();
    cli = std::make_unique<CliRun>(work->path());
    link = work->file_path(QStringLiteral("case0"));
    other = work->file_path(QStringLiteral("case0-again"));
}

void TestVerify::cleanup()
{
    cli.reset();
    sim.reset();
    work.reset();
}

bool TestVerify::start_case(const QStringList &extra)
{
    QStringList args{"--device", "--serial", serial, "--link", link};
    for (const QString &arg : extra)
        args << (arg == QLatin1String("@other") ? other : arg);
    return sim->start(args);
}

QStringList TestVerify::run_args(const QString &seconds, const QStringList &extra_ports)
{
    const QString settings = work->file_path(QStringLiteral("station/upgrader.ini"));
    test_files::write(settings, test_files::extra_ports_ini(extra_ports));
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 20 * 1024);
    return {QStringLiteral("burn"), QStringLiteral("--port"), link, QStringLiteral("--config"),
            config, QStringLiteral("--verify"), seconds, QStringLiteral("--settings"),
            settings, QStringLiteral("--log"), work->file_path(QStringLiteral("cli.log")),
            QStringLiteral("--json")};
}

QList<QJsonObject> TestVerify::history_rows()
{
    CliRun history(work->path());
    const QString settings = work->file_path(QStringLiteral("station/upgrader.ini"));
    if (history.run({QStringLiteral("history"), QStringLiteral("--settings"), settings,
                     QStringLiteral("--log"), work->file_path(QStringLiteral("cli.log")),
                     QStringLiteral("--json")})
        != 0)
        return {};
    return history.events(QStringLiteral("burn"));
}

void TestVerify::burn_then_verify_data()
{
    QTest::addColumn<QStringList>("sim_args");
    QTest::addColumn<bool>("both_links_known");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail_has");
    QTest::addColumn<bool>("versions_after");

    QTest::newRow("applies it and comes back")
        << QStringList{"--apply-ms", "200", "--reboot-ms", "2000", "--versions-after", bundle_versions}
        << false << 0 << QStringLiteral("烧录成功，已验证") << QStringLiteral("RX v1.0.0.4") << true;
    QTest::newRow("comes back with its old versions")
        << QStringList{"--apply-ms", "200", "--reboot-ms", "2000"} << false << -12
        << QStringLiteral("升级后版本未更新") << QStringLiteral("RX v1.0.0.2, want v1.0.0.4") << true;
    QTest::newRow("never comes back") << QStringList{"--apply-ms", "200"} << false << -13
                                      << QStringLiteral("升级后未找到收纳盒") << serial << false;
    QTest::newRow("comes back under another port name")
        << QStringList{"--apply-ms", "200", "--reboot-ms", "2000", "--reboot-link", "@other",
                       "--versions-after", bundle_versions}
        << true << 0 << QStringLiteral("烧录成功，已验证") << QStringLiteral("RX v1.0.0.4") << true;
}

void TestVerify::burn_then_verify()
{
    QFETCH(QStringList, sim_args);
    QFETCH(bool, both_links_known);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, detail_has);
    QFETCH(bool, versions_after);

    QVERIFY2(start_case(sim_args), qPrintable(sim->output()));
    const QStringList known = both_links_known ? QStringList{link, other} : QStringList();
    cli->start(run_args(QStringLiteral("10"), known));
    // While the case restarts its old pty number is taken, so that coming
    // back it has another name, not only another link to the same one.
    std::unique_ptr<PtyPair> held;
    if (both_links_known) {
        QVERIFY(sim->wait_for_event(QStringLiteral("0 apply "), 1, 60000));
        held = std::make_unique<PtyPair>();
        QVERIFY(held->is_valid());
    }
    // Ends after the wait at the latest: the time is bounded.
    QVERIFY(cli->wait(120000));
    const int status = cli->exit_code();
    if (status != (code == 0 ? 0 : 1))
        qWarning().noquote() << cli->standard_output().right(1500) << cli->standard_error();
    QCOMPARE(status, code == 0 ? 0 : 1);

    // Of any port: the tool names the port by the pty the link leads to.
    const QList<QJsonObject> results = cli->events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    QCOMPARE(result.value("code").toInt(), code);
    QCOMPARE(result.value("message").toString(), message);
    const QString detail = result.value("detail").toString();
    QVERIFY2(detail.contains(detail_has), qPrintable(detail));
    if (both_links_known) {
        // The old link is gone; the case answered under the other one.
        QVERIFY(sim->wait_for_event(QStringLiteral("link=") + other));
        QVERIFY(!QFileInfo(link).isSymLink());
    }
    QVERIFY(sim->count_events(QStringLiteral("0 apply ")) == 1);

    const QList<QJsonObject> rows = history_rows();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first();
    QCOMPARE(row.value("result").toInt(), code);
    QCOMPARE(row.value("message").toString(), message);
    const QByteArray after = QByteArray::fromHex(row.value("unit_versions_after").toString().toLatin1());
    QCOMPARE(after.isEmpty(), !versions_after);
    if (versions_after) {
        QCOMPARE(after.size(), 33);
        // The case rebooted after 2 s: the row's time holds the wait.
        QVERIFY2(row.value("seconds").toDouble() >= 2.0, qPrintable(QString::number(row.value("seconds").toDouble())));
    } else {
        QVERIFY2(row.value("seconds").toDouble() >= 10.0, qPrintable(QString::number(row.value("seconds").toDouble())));
    }
    QCOMPARE(sim->violations(), 0);
}

void TestVerify::cancel_during_the_wait_ends_at_once()
{
    // Hangs up to apply the package and never comes back.
    QVERIFY2(start_case({"--apply-ms", "200"}), qPrintable(sim->output()));
    cli->start(run_args(QStringLiteral("600"), {}));
    QVERIFY(sim->wait_for_event(QStringLiteral("0 apply "), 1, 60000));
    QVERIFY(cli->send_signal(SIGINT));
    // Far sooner than the 600 s it would otherwise wait.
    QVERIFY(cli->wait(60000));
    QCOMPARE(cli->exit_code(), 130);
    const QList<QJsonObject> results = cli->events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("code").toInt(), -11);
    QVERIFY(results.first().value("detail").toString().contains(QStringLiteral("等待")));
    QCOMPARE(results.first().value("reason").toString(), QStringLiteral("cancelled"));
    const QList<QJsonObject> rows = history_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value("result").toInt(), -11);
}

void TestVerify::bad_verify_seconds_refused_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::newRow("not a number") << QStringLiteral("soon");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("negative") << QStringLiteral("-5");
    QTest::newRow("too long") << QStringLiteral("99999");
}

void TestVerify::bad_verify_seconds_refused()
{
    QFETCH(QString, seconds);
    QVERIFY2(start_case({}), qPrintable(sim->output()));
    QCOMPARE(cli->run(run_args(seconds, {})), 2);
    QVERIFY2(cli->standard_error().contains(seconds) || QString::fromUtf8(cli->standard_output()).contains(seconds),
             qPrintable(cli->standard_error()));
    // Nothing was sent.
    QCOMPARE(sim->count_events(QStringLiteral("rx cmd=a1")), 0);
}

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
