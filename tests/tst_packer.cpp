// The package builder against real files in a temporary bundle folder.
#include "testfiles.h"
#include "expectedpackage.h"
#include "package/upgrade_package_packer.h"
#include "utilities/translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using Images = QMap<QString, QByteArray>;
// The alias keeps the comma of QMap<QString, QByteArray> out of the macro, which would otherwise
// read it as two arguments. Declaring the type lets a test table carry a whole set of images in
// one column.
Q_DECLARE_METATYPE(Images)

using namespace expected_package;

namespace {

using test_files::read;
using test_files::write;

// Builds the four version bytes as they stand in a package. The explicit length matters: a version
// such as 1, 0, 0, 3 holds zero bytes, and a constructor that measured a C string would stop at
// the first one.
QByteArray v(int a, int b, int c, int d)
{
    const char bytes[] = {char(a), char(b), char(c), char(d)};
    return QByteArray(bytes, 4);
}

// Makes repeatable image data that differs from byte to byte, so lost, shifted or swapped blocks
// show up in a comparison. Seed 5 gives 5, 12, 19 and so on. Because 7 is odd, the sequence runs
// through all 256 byte values before it repeats.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// Expected data of a logo item: the version text comes first, filled up to 16 bytes, and the image
// follows. These 16 bytes belong to the item's data, so an empty logo image still gives a
// non-empty item.
QByteArray logo_data(const QByteArray &version_text, const QByteArray &image)
{
    return padded(version_text, 16) + image;
}

// Puts the temporary folder in place of %D. Table rows are built before a test creates its folder,
// so they can't hold the real path. The list is taken by value, which leaves the caller's row
// unchanged, and words without %D, such as versions, pass through as they are.
QStringList in_dir(const QTemporaryDir &dir, QStringList words)
{
    for (QString &word : words)
        word.replace(QStringLiteral("%D"), dir.path());
    return words;
}

// Lists a folder sorted by name, hidden and system entries included, so that a temporary file left
// behind by the packer also makes a comparison fail. The sorting gives the tests a fixed order to
// compare with.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

// Each test makes its own temporary folder, fills it with images, calls pack() and compares the
// files left on disk with expected bytes. The words given to pack() are pairs of path and version:
// the images first, then a last pair that names the package. A result of 0 means written and -1
// means refused or failed. Qt Test pairs a slot with the slot of the same name ending in _data and
// runs it once per row.
class TestPacker : public QObject
{
    Q_OBJECT

private slots:
    // The details are compared in English: the interface's language here.
    void initTestCase();
    void worked_example();
    void layouts_data();
    void layouts();
    void refused_lists_data();
    void refused_lists();
    void version_reading_data();
    void version_reading();
    void base_names_data();
    void base_names();
    void missing_image_keeps_older_package();
    void tx2app_without_txapp_fails();
    void unwritable_output_data();
    void unwritable_output();
    void image_that_is_a_folder_fails();
    void repack_replaces_package();
    void item_count_limit_data();
    void item_count_limit();
    void announcement_limits_data();
    void announcement_limits();
    void confinement_data();
    void confinement();
    void chinese_interface();
};

// Qt Test calls this slot before the test functions and skips them if it fails, so no test
// compares English details against another language.
void TestPacker::initTestCase()
{
    QString error;
    QVERIFY2(install_translation(QStringLiteral("en"), &error), qPrintable(error));
}

// The one case with the bytes written out by hand, so it checks the layout without the helpers
// that build the expected packages elsewhere.
void TestPacker::worked_example()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath("txapp.bin"), QByteArray::fromHex("0102030405")));

    Upgrade_package_packer packer;
    // The last pair gives both the model in the head and the file name: path, underscore, version
    // as typed, then .img.
    const QStringList args = {dir.filePath("txapp.bin"), "v1.0.0.2", dir.filePath("7K30A"),
                              "v1.0.0.3"};
    QCOMPARE(packer.pack(args), 0);
    QCOMPARE(packer.get_output_path(), dir.filePath("7K30A_v1.0.0.3.img"));
    // fromHex skips the spaces. The first line is the 24-byte head, which ends with the model in
    // 12 bytes, the version in 4 and the item count in 1. The second is the 17-byte item head:
    // name in 8 bytes, version in 4, data size in 4 with the low byte first, and one more byte.
    // With 5 bytes of data this makes 24 + 17 + 5 = 46.
    QCOMPARE(read(packer.get_output_path()),
             QByteArray::fromHex("565546 0300 1800 374B33304100000000000000 01000003 01"
                                 "7478617070000000 01000002 05000000 01"
                                 "0102030405"));
    QCOMPARE(QFileInfo(packer.get_output_path()).size(), 46);
    // Nothing but the image and the package.
    QCOMPARE(entries(dir.path()), QStringList({"7K30A_v1.0.0.3.img", "txapp.bin"}));
}

