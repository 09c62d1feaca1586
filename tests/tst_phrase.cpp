// Details kept as phrases: rendered in whatever language is installed when
// they are read, values put in at once, and stored forms that read back as
// they were written, texts of older releases included.
#include "text/phrase.h"
#include "utilities/translation.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// The packet a burn waited for, as the transfer words it.
Phrase unacknowledged(int packet, int of, const QString &port)
{
    const Phrase which("DeviceUpgrade", "第 %1/%2 包", {packet, of});
    return Phrase("DeviceUpgrade", "%2 上 %3 秒内未收到%1的确认（已重发一次）", {which, port, 3});
}

} // namespace

Q_DECLARE_METATYPE(Phrase)

class TestPhrase : public QObject
{
    Q_OBJECT

private slots:
    void markers_are_filled_once_data();
    void markers_are_filled_once();
    void a_stored_phrase_reads_in_the_readers_language();
    void stored_forms_read_back_data();
    void stored_forms_read_back();
};

void TestPhrase::markers_are_filled_once_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("filled");
    QTest::newRow("in order") << "%1 on %2" << QStringList{"a", "b"} << "a on b";
    QTest::newRow("reordered") << "%2 before %1" << QStringList{"a", "b"} << "b before a";
    // A value's own markers are not filled again.
    QTest::newRow("percent in a value")
        << "station %1 at %2" << QStringList{"line%3-st%1", "47.7%"}
        << "station line%3-st%1 at 47.7%";
    QTest::newRow("marker without a value") << "%1 and %3" << QStringList{"a"} << "a and %3";
    QTest::newRow("two digits") << "%10%1" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}
                                << "ten1";
    QTest::newRow("two digits, one names a value") << "%12" << QStringList{"x"} << "x2";
    QTest::newRow("bare percent") << "100% %" << QStringList{"x"} << "100% %";
    QTest::newRow("not an ASCII digit") << QString::fromUtf8("%١") << QStringList{"x"}
                                        << QString::fromUtf8("%١");
}

void TestPhrase::markers_are_filled_once()
{
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    QFETCH(QString, filled);
    QCOMPARE(fill_markers(text, values), filled);
}

void TestPhrase::a_stored_phrase_reads_in_the_readers_language()
{
    // Written under the Chinese interface (no translator installed).
    const QString stored = unacknowledged(20, 101, QStringLiteral("/dev/ttyUSB%1")).stored();
    QCOMPARE(Phrase::stored_text(stored),
             QStringLiteral("/dev/ttyUSB%1 上 3 秒内未收到第 20/101 包的确认（已重发一次）"));
    // The values are kept as values, not inside a sentence.
    QVERIFY2(stored.contains(QStringLiteral("[20,101]")), qPrintable(stored));

    QString error;
    QVERIFY2(install_translation(QStringLiteral("en"), &error), qPrintable(error));
    QCOMPARE(Phrase::stored_text(stored),
             QStringLiteral("no acknowledgement of packet 20 of 101 on /dev/ttyUSB%1 within 3 s, "
                            "after one resend"));
    // The log keeps the tool's own words whatever the interface's.
    QCOMPARE(Phrase::from_stored(stored).source_text(),
             QStringLiteral("/dev/ttyUSB%1 上 3 秒内未收到第 20/101 包的确认（已重发一次）"));
}

void TestPhrase::stored_forms_read_back_data()
{
    QTest::addColumn<Phrase>("phrase");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << Phrase() << QString();
    QTest::newRow("a plain value") << Phrase(QStringLiteral("TX1 v1.0.0.2")) << "TX1 v1.0.0.2";
    QTest::newRow("a number past a double's digits")
        << Phrase("Test", "%1", {Q_INT64_C(9007199254740993)}) << "9007199254740993";
    // A value that looks like a stored phrase stays that value.
    QTest::newRow("a value like a phrase")
        << Phrase(QStringLiteral("{\"context\":\"X\",\"text\":\"%1\",\"values\":[]}"))
        << "{\"context\":\"X\",\"text\":\"%1\",\"values\":[]}";
    QTest::newRow("joined, empty parts left out")
        << Phrase::joined({Phrase(QStringLiteral("a")), Phrase(), Phrase(QStringLiteral("b"))},
                          Phrase(QStringLiteral("; ")))
        << "a; b";
    QTest::newRow("ten parts joined")
        << Phrase::joined({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Phrase(QStringLiteral(",")))
        << "1,2,3,4,5,6,7,8,9,10";
}

void TestPhrase::stored_forms_read_back()
{
    QFETCH(Phrase, phrase);
    QFETCH(QString, text);
    QCOMPARE(phrase.text(), text);
    QCOMPARE(Phrase::stored_text(phrase.stored()), text);
    // Texts stored before phrases were kept (never a JSON object) read as
    // they were written.
    if (!text.startsWith(QLatin1Char('{')))
        QCOMPARE(Phrase::stored_text(text), text);
}

QTEST_GUILESS_MAIN(TestPhrase)
#include "tst_phrase.moc"
