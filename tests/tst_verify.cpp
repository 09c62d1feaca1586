// A burn with verification, through the command line: box-sim cases that
// apply the package and come back, keep their old versions, never come back,
// or come back under another port name.
#include "boxsim.h"
#include "clirun.h"
#include "process/casereturn.h"
#include "process/returnowner.h"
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
    void current_before_and_never_left_proves_nothing();
    void twin_with_the_serial_number_data();
    void twin_with_the_serial_number();
    void twins_burned_together_data();
    void twins_burned_together();
    void new_attachments_only_data();
    void new_attachments_only();
    void return_owner_rule_data();
    void return_owner_rule();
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
        << QStringLiteral("升级后版本未更新") << QStringLiteral("RX 为 v1.0.0.2，应为 v1.0.0.4") << true;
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

void TestVerify::current_before_and_never_left_proves_nothing()
{
    // Carries the bundle's versions already, takes the package and never
    // hangs up: it answers as it did before the burn.
    QVERIFY2(start_case({"--rx-ver", "1.0.0.4"}), qPrintable(sim->output()));
    cli->start(run_args(QStringLiteral("10"), {}));
    QVERIFY(cli->wait(120000));
    QCOMPARE(cli->exit_code(), 0);
    const QList<QJsonObject> results = cli->events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    QCOMPARE(result.value("code").toInt(), 0);
    QCOMPARE(result.value("reason").toString(), QStringLiteral("current_before"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("烧录成功，烧录前已是新版本，未验证"));
    QVERIFY2(result.value("detail").toString().contains(link), qPrintable(result.value("detail").toString()));
    QCOMPARE(sim->count_events(QStringLiteral("0 verdict ok")), 1);
    const QList<QJsonObject> rows = history_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value("result").toInt(), 0);
    QCOMPARE(rows.first().value("message").toString(), result.value("message").toString());
    QCOMPARE(sim->violations(), 0);
}

void TestVerify::twin_with_the_serial_number_data()
{
    QTest::addColumn<QStringList>("burned_args");
    QTest::addColumn<QString>("twin_versions");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail_has");

    // The twin, attached all along, already carries the bundle's versions:
    // its answer would prove a burn that it never had.
    QTest::newRow("the burned case never comes back")
        << QStringList{"--apply-ms", "200"} << QStringLiteral("1.0.0.4") << -13 << serial;
    // The twin keeps its old versions; the burned case comes back on another link.
    QTest::newRow("back on another link beside a twin with old versions")
        << QStringList{"--apply-ms", "200", "--reboot-ms", "1500", "--reboot-link", "@other",
                       "--versions-after", bundle_versions}
        << QStringLiteral("1.0.0.2") << 0 << QStringLiteral("RX v1.0.0.4");
}

void TestVerify::twin_with_the_serial_number()
{
    QFETCH(QStringList, burned_args);
    QFETCH(QString, twin_versions);
    QFETCH(int, code);
    QFETCH(QString, detail_has);

    const QString twin = work->file_path(QStringLiteral("twin"));
    QVERIFY2(start_case(burned_args + QStringList{"--device", "--serial", serial, "--link", twin,
                                                  "--rx-ver", twin_versions}),
             qPrintable(sim->output()));
    cli->start(run_args(QStringLiteral("6"), {link, other, twin}));
    QVERIFY(cli->wait(120000));
    const QList<QJsonObject> results = cli->events(QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    const QString detail = result.value("detail").toString();
    QVERIFY2(result.value("code").toInt() == code, qPrintable(detail));
    QVERIFY2(detail.contains(detail_has), qPrintable(detail));
    QCOMPARE(cli->exit_code(), code == 0 ? 0 : 1);
    // Attached all along, the twin was never asked: not while the burn ran,
    // not while the case was awaited. What proved the burn came from case 0.
    QCOMPARE(sim->count_events(QStringLiteral("1 port-open")), 0);
    QCOMPARE(sim->count_events(QStringLiteral("1 rx cmd=b1")), 0);
    QCOMPARE(sim->count_events(QStringLiteral("1 rx cmd=a1")), 0);
    const QList<QJsonObject> rows = history_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value("result").toInt(), code);
    QCOMPARE(sim->violations(), 0);
}

void TestVerify::twins_burned_together_data()
{
    // Two cases with one serial number, both burned in one run: what each
    // does after its burn, and how each burn ends (code, reason).
    QTest::addColumn<QStringList>("case0_args");
    QTest::addColumn<QStringList>("case1_args");
    QTest::addColumn<int>("code0");
    QTest::addColumn<QString>("reason0");
    QTest::addColumn<int>("code1");
    QTest::addColumn<QString>("reason1");

    // Case 0 comes back on its own link; case 1 never does. The answer on
    // case 0's link is case 0's, never case 1's.
    QTest::newRow("one never comes back")
        << QStringList{"--apply-ms", "200", "--reboot-ms", "1500", "--versions-after", bundle_versions}
        << QStringList{"--apply-ms", "200"} << 0 << "verified" << -13 << "not_back";
    // Case 1 comes back under another link, where either burn could own it:
    // neither is verified.
    QTest::newRow("one comes back on another link")
        << QStringList{"--apply-ms", "200"}
        << QStringList{"--apply-ms", "200", "--reboot-ms", "6000", "--reboot-link", "@other",
                       "--versions-after", bundle_versions}
        << -13 << "return_unclear" << -13 << "return_unclear";
}

