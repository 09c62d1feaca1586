// The mode decision and the "up to date" rule over the unit version block.

#include "process/currentversions.h"
#include "utilities/translation.h"

#include <QtTest>

namespace {

// A version block from its parts; versions as "1.0.0.2", empty for zeros.
struct Block
{
    // Filled to four bytes up front because bytes() reads positions 0 to 3 unconditionally. A row
    // may overwrite single codes but must not shorten the array.
    QByteArray codes = QByteArray(4, '\0'); // TX1, TX2, RX, BOX
    QString tx1, tx2, rx, box;
    quint8 rtx_flag = 0;
    QString tx1_rtx, tx2_rtx, rx_rtx;

    static void put(QByteArray &bytes, int offset, const QString &version)
    {
        const QStringList parts = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size() && i < 4; ++i)
            bytes[offset + i] = char(parts.at(i).toUInt());
    }

    // Builds a fresh array on each call, so a row keeps its own copy and the same Block can be
    // changed afterwards for the next row. Fields that were not set stay zero.
    QByteArray bytes() const
    {
        QByteArray b(VerInfo::size, '\0');
        b[VerInfo::tx1_code] = codes.at(0);
        b[VerInfo::tx2_code] = codes.at(1);
        b[VerInfo::rx_code] = codes.at(2);
        b[VerInfo::box_code] = codes.at(3);
        put(b, VerInfo::tx1_ver, tx1);
        put(b, VerInfo::tx2_ver, tx2);
        put(b, VerInfo::rx_ver, rx);
        put(b, VerInfo::box_ver, box);
        b[VerInfo::rtx_flag] = char(rtx_flag);
        put(b, VerInfo::tx1_rtx, tx1_rtx);
        put(b, VerInfo::tx2_rtx, tx2_rtx);
        put(b, VerInfo::rx_rtx, rx_rtx);
        return b;
    }
};

// Every unit on the bundle's versions below, no RTX.
Block all_current()
{
    // The codes and the RTX flag stay zero. The tests therefore rely on the version fields alone
    // to make a unit count as present.
    Block b;
    b.tx1 = b.tx2 = QStringLiteral("1.0.0.2");
    b.rx = QStringLiteral("1.0.0.4");
    b.box = QStringLiteral("2.0.0.1");
    return b;
}

// The fields are filled by position: tx, rx, box, rtx. The one tx version applies to both
// transmitters. The prefixes differ on purpose (v, V, none), since the expected texts repeat the
// wanted version exactly as the bundle spells it.
BundleVersions bundle()
{
    return {QStringLiteral("v1.0.0.2"), QStringLiteral("v1.0.0.4"), QStringLiteral("V2.0.0.1"),
            QStringLiteral("1.0.0.3")};
}

} // namespace

// Lets a test data column carry a BundleVersions. The macro has to stand outside any namespace and
// ahead of the addColumn and QFETCH calls that use the type.
Q_DECLARE_METATYPE(BundleVersions)

class TestCurrentVersions : public QObject
{
    Q_OBJECT

private slots:
    // The differences are compared in English: the interface's language here.
    void initTestCase();
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row.
    // Renaming one of the two breaks the pair.
    void upgrade_mode_data();
    void upgrade_mode();
    void short_block_reads_as_zero_padded();
    void current_data();
    void current();
    void difference_text();
    void chinese_interface();
    void exact_version_data();
    void exact_version();
};

// Runs once before the other slots. If it fails, Qt Test runs none of them, so no English text is
// compared against another language.
void TestCurrentVersions::initTestCase()
{
    QString error;
    QVERIFY2(install_translation(QStringLiteral("en"), &error), qPrintable(error));
}

