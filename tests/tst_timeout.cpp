#include "logcapture.h"
#include "utilities/timeout.h"

#include <QThread>
#include <QtTest>

namespace {

// Spins until the object's own clock shows at least msec: no sleeping, so the
// check right after lands as close to the deadline as the clock allows.
void spin_until_elapsed(const TimeOut &t, int msec)
{
    while (t.get_elapsed_msec() < msec) {
    }
}

} // namespace

class TestTimeOut : public QObject
{
    Q_OBJECT

private slots:
    void fresh_object_has_run_out();
    void long_duration_has_not_run_out();
    void reaching_the_duration_counts_as_run_out_data();
    void reaching_the_duration_counts_as_run_out();
    void negative_duration_runs_out_at_once();
    void zero_is_refused_and_keeps_the_old_deadline_data();
    void zero_is_refused_and_keeps_the_old_deadline();
    void setting_again_restarts();
    void switching_units();
    void elapsed_getters();
};

void TestTimeOut::fresh_object_has_run_out()
{
    TimeOut t;
    QVERIFY(t.is_time_out());
}

void TestTimeOut::long_duration_has_not_run_out()
{
    TimeOut t;
    QVERIFY(t.set_time_out_msec(60 * 1000));
    QVERIFY(!t.is_time_out());
    QVERIFY(t.set_time_out_sec(60));
    QVERIFY(!t.is_time_out());
}

void TestTimeOut::reaching_the_duration_counts_as_run_out_data()
{
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<int>("duration");
    QTest::newRow("3 ms") << false << 3;
    QTest::newRow("1 s") << true << 1;
}

void TestTimeOut::reaching_the_duration_counts_as_run_out()
{
    QFETCH(bool, seconds);
    QFETCH(int, duration);
    // Repeated so that a strict "passed" comparison is caught inside the
    // millisecond in which the duration is exactly reached.
    const int rounds = seconds ? 1 : 50;
    for (int i = 0; i < rounds; ++i) {
        TimeOut t;
        QVERIFY(seconds ? t.set_time_out_sec(duration) : t.set_time_out_msec(duration));
        spin_until_elapsed(t, seconds ? duration * 1000 : duration);
        QVERIFY(t.is_time_out());
    }
}

void TestTimeOut::negative_duration_runs_out_at_once()
{
    TimeOut t;
    QVERIFY(t.set_time_out_msec(-5));
    QVERIFY(t.is_time_out());
    QVERIFY(t.set_time_out_sec(60));
    QVERIFY(t.set_time_out_sec(-1));
    QVERIFY(t.is_time_out());
}

void TestTimeOut::zero_is_refused_and_keeps_the_old_deadline_data()
{
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("msec") << false
                          << "TimeOut::set_time_out_msec(): timeout set is invalid, wrong data is  0";
    QTest::newRow("sec") << true
                         << "TimeOut::set_time_out_sec(): timeout set is invalid, wrong data is  0";
}

void TestTimeOut::zero_is_refused_and_keeps_the_old_deadline()
{
    QFETCH(bool, seconds);
    QFETCH(QString, refusal);
    const auto refuse_zero = [&](TimeOut &t) {
        LogCapture log;
        QVERIFY(!(seconds ? t.set_time_out_sec(0) : t.set_time_out_msec(0)));
        QCOMPARE(log.messages().size(), 1);
        QVERIFY2(log.messages()[0].startsWith(QLatin1String("src/utilities/timeout.cpp ")),
                 qPrintable(log.messages()[0]));
        QVERIFY2(log.messages()[0].endsWith(refusal), qPrintable(log.messages()[0]));
    };

    // A running long deadline stays running; it does not turn into "run out".
    TimeOut running;
    QVERIFY(running.set_time_out_sec(60));
    refuse_zero(running);
    QVERIFY(!running.is_time_out());

    // A deadline that has passed stays passed: the start instant did not move.
    TimeOut passed;
    QVERIFY(passed.set_time_out_msec(50));
    QThread::msleep(150);
    refuse_zero(passed);
    QVERIFY(passed.is_time_out());
    QVERIFY(passed.get_elapsed_msec() >= 150);

    // A fresh object stays unset, which answers "run out".
    TimeOut fresh;
    refuse_zero(fresh);
    QVERIFY(fresh.is_time_out());
}

void TestTimeOut::setting_again_restarts()
{
    TimeOut t;
    QVERIFY(t.set_time_out_msec(50));
    QThread::msleep(300);
    QVERIFY(t.is_time_out());
    const int before = t.get_elapsed_msec();
    QVERIFY(t.set_time_out_msec(60 * 1000));
    QVERIFY(!t.is_time_out());
    QVERIFY(t.get_elapsed_msec() < before);
}

void TestTimeOut::switching_units()
{
    // Seconds, then milliseconds: the milliseconds count.
    TimeOut to_msec;
    QVERIFY(to_msec.set_time_out_sec(60));
    QVERIFY(to_msec.set_time_out_msec(50));
    QThread::msleep(150);
    QVERIFY(to_msec.is_time_out());

    // Milliseconds, then seconds: the earlier milliseconds no longer count.
    TimeOut to_sec;
    QVERIFY(to_sec.set_time_out_msec(50));
    QVERIFY(to_sec.set_time_out_sec(60));
    QThread::msleep(150);
    QVERIFY(!to_sec.is_time_out());

    // Back to milliseconds with a long value: the old 50 ms are not reused.
    QVERIFY(to_sec.set_time_out_msec(60 * 1000));
    QVERIFY(!to_sec.is_time_out());
}

void TestTimeOut::elapsed_getters()
{
    TimeOut t;
    QVERIFY(t.set_time_out_msec(1));
    QThread::msleep(120);
    const int sec = t.get_elapsed_sec();
    const int msec = t.get_elapsed_msec();
    QVERIFY(msec >= 120);
    QVERIFY(sec <= msec / 1000);
    QCOMPARE(t.get_elapsed_min(), 0);
}

QTEST_GUILESS_MAIN(TestTimeOut)
#include "tst_timeout.moc"