// Each row gives the images to create, the words for pack(), the file name expected and the full
// content expected. The rows cover names at and beyond their field width, empty images, the logo
// and tx2app special cases, and text outside ASCII.
void TestPacker::layouts_data()
{
    QTest::addColumn<Images>("images");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray ver3 = v(1, 0, 0, 3);
    const QByteArray ver2 = v(1, 0, 0, 2);
    const QByteArray logo3000 = pattern(3000, 5);
    const QByteArray app = pattern(2500, 1);

    QTest::newRow("no items") << Images() << QStringList{"%D/7K30A", "v1.0.0.3"}
                              << "7K30A_v1.0.0.3.img" << head("7K30A", ver3, 0);
    QTest::newRow("model of 12") << Images() << QStringList{"%D/ABCDEFGHIJKL", "v1.0.0.3"}
                                 << "ABCDEFGHIJKL_v1.0.0.3.img"
                                 << head("ABCDEFGHIJKL", ver3, 0);
    // The model field holds 12 bytes, so the 13th letter is missing from the head, while the file
    // name keeps it.
    QTest::newRow("model of 13") << Images() << QStringList{"%D/ABCDEFGHIJKLM", "v1.0.0.3"}
                                 << "ABCDEFGHIJKLM_v1.0.0.3.img"
                                 << head("ABCDEFGHIJKL", ver3, 0);
    // The head takes the model up to the first dot, but the file name uses the word as given, so
    // .pkg stays in front of the version.
    QTest::newRow("model with extension")
        << Images() << QStringList{"%D/7K30A.pkg", "v1.0.0.3"} << "7K30A.pkg_v1.0.0.3.img"
        << head("7K30A", ver3, 0);
    QTest::newRow("name of 8") << Images{{"abcdefgh.bin", "xyz"}}
                               << QStringList{"%D/abcdefgh.bin", "v1.0.0.2", "%D/M", "v1.0.0.3"}
                               << "M_v1.0.0.3.img"
                               << head("M", ver3, 1) + item("abcdefgh", ver2, "xyz");
    // An item name has 8 bytes, so the ninth letter is dropped and this row expects the same item
    // as the one with 8 letters.
    QTest::newRow("name of 9") << Images{{"abcdefghi.bin", "xyz"}}
                               << QStringList{"%D/abcdefghi.bin", "v1.0.0.2", "%D/M", "v1.0.0.3"}
                               << "M_v1.0.0.3.img"
                               << head("M", ver3, 1) + item("abcdefgh", ver2, "xyz");
    // The name ends at the first dot, not the last: rtx.boot.bin becomes rtx.
    QTest::newRow("two dots") << Images{{"rtx.boot.bin", "boot"}}
                              << QStringList{"%D/rtx.boot.bin", "v1.0.0.2", "%D/M", "v1.0.0.3"}
                              << "M_v1.0.0.3.img"
                              << head("M", ver3, 1) + item("rtx", ver2, "boot");
    // The data is just the 16-byte version field here. The word has a small v, but the text in the
    // logo is expected with a capital V.
    QTest::newRow("empty logo")
        << Images{{"logo.bin", ""}} << QStringList{"%D/logo.bin", "v1.0.0.3", "%D/M", "v1.0.0.3"}
        << "M_v1.0.0.3.img"
        << head("M", ver3, 1) + item("logo", ver3, logo_data("V1.0.0.3", ""));
    QTest::newRow("logo of 3000")
        << Images{{"logo.bin", logo3000}}
        << QStringList{"%D/logo.bin", "v2.1.0.0", "%D/M", "v1.0.0.3"} << "M_v1.0.0.3.img"
        << head("M", ver3, 1) + item("logo", v(2, 1, 0, 0), logo_data("V2.1.0.0", logo3000));
    QTest::newRow("logo version with capital V")
        << Images{{"logo.bin", "L"}} << QStringList{"%D/logo.bin", "V1.0.0.1", "%D/M", "v1.0.0.3"}
        << "M_v1.0.0.3.img"
        << head("M", ver3, 1) + item("logo", v(1, 0, 0, 1), logo_data("V1.0.0.1", "L"));
    // An empty image still gets its item head and counts as one of the three items, and the item
    // after it must follow directly.
    QTest::newRow("empty image between others")
        << Images{{"a.bin", "AAA"}, {"empty.bin", ""}, {"c.bin", "C"}}
        << QStringList{"%D/a.bin", "v1.0.0.1", "%D/empty.bin", "v1.0.0.2", "%D/c.bin",
                       "v1.0.0.3", "%D/M", "v1.0.0.3"}
        << "M_v1.0.0.3.img"
        << head("M", ver3, 3) + item("a", v(1, 0, 0, 1), "AAA") + item("empty", ver2, "")
               + item("c", ver3, "C");
    // No tx2app.bin is created here. The packer has to take the data for that item from txapp.bin,
    // while the item keeps its own name and version v1.0.0.5.
    QTest::newRow("tx2app read from txapp")
        << Images{{"txapp.bin", app}}
        << QStringList{"%D/txapp.bin", "v1.0.0.2", "%D/tx2app.bin", "v1.0.0.5", "%D/M",
                       "v1.0.0.3"}
        << "M_v1.0.0.3.img"
        << head("M", ver3, 2) + item("txapp", ver2, app) + item("tx2app", v(1, 0, 0, 5), app);
    // One digit is read for each version byte, so 10 gives 1 and then 0, and the bytes are 1, 1,
    // 0, 0. The file name still shows the full v1.10.0.0.
    QTest::newRow("version v1.10.0.0")
        << Images{{"a.bin", "A"}} << QStringList{"%D/a.bin", "v1.10.0.0", "%D/M", "v1.10.0.0"}
        << "M_v1.10.0.0.img" << head("M", v(1, 1, 0, 0), 1) + item("a", v(1, 1, 0, 0), "A");
    QTest::newRow("empty versions")
        << Images{{"a.bin", "A"}} << QStringList{"%D/a.bin", "", "%D/M", "v"} << "M_v.img"
        << head("M", v(0, 0, 0, 0), 1) + item("a", v(0, 0, 0, 0), "A");
    QTest::newRow("image in another folder")
        << Images{{"sub/deeper/x.bin", "X"}}
        << QStringList{"%D/sub/deeper/x.bin", "v1.0.0.1", "%D/M", "v1.0.0.3"} << "M_v1.0.0.3.img"
        << head("M", ver3, 1) + item("x", v(1, 0, 0, 1), "X");

    // Outside ASCII: whole characters only, never more than the field holds.
    const QByteArray gujian = QString::fromUtf8("固件").toUtf8();
    // Each of these characters takes 3 bytes in UTF-8. Two make 6 bytes and fit the field of 8; a
    // third would need 9, so the name stops after two and the rest is filled up.
    QTest::newRow("non-ASCII item name")
        << Images{{QString::fromUtf8("固件升级.bin"), "Z"}}
        << QStringList{QString::fromUtf8("%D/固件升级.bin"), "v1.0.0.1", "%D/M", "v1.0.0.3"}
        << "M_v1.0.0.3.img" << head("M", ver3, 1) + item(gujian, v(1, 0, 0, 1), "Z");
    // Two letters and three characters make 2 + 9 = 11 bytes. A fourth character would need 14 of
    // the 12 bytes, so it is left out whole and not split.
    QTest::newRow("non-ASCII model")
        << Images() << QStringList{QString::fromUtf8("%D/ab固件升级"), "v1.0.0.3"}
        << QString::fromUtf8("ab固件升级_v1.0.0.3.img")
        << head(QString::fromUtf8("ab固件升").toUtf8(), ver3, 0);
    // The version text is 8 bytes and three characters of 3 bytes, 17 in all, one too many for the
    // field of 16. The last character goes, leaving 14 bytes before the fill.
    QTest::newRow("non-ASCII logo version")
        << Images{{"logo.bin", "L"}}
        << QStringList{"%D/logo.bin", QString::fromUtf8("v1.0.0.3版本号"), "%D/M", "v1.0.0.3"}
        << "M_v1.0.0.3.img"
        << head("M", ver3, 1)
               + item("logo", ver3, logo_data(QString::fromUtf8("V1.0.0.3版本").toUtf8(), "L"));
}