void TestCurrentVersions::upgrade_mode_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("rtx_ver");
    QTest::addColumn<QString>("mode");
    // Holds the ModeDecision unit as a plain int, so the enum needs no metatype of its own.
    QTest::addColumn<int>("rtx_unit");

    // Only the flag is set here. Each unit is silent until a row gives it a version or an RTX
    // version.
    Block rtx;
    rtx.rtx_flag = 1;
    QTest::newRow("no block") << QByteArray() << "1.0.0.3" << "OLD" << int(ModeDecision::none);
    {
        Block b;
        b.rx_rtx = "1.0.0.2";
        QTest::newRow("RTX not supported") << b.bytes() << "1.0.0.3" << "NEW"
                                           << int(ModeDecision::none);
    }
    {
        Block b = rtx;
        b.rx_rtx = "1.0.0.3";
        QTest::newRow("RX matches, transmitters silent")
            << b.bytes() << "1.0.0.3" << "NEW" << int(ModeDecision::none);
        QTest::newRow("leading v: wanted reads as 0")
            << b.bytes() << "v1.0.0.3" << "NEW_RTX" << int(ModeDecision::rx);
        // The RX is now behind (1002 against 1003) while TX1 matches. The decision names the RX,
        // so a matching transmitter does not outweigh it.
        b.rx_rtx = "1.0.0.2";
        b.tx1_rtx = "1.0.0.3";
        QTest::newRow("RX behind settles it") << b.bytes() << "1.0.0.3" << "NEW_RTX"
                                              << int(ModeDecision::rx);
    }
    {
        Block b = rtx;
        // A unit that has a version but a zero RTX field is not silent: it counts as behind.
        // Compare the row above where the transmitters have neither and are passed over.
        b.rx = "1.0.0.5";
        QTest::newRow("RX version without RTX")
            << b.bytes() << "1.0.0.3" << "NEW_RTX" << int(ModeDecision::rx);
    }
    {
        Block b = rtx;
        b.rx_rtx = b.tx1_rtx = "1.0.0.3";
        QTest::newRow("RX and TX1 match, TX2 silent")
            << b.bytes() << "1.0.0.3" << "NEW" << int(ModeDecision::none);
        // The rows of this scope build on each other, so their order matters. RX and TX1 still
        // match here, which leaves TX2 as the unit that decides.
        b.tx2_rtx = "1.0.0.1";
        QTest::newRow("TX2 behind") << b.bytes() << "1.0.0.3" << "NEW_RTX"
                                    << int(ModeDecision::tx2);
        b.tx2_rtx.clear();
        b.tx2 = "1.0.0.2";
        QTest::newRow("TX2 version without RTX")
            << b.bytes() << "1.0.0.3" << "NEW_RTX" << int(ModeDecision::tx2);
    }
    {
        Block b = rtx;
        // A silent RX does not end the search: the transmitters are still looked at, and TX1 has a
        // version without RTX.
        b.tx1 = "1.0.0.2";
        QTest::newRow("RX silent, TX1 version without RTX")
            << b.bytes() << "1.0.0.3" << "NEW_RTX" << int(ModeDecision::tx1);
    }
    {
        // 0x0a reads as the letter a: no decimal number, so 0.
        Block b = rtx;
        b.rx_rtx = "10.0.0.3";
        QTest::newRow("RTX field that is no number counts as 0")
            << b.bytes() << "1.0.0.3" << "NEW" << int(ModeDecision::none);
    }
}

// Mode and unit are checked together, since NEW_RTX alone would not show which unit caused it.
void TestCurrentVersions::upgrade_mode()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, rtx_ver);
    QFETCH(QString, mode);
    QFETCH(int, rtx_unit);
    const ModeDecision decision = decide_upgrade_mode(block, rtx_ver);
    QCOMPARE(decision.mode, mode);
    QCOMPARE(int(decision.rtx_unit), rtx_unit);
}