void TestVerify::twins_burned_together()
{
    QFETCH(QStringList, case0_args);
    QFETCH(QStringList, case1_args);
    QFETCH(int, code0);
    QFETCH(QString, reason0);
    QFETCH(int, code1);
    QFETCH(QString, reason1);

    const QString twin = work->file_path(QStringLiteral("twin"));
    QStringList args = QStringList{"--device", "--serial", serial, "--link", link} + case0_args
        + QStringList{"--device", "--serial", serial, "--link", twin};
    for (const QString &arg : case1_args)
        args << (arg == QLatin1String("@other") ? other : arg);
    QVERIFY2(sim->start(args), qPrintable(sim->output()));
    QStringList run = run_args(QStringLiteral("12"), {link, twin, other});
    // Every case the run finds: both twins.
    const int port_at = run.indexOf(QStringLiteral("--port"));
    run.removeAt(port_at + 1);
    run[port_at] = QStringLiteral("--all");
    cli->start(run);
    QVERIFY(cli->wait(120000));
    QCOMPARE(sim->count_events(QStringLiteral("0 apply ")), 1);
    QCOMPARE(sim->count_events(QStringLiteral("1 apply ")), 1);

    const QList<QJsonObject> results = cli->events(QStringLiteral("result"));
    QCOMPARE(results.size(), 2);
    QHash<QString, QJsonObject> by_port;
    for (const QJsonObject &result : results)
        by_port.insert(result.value("port").toString(), result);
    QVERIFY2(by_port.contains(link) && by_port.contains(twin),
             qPrintable(QStringList(by_port.keys()).join(' ')));
    const QJsonObject first = by_port.value(link);
    const QJsonObject second = by_port.value(twin);
    QVERIFY2(first.value("code").toInt() == code0, qPrintable(first.value("detail").toString()));
    QCOMPARE(first.value("reason").toString(), reason0);
    QVERIFY2(second.value("code").toInt() == code1, qPrintable(second.value("detail").toString()));
    QCOMPARE(second.value("reason").toString(), reason1);
    QVERIFY(second.value("message").toString() != QStringLiteral("烧录成功，已验证"));
    QVERIFY(first.value("message").toString() != QStringLiteral("烧录成功，已验证") || code0 == 0);
    for (const QJsonObject &result : {first, second}) {
        // The text names where the case turned up.
        if (result.value("reason").toString() == QLatin1String("return_unclear"))
            QVERIFY2(result.value("detail").toString().contains(other),
                     qPrintable(result.value("detail").toString()));
    }
    // A burn not verified fails the run.
    QCOMPARE(cli->exit_code(), 1);

    const QList<QJsonObject> rows = history_rows();
    QCOMPARE(rows.size(), 2);
    QHash<QString, QJsonObject> row_of;
    for (const QJsonObject &row : rows)
        row_of.insert(row.value("port").toString(), row);
    QCOMPARE(row_of.value(link).value("result").toInt(), code0);
    QCOMPARE(row_of.value(twin).value("result").toInt(), code1);
    QCOMPARE(row_of.value(twin).value("message").toString(), second.value("message").toString());
    QCOMPARE(row_of.value(twin).value("detail").toString(), second.value("detail").toString());
    QCOMPARE(sim->violations(), 0);
}

void TestVerify::new_attachments_only_data()
{
    // Ports and identities as "port=identity" before and at one look; which
    // may be probed, which count as the case coming back.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<bool>("silent_before");
    QTest::addColumn<QStringList>("probed");
    QTest::addColumn<QStringList>("fresh");

    QTest::newRow("nothing changed: only the burned port, not yet back")
        << QStringList{"a=1", "b=2"} << QStringList{"a=1", "b=2"} << false << QStringList{"a"}
        << QStringList();
    QTest::newRow("the burned port went silent, same identity")
        << QStringList{"a=1", "b=2"} << QStringList{"a=1", "b=2"} << true << QStringList{"a"}
        << QStringList{"a"};
    QTest::newRow("the burned port's node changed")
        << QStringList{"a=1", "b=2"} << QStringList{"a=9", "b=2"} << false << QStringList{"a"}
        << QStringList{"a"};
    // Gone: the job still looks at its name, which leads nowhere now.
    QTest::newRow("a new port beside a twin attached all along")
        << QStringList{"a=1", "b=2"} << QStringList{"a=", "b=2", "c=3"} << false
        << QStringList{"a", "c"} << QStringList{"a", "c"};
    QTest::newRow("the twin's node changed")
        << QStringList{"a=1", "b=2"} << QStringList{"a=1", "b=7"} << false
        << QStringList{"a", "b"} << QStringList{"b"};
}