// Creates the images of a row, packs them and compares the package byte for byte. Some keys
// contain subfolders, so the test relies on write() to create these.
void TestPacker::layouts()
{
    QFETCH(Images, images);
    QFETCH(QStringList, words);
    QFETCH(QString, package);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (auto it = images.cbegin(); it != images.cend(); ++it)
        QVERIFY(write(dir.filePath(it.key()), it.value()));

    Upgrade_package_packer packer;
    QCOMPARE(packer.pack(in_dir(dir, words)), 0);
    QCOMPARE(packer.get_output_path(), dir.filePath(package));
    const QByteArray written = read(dir.filePath(package));
    // The sizes are compared first because a wrong length is easier to read than two long hex
    // dumps. The hex form then makes a differing byte visible even where it isn't printable.
    QCOMPARE(written.size(), expected.size());
    QCOMPARE(written.toHex(' '), expected.toHex(' '));
}

// A list needs an even number of words and at least one pair. The trailing empty word counts too:
// it turns a good list of four into a refused list of five.
void TestPacker::refused_lists_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::newRow("none") << QStringList();
    QTest::newRow("one word") << QStringList{"%D/M"};
    QTest::newRow("odd count") << QStringList{"%D/a.bin", "v1.0.0.1", "%D/M"};
    QTest::newRow("trailing empty word") << QStringList{"%D/a.bin", "v1.0.0.1", "%D/M",
                                                        "v1.0.0.3", ""};
}