void TestCurrentVersions::short_block_reads_as_zero_padded()
{
    Block b;
    b.rtx_flag = 1;
    // An RX version without RTX gives NEW_RTX as soon as the flag is seen, so the two cuts below
    // differ only by the flag byte.
    b.rx = "1.0.0.5";
    // Cut before the RTX flag: it reads as 0, RTX not supported.
    QCOMPARE(decide_upgrade_mode(b.bytes().left(VerInfo::rtx_flag), "1.0.0.3").mode,
             QStringLiteral("NEW"));
    // One byte longer, so the flag itself survives. The RX RTX field was zero anyway, and the
    // padding gives the same zero.
    QCOMPARE(decide_upgrade_mode(b.bytes().left(VerInfo::rtx_flag + 1), "1.0.0.3").mode,
             QStringLiteral("NEW_RTX"));
}

// Each row gives a block, the bundle it is held against, the verdict and the difference texts in
// the order they are reported.
void TestCurrentVersions::current_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<BundleVersions>("versions");
    QTest::addColumn<bool>("is_current");
    QTest::addColumn<QStringList>("differences");

    const Block base = all_current();
    QTest::newRow("every unit equal") << base.bytes() << bundle() << true << QStringList();
    {
        Block b = base;
        b.box = "2.0.0.0";
        QTest::newRow("BOX one digit behind")
            << b.bytes() << bundle() << false << QStringList{"BOX v2.0.0.0, want V2.0.0.1"};
    }
    {
        Block b = base;
        b.tx2 = "1.0.0.1";
        QTest::newRow("TX2 one digit behind")
            << b.bytes() << bundle() << false << QStringList{"TX2 v1.0.0.1, want v1.0.0.2"};
    }
    {
        Block b = base;
        b.tx2.clear();
        // Not docked: named as absent, and never current.
        QTest::newRow("TX2 absent") << b.bytes() << bundle() << false << QStringList{"TX2 absent"};
        // codes[1] belongs to TX2, whose version is still cleared from the row above. A code alone
        // does not make a unit present.
        b.codes[1] = 1;
        QTest::newRow("TX2 with a code but no version")
            << b.bytes() << bundle() << false << QStringList{"TX2 absent"};
        b.box.clear();
        QTest::newRow("TX2 and BOX absent")
            << b.bytes() << bundle() << false << QStringList{"TX2 absent", "BOX absent"};
    }
    {
        Block b = base;
        b.rtx_flag = 1;
        // TX1 and TX2 have versions but zero RTX fields, and still only the RX is named: once the
        // RX is behind, the transmitters are not listed.
        b.rx_rtx = "1.0.0.2";
        QTest::newRow("RTX behind, versions equal")
            << b.bytes() << bundle() << false << QStringList{"RX RTX v1.0.0.2, want 1.0.0.3"};
        b.rx_rtx = b.tx1_rtx = b.tx2_rtx = "1.0.0.3";
        QTest::newRow("RTX current") << b.bytes() << bundle() << true << QStringList();
    }
    {
        BundleVersions letter = bundle();
        // A bundle version that does not read as four numbers equals no unit, even one whose other
        // fields agree. It is still quoted unchanged in the text.
        letter.rx = QStringLiteral("v1.0.a.4");
        Block b = base;
        b.rx = "1.0.0.4";
        QTest::newRow("a letter in a bundle version")
            << b.bytes() << letter << false << QStringList{"RX v1.0.0.4, want v1.0.a.4"};
    }
    {
        BundleVersions missing = bundle();
        // An empty wanted version does not mean "anything goes": the BOX counts as different, and
        // the text ends after "want ".
        missing.box.clear();
        QTest::newRow("bundle without BOX_VER")
            << base.bytes() << missing << false << QStringList{"BOX v2.0.0.1, want "};
        BundleVersions two_digits = bundle();
        // One tx entry produces two differences, because both transmitters are held against it.
        two_digits.tx = QStringLiteral("v1.0.0.12");
        QTest::newRow("two digits in a place")
            << base.bytes() << two_digits << false
            << QStringList{"TX1 v1.0.0.2, want v1.0.0.12", "TX2 v1.0.0.2, want v1.0.0.12"};
    }
    {
        // 0x1f is shown as 1f and is no digit at all.
        Block b = base;
        b.box = "2.0.0.31";
        QTest::newRow("a byte past 9") << b.bytes() << bundle() << false
                                       << QStringList{"BOX v2.0.0.1f, want V2.0.0.1"};
    }
    {
        // Joined digits read both as 10012; field by field they differ.
        BundleVersions rtx = bundle();
        rtx.rtx = QStringLiteral("1.0.0.12");
        Block b = base;
        b.rtx_flag = 1;
        // put() reads decimal, so 16 becomes byte 0x10 and is shown as 10. Joined, 10, 0, 1, 2 and
        // 1, 0, 0, 12 both give 10012. Here all three units are named, unlike the row where the RX
        // alone is behind.
        b.rx_rtx = b.tx1_rtx = b.tx2_rtx = "16.0.1.2";
        QTest::newRow("RTX 1.0.0.12 against bytes 10 00 01 02")
            << b.bytes() << rtx << false
            << QStringList{"RX RTX v10.0.1.2, want 1.0.0.12", "TX1 RTX v10.0.1.2, want 1.0.0.12",
                           "TX2 RTX v10.0.1.2, want 1.0.0.12"};
        BundleVersions two_digits = bundle();
        two_digits.tx = QStringLiteral("v1.0.0.12");
        // Starting again from base also drops the RTX flag and versions set above, so only the TX
        // versions matter from here on.
        b = base;
        b.tx1 = b.tx2 = "1.0.0.12";
        QTest::newRow("two digits in a place, carried")
            << b.bytes() << two_digits << true << QStringList();
        b.tx1 = "16.0.1.2";
        QTest::newRow("two digits in a place against 10.0.1.2")
            << b.bytes() << two_digits << false
            << QStringList{"TX1 v10.0.1.2, want v1.0.0.12"};
        BundleVersions high = bundle();
        high.box = QStringLiteral("v255.0.0.1");
        b = base;
        // 255 is the largest value a field can hold. As a char it is negative where char is
        // signed, so the comparison has to treat the byte as unsigned.
        b.box = "255.0.0.1";
        QTest::newRow("a field of 255") << b.bytes() << high << true << QStringList();
    }
    // Not current, yet with no differences: without a block, or with one that is all zeros, the
    // units are not listed as absent one by one. The reason text covers these cases instead.
    QTest::newRow("no version block") << QByteArray() << bundle() << false << QStringList();
    QTest::newRow("a block that reports no unit")
        << QByteArray(VerInfo::size, '\0') << bundle() << false << QStringList();
}