void TestVerify::new_attachments_only()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, now);
    QFETCH(bool, silent_before);
    QFETCH(QStringList, probed);
    QFETCH(QStringList, fresh);

    const auto split = [](const QStringList &pairs, QStringList &ports, PortIdentities &ids) {
        for (const QString &pair : pairs) {
            ports << pair.section(QLatin1Char('='), 0, 0);
            ids.insert(ports.last(), pair.section(QLatin1Char('='), 1));
        }
    };
    QStringList ports_before, ports_now;
    PortIdentities ids_before, ids_now;
    split(before, ports_before, ids_before);
    split(now, ports_now, ids_now);
    CaseReturn comeback(QStringLiteral("a"), ports_before, ids_before);
    if (silent_before) {
        comeback.candidates(ports_before, ids_before);
        comeback.burned_port_silent();
    }
    QCOMPARE(comeback.candidates(ports_now, ids_now), probed);
    QStringList is_fresh;
    for (const QString &port : ports_now)
        if (comeback.is_new_attachment(port))
            is_fresh << port;
    QCOMPARE(is_fresh, fresh);
}

void TestVerify::return_owner_rule_data()
{
    // Burns as "id serial port flags" (L: its port saw the case leave; S:
    // settled, no longer open to another port), sightings as "serial@port".
    QTest::addColumn<QStringList>("burns");
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QString>("sighting");
    QTest::addColumn<int>("claim");
    QTest::addColumn<int>("owner");
    QTest::addColumn<QStringList>("unclear_ports");

    QTest::newRow("own port after leaving") << QStringList{"1 S a L", "2 S b L"} << QStringList{"S@c"}
                                            << "S@a" << int(ReturnOwner::own_port) << 1 << QStringList();
    QTest::newRow("own port, never left") << QStringList{"1 S a -"} << QStringList() << "S@a"
                                          << int(ReturnOwner::burned_here) << 1 << QStringList();
    QTest::newRow("another port, one candidate") << QStringList{"1 S a L", "2 T b L"} << QStringList()
                                                 << "S@c" << int(ReturnOwner::only_candidate) << 1
                                                 << QStringList();
    QTest::newRow("another port, two candidates")
        << QStringList{"1 S a L", "2 S b L"} << QStringList() << "S@c" << int(ReturnOwner::unclear) << -1
        << QStringList{"c"};
    QTest::newRow("a twin arriving first") << QStringList{"1 S a L"} << QStringList{"S@c"} << "S@d"
                                           << int(ReturnOwner::unclear) << -1 << QStringList{"d", "c"};
    QTest::newRow("own port after a twin arrived first")
        << QStringList{"1 S a L"} << QStringList{"S@c"} << "S@a" << int(ReturnOwner::own_port) << 1
        << QStringList();
    // The case on b came back to its own burn: no twin of the one on c.
    QTest::newRow("the other burn's case back on its own port")
        << QStringList{"1 S a L", "2 S b LS"} << QStringList{"S@b"} << "S@c"
        << int(ReturnOwner::only_candidate) << 1 << QStringList();
    // Its case is still on b: it cannot be the one on c.
    QTest::newRow("a candidate whose case never left")
        << QStringList{"1 S a L", "2 S b -"} << QStringList() << "S@c"
        << int(ReturnOwner::only_candidate) << 1 << QStringList();
    QTest::newRow("no burn waits for the serial number")
        << QStringList{"1 S a L"} << QStringList() << "T@a" << int(ReturnOwner::nobody) << -1
        << QStringList();
}

void TestVerify::return_owner_rule()
{
    QFETCH(QStringList, burns);
    QFETCH(QStringList, earlier);
    QFETCH(QString, sighting);
    QFETCH(int, claim);
    QFETCH(int, owner);
    QFETCH(QStringList, unclear_ports);

    QList<AwaitedBurn> awaited;
    for (const QString &text : burns) {
        const QStringList parts = text.split(QLatin1Char(' '));
        AwaitedBurn burn;
        burn.id = parts.at(0).toInt();
        burn.serial = parts.at(1);
        burn.port = parts.at(2);
        burn.left = parts.at(3).contains(QLatin1Char('L'));
        burn.open = !parts.at(3).contains(QLatin1Char('S'));
        awaited << burn;
    }
    const auto seen = [](const QString &text) {
        return CaseSighting{text.section(QLatin1Char('@'), 0, 0), text.section(QLatin1Char('@'), 1)};
    };
    QList<CaseSighting> before;
    for (const QString &text : earlier)
        before << seen(text);
    const ReturnOwner decided = return_owner(seen(sighting), awaited, before);
    QCOMPARE(int(decided.claim), claim);
    QCOMPARE(decided.burn, owner);
    QCOMPARE(decided.ports, unclear_ports);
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