void TestPacker::refused_lists()
{
    QFETCH(QStringList, words);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath("a.bin"), "A"));

    // A refused list leaves the path of the last package in place.
    Upgrade_package_packer packer;
    // A good package first, so that there is a path to keep. This differs from a list of the right
    // shape that fails during packing, which clears the path.
    QCOMPARE(packer.pack(in_dir(dir, {"%D/first", "v1.0.0.0"})), 0);
    const QString first = packer.get_output_path();
    QCOMPARE(packer.pack(in_dir(dir, words)), -1);
    QCOMPARE(packer.get_output_path(), first);
    QCOMPARE(entries(dir.path()), QStringList({"a.bin", "first_v1.0.0.0.img"}));
}

void TestPacker::version_reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("v1.0.0.3") << "v1.0.0.3" << v(1, 0, 0, 3);
    QTest::newRow("V2.1.0.0") << "V2.1.0.0" << v(2, 1, 0, 0);
    QTest::newRow("v1.10.0.0") << "v1.10.0.0" << v(1, 1, 0, 0);
    QTest::newRow("no letter") << "1.0.0.3" << v(0, 0, 3, 0);
    QTest::newRow("empty") << "" << v(0, 0, 0, 0);
    QTest::newRow("letter only") << "v" << v(0, 0, 0, 0);
    QTest::newRow("short") << "v1.2" << v(1, 2, 0, 0);
    QTest::newRow("dots only") << "v...." << v(0, 0, 0, 0);
    QTest::newRow("non-digits") << "vA.9.x.7" << v(0, 9, 0, 7);
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("v١.٢.3.4") << v(0, 0, 3, 4);
}

