// The two device queries against the simulated charging case.

#include "process/communication.h"
#include "device/devicerecords.h"
#include "uart/uart.h"

#include "boxsim.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// Starts a simulated charging case, opens a real Uart to it and runs Communication's two queries,
// checking both the bytes returned and the number of requests the simulator logged. The
// simulator's arguments choose how it answers: at once, late, with another code, or not at all.
// Each test builds its own Link through connect_sim, so no state passes between tests. The request
// counts matter as much as the replies, since they show whether a query repeated itself or gave
// up.
class TestQueries : public QObject
{
    Q_OBJECT

private slots:
    void version_answered_first_time();
    void version_answered_on_third_request();
    void version_with_other_code_gives_up_at_once();
    void sn_code_ignores_other_code_until_time_out();
    void silent_device_data();
    void silent_device();

private:
    // Destroyed from the bottom up: comm goes before the uart it points to, and uart before the
    // simulator that holds the other end.
    struct Link
    {
        BoxSim sim;
        std::unique_ptr<Uart> uart;
        std::unique_ptr<Communication> comm;
    };
    // A fresh simulated case and an open link to it.
    std::unique_ptr<Link> connect_sim(const QStringList &args);
};

std::unique_ptr<TestQueries::Link> TestQueries::connect_sim(const QStringList &args)
{
    auto link = std::make_unique<Link>();
    // A simulator that does not start gives a null link, so callers check the link before using
    // it.
    if (!link->sim.start(args))
        return nullptr;
    link->uart = std::make_unique<Uart>(link->sim.device_paths().value(0), 115200, 8,
                                        QStringLiteral("N"), 1);
    link->comm = std::make_unique<Communication>(link->uart.get());
    return link;
}

void TestQueries::version_answered_first_time()
{
    auto link = connect_sim({"--model", "7K30A", "--flash-version", "V1.0.2.1", "--serial",
                             "SN0123456789"});
    QVERIFY(link);
    const QByteArray info = link->comm->run_get_version();
    QCOMPARE(info.size(), DevInfo::size);
    const DevInfo dev = DevInfo::from_bytes(info);
    QCOMPARE(dev.model_text(), QStringLiteral("7K30A"));
    QCOMPARE(dev.flash_version_text(), QStringLiteral("V1.0.2.1"));
    QCOMPARE(dev.serial_number_text(), QStringLiteral("SN0123456789"));
    QCOMPARE(link->sim.events_matching("rx cmd=b1").size(), 1);
    QCOMPARE(link->sim.violations(), 0);
}

void TestQueries::version_answered_on_third_request()
{
    auto link = connect_sim({"--answer-after", "3"});
    QVERIFY(link);
    QVERIFY(!link->comm->run_get_version().isEmpty());
    // Two requests go unanswered and the third is served.
    QCOMPARE(link->sim.events_matching("rx cmd=b1").size(), 3);

    // The simulator counts per command: this query needs three requests of its own.
    const QByteArray block = link->comm->run_get_sn_code();
    QCOMPARE(block.size(), VerInfo::size);
    QCOMPARE(link->sim.events_matching("rx cmd=a5").size(), 3);
}

void TestQueries::version_with_other_code_gives_up_at_once()
{
    auto link = connect_sim({"--reply-wrong-code"});
    QVERIFY(link);
    QVERIFY(link->comm->run_get_version().isNull());
    QCOMPARE(link->sim.events_matching("rx cmd=b1").size(), 1);
}

void TestQueries::sn_code_ignores_other_code_until_time_out()
{
    auto link = connect_sim({"--reply-wrong-code"});
    QVERIFY(link);
    QVERIFY(link->comm->run_get_sn_code().isNull());
    // One request every 200 ms for the whole second.
    const int requests = link->sim.events_matching("rx cmd=a5").size();
    // 1000 ms at 200 ms apiece makes five requests; one more or less is allowed for timing.
    QVERIFY2(requests >= 4 && requests <= 6, qPrintable(QString::number(requests)));
}

void TestQueries::silent_device_data()
{
    QTest::addColumn<bool>("version_query");
    QTest::newRow("device information") << true;
    QTest::newRow("unit versions") << false;
}

void TestQueries::silent_device()
{
    QFETCH(bool, version_query);
    auto link = connect_sim({"--silent"});
    QVERIFY(link);
    QElapsedTimer clock;
    clock.start();
    const QByteArray reply =
        version_query ? link->comm->run_get_version() : link->comm->run_get_sn_code();
    QVERIFY(reply.isNull());
    // The query waits out its whole time-out before it gives up.
    QVERIFY(clock.elapsed() >= 1000);
}

QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