void TestCurrentVersions::current()
{
    QFETCH(QByteArray, block);
    QFETCH(BundleVersions, versions);
    QFETCH(bool, is_current);
    QFETCH(QStringList, differences);

    const CurrentCheck check = check_current(block, versions);
    // The translated text and the log text are collected separately. With the English interface
    // both must equal the expected list.
    QStringList texts;
    QStringList logged;
    for (const UnitDifference &difference : check.differences) {
        texts << difference.text();
        logged << difference.log_text();
    }
    QCOMPARE(texts, differences);
    QCOMPARE(logged, differences);
    // With no differences the reason is either empty or a sentence about the whole block, so there
    // is nothing to join.
    if (!differences.isEmpty())
        QCOMPARE(check.reason(), differences.join(QStringLiteral("; ")));
    QCOMPARE(check.current(), is_current);
    // A reason is given exactly when the check is not current, which also covers the two rows
    // without differences.
    QCOMPARE(check.reason().isEmpty(), is_current);
}

void TestCurrentVersions::difference_text()
{
    const Block base = all_current();
    const CurrentCheck check = check_current(base.bytes(), bundle());
    QCOMPARE(check.mode, QStringLiteral("NEW"));
    // The versions read from the block are shown with a small v, even for the BOX, which the
    // bundle spells with a capital V.
    QCOMPARE(check.versions_text(),
             QStringLiteral("TX1 v1.0.0.2, TX2 v1.0.0.2, RX v1.0.0.4, BOX v2.0.0.1"));
    QCOMPARE(check_current(QByteArray(), bundle()).reason(),
             QStringLiteral("no unit version block (0xA5)"));
}