void TestPacker::version_reading()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The fill value isn't expected in any row, so a byte that read_version() leaves unwritten
    // shows up, also for short or empty text.
    quint8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    Upgrade_package_packer::read_version(text, out);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), 4).toHex(), bytes.toHex());
}

// The name starts after the last slash, backslash or drive colon and ends at the first dot after
// that. A leading dot therefore gives an empty name, as an empty path does.
void TestPacker::base_names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "C:/bundle/txapp.bin" << "txapp";
    QTest::newRow("backslashes") << "C:\\bundle\\rxapp.bin" << "rxapp";
    QTest::newRow("mixed") << "C:/bundle\\sub/boxapp.bin" << "boxapp";
    QTest::newRow("drive only") << "C:7K30A" << "7K30A";
    QTest::newRow("no dot") << "/b/7K30A" << "7K30A";
    QTest::newRow("two dots") << "/b/rtx.boot.bin" << "rtx";
    QTest::newRow("leading dot") << "/b/.hidden" << "";
    QTest::newRow("empty") << "" << "";
}

void TestPacker::base_names()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(Upgrade_package_packer::base_name(path), name);
}

// A package that fails partway must leave an older file of the same name untouched. The first
// image exists and the second doesn't, so the failure can't be put down to the first.
void TestPacker::missing_image_keeps_older_package()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath("a.bin"), pattern(5000, 3)));
    const QByteArray older = "an older, complete package";
    QVERIFY(write(dir.filePath("M_v1.0.0.3.img"), older));
    const QStringList before = entries(dir.path());

    Upgrade_package_packer packer;
    // Gives the packer a path to forget: the failed call below has to clear it, or a caller could
    // take the older package for the new one.
    QCOMPARE(packer.pack(in_dir(dir, {"%D/M", "v1.0.0.0"})), 0);
    QVERIFY(!packer.get_output_path().isEmpty());

    QCOMPARE(packer.pack(in_dir(dir, {"%D/a.bin", "v1.0.0.1", "%D/missing.bin", "v1.0.0.2",
                                      "%D/M", "v1.0.0.3"})),
             -1);
    QVERIFY(packer.get_output_path().isEmpty());
    QCOMPARE(read(dir.filePath("M_v1.0.0.3.img")), older);
    // The folder may gain just the package that succeeded. The new name is added at the end, so
    // the list is sorted to match the order of entries().
    QStringList after = QStringList(before) << "M_v1.0.0.0.img";
    after.sort();
    QCOMPARE(entries(dir.path()), after);
}

void TestPacker::tx2app_without_txapp_fails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // tx2app.bin itself is there, but its data come from txapp.bin.
    QVERIFY(write(dir.filePath("tx2app.bin"), "TX2"));

    Upgrade_package_packer packer;
    QCOMPARE(packer.pack(in_dir(dir, {"%D/tx2app.bin", "v1.0.0.2", "%D/M", "v1.0.0.3"})), -1);
    QVERIFY(packer.get_output_path().isEmpty());
    QCOMPARE(entries(dir.path()), QStringList({"tx2app.bin"}));
}

// The blocker is created as a file, and its parent folders with it: M_v1.0.0.3.img/keep makes a
// folder with the package's own name. In the last row nothing is in the way; the folder is simply
// missing, and pack() must fail without creating it.
void TestPacker::unwritable_output_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QStringList>("words");
    // A folder where the package should go, or a file where its folder should be.
    QTest::newRow("package name is a folder") << "M_v1.0.0.3.img/keep" << QStringList{"%D/M", "v1.0.0.3"};
    QTest::newRow("parent is a file") << "plain" << QStringList{"%D/plain/M", "v1.0.0.3"};
    QTest::newRow("parent is missing") << "other" << QStringList{"%D/nowhere/M", "v1.0.0.3"};
}

