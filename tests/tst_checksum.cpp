/*
 * Runs two XOR checksum functions against one shared table of byte strings and expected values.
 * xor8() is called once per row of xor8_data() and asks both functions for the same result, so
 * they cannot drift apart unnoticed. null_data_is_logged() takes the null pointer by itself: the
 * result is 0, and a null pointer with length 4 must leave exactly one log message.
 */
#include "logcapture.h"
#include "utilities/checksum_xor.h"

#include <QtTest>

class TestChecksum : public QObject
{
    Q_OBJECT

private slots:
    void xor8_data();
    void xor8();
    void null_data_is_logged();
};

void TestChecksum::xor8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");
    QTest::newRow("one byte") << QByteArray("\x5A", 1) << 0x5A;
    QTest::newRow("item data 1..5") << QByteArray("\x01\x02\x03\x04\x05", 5) << 0x01;
    // Host query frame AA DD B1 00: its checksum byte.
    QTest::newRow("query frame") << QByteArray("\xAA\xDD\xB1\x00", 4) << (0xAA ^ 0xDD ^ 0xB1);
    QTest::newRow("pairs cancel") << QByteArray("\xFF\x10\x10\xFF", 4) << 0x00;
    // Equal bytes cancel in pairs: 1030 is even, so the result is 0x00, and the odd byte in the
    // next row leaves 0x81.
    QTest::newRow("1030 bytes") << QByteArray(1030, '\x81') << 0x00;
    QTest::newRow("1031 bytes") << QByteArray(1031, '\x81') << 0x81;
}

void TestChecksum::xor8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    QCOMPARE(int(Checksum_XOR::get_checksum_XOR_8(data, quint32(bytes.size()))), expected);
    QCOMPARE(int(Checksum_XOR::xor_bytes(bytes.constData(), bytes.size())), expected);
}

void TestChecksum::null_data_is_logged()
{
    QStringList captured;
    {
        LogCapture log;
        QCOMPARE(Checksum_XOR::get_checksum_XOR_8(nullptr, 4), quint8(0));
        captured = log.messages();
    }
    QCOMPARE(captured.size(), 1);
    QVERIFY2(captured[0].startsWith(QLatin1String("src/utilities/checksum_xor.cpp ")), qPrintable(captured[0]));
    QVERIFY(captured[0].endsWith(QLatin1String(" Checksum_XOR::get_checksum_XOR_8: data is NULL")));
    // An empty run of the item checksum starts from 0.
    QCOMPARE(Checksum_XOR::xor_bytes(nullptr, 0), quint8(0));
}

QTEST_GUILESS_MAIN(TestChecksum)
#include "tst_checksum.moc"