// In the Chinese interface the details are Chinese and still name the unit,
// what it has and what is wanted; the log keeps English.
void TestCurrentVersions::chinese_interface()
{
    QVERIFY(install_translation(QStringLiteral("zh_CN")));
    Block b = all_current();
    b.rx = "1.0.0.2";
    b.tx2.clear();
    const CurrentCheck check = check_current(b.bytes(), bundle());
    // All texts are fetched before English is restored, and compared only afterwards. A failed
    // QCOMPARE leaves the function at once, and comparing earlier would leave the Chinese
    // translation installed for the tests that follow.
    const QString reason = check.reason();
    const QString logged = check.log_reason();
    const QString no_block = check_current(QByteArray(), bundle()).reason();
    const QString no_unit = check_current(QByteArray(VerInfo::size, '\0'), bundle()).reason();
    QVERIFY(install_translation(QStringLiteral("en")));

    QCOMPARE(reason, QStringLiteral("TX2 不在位；RX 为 v1.0.0.2，应为 v1.0.0.4"));
    QCOMPARE(logged, QStringLiteral("TX2 absent; RX v1.0.0.2, want v1.0.0.4"));
    QCOMPARE(no_block, QStringLiteral("没有单元版本块（0xA5）"));
    QCOMPARE(no_unit, QStringLiteral("版本块未报告任何单元"));
}

// Accepted texts have exactly four decimal fields of 0 to 255, with at most one v or V in front.
// Rejected rows expect an empty byte array.
void TestCurrentVersions::exact_version_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("v and four digits") << "v1.0.0.3" << true << QByteArray::fromHex("01000003");
    QTest::newRow("capital V") << "V2.1.0.0" << true << QByteArray::fromHex("02010000");
    QTest::newRow("without v") << "1.0.0.12" << true << QByteArray::fromHex("0100000c");
    // Zeros are a valid reading here, although a zero version in the block means the unit is
    // absent.
    QTest::newRow("zeros") << "0.0.0.0" << true << QByteArray::fromHex("00000000");
    QTest::newRow("255 in every field") << "v255.255.255.255" << true
                                        << QByteArray::fromHex("ffffffff");
    QTest::newRow("256") << "v1.0.0.256" << false << QByteArray();
    QTest::newRow("three fields") << "v1.0.3" << false << QByteArray();
    QTest::newRow("five fields") << "v1.0.0.3.1" << false << QByteArray();
    QTest::newRow("empty field") << "v1..0.3" << false << QByteArray();
    QTest::newRow("letter in a field") << "v1.0.a.4" << false << QByteArray();
    // Block bytes past 9 are shown in hex, but such a text is not read back: fields are decimal
    // only.
    QTest::newRow("hex field") << "v1.0.0.1f" << false << QByteArray();
    QTest::newRow("another leading letter") << "x1.0.0.3" << false << QByteArray();
    QTest::newRow("two v") << "vv1.0.0.3" << false << QByteArray();
    // Blanks are not trimmed at either end or inside a field.
    QTest::newRow("leading blank") << " v1.0.0.3" << false << QByteArray();
    QTest::newRow("trailing blank") << "v1.0.0.3 " << false << QByteArray();
    QTest::newRow("blank inside") << "v1.0. 0.3" << false << QByteArray();
    QTest::newRow("sign") << "v1.0.+0.3" << false << QByteArray();
    QTest::newRow("empty") << "" << false << QByteArray();
    QTest::newRow("v alone") << "v" << false << QByteArray();
}

void TestCurrentVersions::exact_version()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(QByteArray, bytes);
    // Starts empty, so the last comparison also shows that a rejected text leaves no partly read
    // bytes behind.
    QByteArray read;
    QCOMPARE(exact_version_bytes(text, read), reads);
    QCOMPARE(read, bytes);
}

// Runs on QCoreApplication, so the tests need no display. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCurrentVersions)
#include "tst_currentversions.moc"