void TestPacker::unwritable_output()
{
    QFETCH(QString, blocker);
    QFETCH(QStringList, words);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath(blocker), "x"));
    QVERIFY(write(dir.filePath("a.bin"), "A"));
    const QStringList before = entries(dir.path());

    Upgrade_package_packer packer;
    // A readable image goes in front of each row's words, so the output path is the reason for the
    // failure.
    QCOMPARE(packer.pack(in_dir(dir, QStringList{"%D/a.bin", "v1.0.0.1"} + words)), -1);
    QVERIFY(packer.get_output_path().isEmpty());
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(read(dir.filePath(blocker)), QByteArray("x"));
}

// The path exists but has no bytes to read. It must count as a failure and not as an empty image,
// which would be packed.
void TestPacker::image_that_is_a_folder_fails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("folder.bin"));

    Upgrade_package_packer packer;
    QCOMPARE(packer.pack(in_dir(dir, {"%D/folder.bin", "v1.0.0.1", "%D/M", "v1.0.0.3"})), -1);
    QVERIFY(!QFileInfo::exists(dir.filePath("M_v1.0.0.3.img")));
}

// The second package is far shorter than the first, 42 bytes against 10041. Comparing the whole
// content proves that no tail of the old one remains after the new data.
void TestPacker::repack_replaces_package()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath("big.bin"), pattern(10000, 9)));
    QVERIFY(write(dir.filePath("small.bin"), "s"));

    Upgrade_package_packer packer;
    QCOMPARE(packer.pack(in_dir(dir, {"%D/big.bin", "v1.0.0.1", "%D/M", "v1.0.0.3"})), 0);
    QCOMPARE(QFileInfo(packer.get_output_path()).size(), 24 + 17 + 10000);
    QCOMPARE(packer.pack(in_dir(dir, {"%D/small.bin", "v1.0.0.1", "%D/M", "v1.0.0.3"})), 0);
    QCOMPARE(read(packer.get_output_path()),
             head("M", v(1, 0, 0, 3), 1) + item("small", v(1, 0, 0, 1), "s"));
}

// The count is stored in one byte, so 255 is the largest; 256 would wrap round to 0.
void TestPacker::item_count_limit_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("result");
    QTest::newRow("255 items fit the count byte") << 255 << 0;
    QTest::newRow("256 items do not") << 256 << -1;
}

void TestPacker::item_count_limit()
{
    QFETCH(int, items);
    QFETCH(int, result);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath("a.bin"), "A"));
    QStringList words;
    // The same image is used for each item. The packer accepts duplicates, and one file is enough
    // to reach the limit.
    for (int i = 0; i < items; ++i)
        words << dir.filePath("a.bin") << "v1.0.0.1";
    words << dir.filePath("M") << "v1.0.0.3";

    Upgrade_package_packer packer;
    QCOMPARE(packer.pack(words), result);
    const QByteArray written = read(dir.filePath("M_v1.0.0.3.img"));
    if (result == 0) {
        QCOMPARE(written.size(), 24 + items * (17 + 1));
        // The count is the last byte of the 24-byte head, at index 23. Both sides are cast because
        // a plain char may be signed, which would turn 255 into -1.
        QCOMPARE(quint8(written.at(23)), quint8(items));
    } else {
        QVERIFY(written.isEmpty());
        QCOMPARE(entries(dir.path()), QStringList({"a.bin"}));
    }
}

// Two separate limits on what a package may be: its total size and the length of its file name.
// The name_bytes column counts the whole file name with _v1.img, so 11 means a model of four
// letters.
void TestPacker::announcement_limits_data()
{
    // A sparse image of a size, and the package name (before "_v1.img").
    QTest::addColumn<qint64>("image_size");
    QTest::addColumn<int>("name_bytes");
    QTest::addColumn<QString>("error"); // empty: the package is written

    // Head 24 + item head 17 + image.
    const qint64 fits = 0xFFFFFF - 24 - 17;
    QTest::newRow("16 MiB - 1 byte") << fits << 11 << "";
    QTest::newRow("16 MiB") << fits + 1 << 11 << "would be 16777216 bytes, 1 over the limit of 16777215";
    QTest::newRow("16 MiB + 1 byte") << fits + 2 << 11 << "would be 16777217 bytes, 2 over the limit of 16777215";
    QTest::newRow("name of 249 bytes") << qint64(10) << 249 << "";
    QTest::newRow("name of 250 bytes") << qint64(10) << 250 << "is 250 bytes in UTF-8, 1 over the limit of 249";
    QTest::newRow("name of 197 bytes") << qint64(10) << 197 << "";
    // A single forbidden length, not a limit: 197 and 199 are both accepted. 0xCC is 204, six more
    // than the name, and by the same sum a name of 249 bytes gives 255, the most one byte can
    // hold.
    QTest::newRow("name of 198 bytes") << qint64(10) << 198 << "length byte would be 0xCC";
    QTest::newRow("name of 199 bytes") << qint64(10) << 199 << "";
}

void TestPacker::announcement_limits()
{
    QFETCH(qint64, image_size);
    QFETCH(int, name_bytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // Resizing gives the file its length without 16 MiB being built in memory. The inner block
        // closes it before the packer opens it.
        QFile image(dir.filePath("a.bin"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QVERIFY(image.resize(image_size));
    }
    const QString model(name_bytes - int(strlen("_v1.img")), QLatin1Char('M'));

    Upgrade_package_packer packer;
    const int result = packer.pack({dir.filePath("a.bin"), "v1", dir.filePath(model), "v1"});
    if (error.isEmpty()) {
        QCOMPARE(result, 0);
        QVERIFY(packer.last_error().isEmpty());
        QCOMPARE(QFileInfo(packer.get_output_path()).fileName().toUtf8().size(), name_bytes);
        QCOMPARE(QFileInfo(packer.get_output_path()).size(), 24 + 17 + image_size);
        return;
    }
    QCOMPARE(result, -1);
    QVERIFY2(packer.last_error().contains(error), qPrintable(packer.last_error()));
    QVERIFY(packer.get_output_path().isEmpty());
    QCOMPARE(entries(dir.path()), QStringList({"a.bin"}));
}

// A confined packer must judge where a path really leads, with links followed, and not how it is
// spelled. error_word is the index in the word list of the path at fault. It is -2 for rows that
// succeed, as -1 is what last_error_word() returns when there is no error.
void TestPacker::confinement_data()
{
    // Below a temporary folder: bundle/ with a.bin, outside/ with b.bin.
    QTest::addColumn<QStringList>("links"); // "name>target", below the temporary folder
    QTest::addColumn<QStringList>("words"); // %B: the bundle folder
    QTest::addColumn<int>("error_word");    // -2: written
    QTest::addColumn<QString>("error");

    const QStringList none;
    QTest::newRow("inside") << none << QStringList{"%B/a.bin", "v1", "%B/M", "v1"} << -2 << "";
    // A link's target is relative to the folder that holds the link, so this one leads to
    // bundle/a.bin and is allowed.
    QTest::newRow("image link inside") << QStringList{"bundle/l.bin>a.bin"}
                                       << QStringList{"%B/l.bin", "v1", "%B/M", "v1"} << -2 << "";
    QTest::newRow("image through dots") << none << QStringList{"%B/../outside/b.bin", "v1", "%B/M", "v1"}
                                        << 0 << "outside the bundle folder";
    QTest::newRow("second image is a link out")
        << QStringList{"bundle/l.bin>../outside/b.bin"}
        << QStringList{"%B/a.bin", "v1", "%B/l.bin", "v1", "%B/M", "v1"} << 2 << "resolves to";
    // As text, d/../M is bundle/M. With the link followed, d is outside/x, its parent is outside,
    // and the package would land at outside/M, so dropping the dots before following links would
    // miss it.
    QTest::newRow("package folder link out, then dots")
        << QStringList{"bundle/d>../outside/x"} << QStringList{"%B/a.bin", "v1", "%B/d/../M", "v1"} << 2
        << "outside the bundle folder";
    // The package name may not be a link at all, even though the target a.bin lies inside the
    // bundle.
    QTest::newRow("package file is a link") << QStringList{"bundle/M_v1.img>a.bin"}
                                            << QStringList{"%B/a.bin", "v1", "%B/M", "v1"} << 2
                                            << "is a link";
    QTest::newRow("missing image") << none << QStringList{"%B/nothing.bin", "v1", "%B/M", "v1"} << 0
                                   << "not found";
}

void TestPacker::confinement()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, words);
    QFETCH(int, error_word);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bundle = dir.filePath("bundle");
    // Files and folders come before the links, since a link can't be created in a folder that
    // doesn't exist yet.
    QVERIFY(write(bundle + "/a.bin", "A"));
    QVERIFY(write(dir.filePath("outside/b.bin"), "B"));
    QVERIFY(QDir().mkpath(dir.filePath("outside/x")));
    for (const QString &link : links) {
        const QStringList parts = link.split(QLatin1Char('>'));
        QVERIFY(QFile::link(parts.at(1), dir.filePath(parts.at(0))));
    }
    for (QString &word : words)
        word.replace(QStringLiteral("%B"), bundle);
    // Taken after the links are made, so the links are part of the state that a refused call has
    // to leave alone.
    const QStringList outside_before = entries(dir.filePath("outside"));
    const QStringList bundle_before = entries(bundle);

    Upgrade_package_packer packer;
    packer.confine_to(bundle);
    const int result = packer.pack(words);
    // Checked before the rows part, because a successful call may not touch the outside folder
    // either.
    QCOMPARE(entries(dir.filePath("outside")), outside_before);
    if (error_word == -2) {
        QCOMPARE(result, 0);
        QCOMPARE(packer.last_error_word(), -1);
        // Canonical paths are compared because the temporary folder may itself be reached through
        // a link, which gives one file two spellings.
        QCOMPARE(QFileInfo(packer.get_output_path()).canonicalFilePath(),
                 QFileInfo(bundle + "/M_v1.img").canonicalFilePath());
        return;
    }
    QCOMPARE(result, -1);
    QCOMPARE(packer.last_error_word(), error_word);
    QVERIFY2(packer.last_error().contains(error), qPrintable(packer.last_error()));
    // The message has to quote the word as the caller gave it, so that it can be found in the list
    // again.
    QVERIFY2(packer.last_error().contains(words.at(error_word)), qPrintable(packer.last_error()));
    QCOMPARE(entries(bundle), bundle_before);
}

// In the Chinese interface a detail is Chinese and still names the bad value,
// the limit and by how much it is over.
void TestPacker::chinese_interface()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write(dir.filePath("a.bin"), "A"));
    // With the 7 bytes of _v1.img the file name comes to 250, one over the limit of 249.
    const QString model(250 - int(strlen("_v1.img")), QLatin1Char('M'));
    QVERIFY(install_translation(QStringLiteral("zh_CN")));
    Upgrade_package_packer packer;
    const int result = packer.pack({dir.filePath("a.bin"), "v1", dir.filePath(model), "v1"});
    const QString name_error = packer.last_error();
    packer.pack({dir.filePath("missing.bin"), "v1", dir.filePath("M"), "v1"});
    const QString missing_error = packer.last_error();
    // English is put back before the comparisons. A failed check leaves the function at once, and
    // any test run after it would then see Chinese details. For the same reason the results are
    // kept in variables until here.
    QVERIFY(install_translation(QStringLiteral("en")));

    QCOMPARE(result, -1);
    QCOMPARE(name_error, QStringLiteral("包文件名 %1_v1.img 的 UTF-8 编码为 250 字节，"
                                        "比通告所能携带的上限 249 字节多 1 字节")
                             .arg(model));
    QCOMPARE(missing_error,
             QStringLiteral("镜像 %1 不存在或不是文件").arg(dir.filePath("missing.bin")));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT that is defined in a source file needs its generated code in the
// same unit.
QTEST_GUILESS_MAIN(TestPacker)
#include "tst_packer.moc"
