// Inputs the fuzz targets once stopped on, replayed through the same code
// paths as ordinary tests.
#include "testfiles.h"
#include "expectedpackage.h"
#include "package/upgrade_package_packer.h"
#include "sim/package_check.h"
#include "tempworkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace expected_package;

namespace {

using test_files::read;

} // namespace

class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void packer_long_non_ascii_package_name();
    void packer_package_path_starting_with_colon();
};

// A package version text ending in 56 replacement characters makes a file
// name of more than 200 UTF-8 bytes; the pack still succeeds.
void TestFuzzRegressions::packer_long_non_ascii_package_name()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    const QByteArray logo = QByteArray::fromHex("392e392e392e3920254400000000000000000000000000");
    QVERIFY(dir.write_file("sub/logo.bin", logo));

    const QString version = QStringLiteral("v1.10.0.1!") + QString(56, QChar(0xFFFD));
    Upgrade_package_packer packer;
    QCOMPARE(packer.pack({dir.file_path("sub/logo.bin"), "R2.1.0.0",
                          dir.file_path("AModelNameLongerThanTwelve"), version}),
             0);
    const QString output = dir.file_path("AModelNameLongerThanTwelve_") + version + ".img";
    QCOMPARE(packer.get_output_path(), output);
    const QByteArray expected = head("AModelNameLo", QByteArray::fromHex("01010000"), 1)
                                + item("logo", QByteArray::fromHex("02010000"), padded("R2.1.0.0", 16) + logo);
    QCOMPARE(read(output), expected);
    QVERIFY(boxsim::check_package(expected).valid);
}

// Qt reads a path that starts with ":" from its resources, but the package
// itself is written to disk under that name, relative to the current folder.
void TestFuzzRegressions::packer_package_path_starting_with_colon()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    const QByteArray image = QByteArray::fromHex("6e6e646e6e6eff6e");
    QVERIFY(dir.write_file("averyveryverylongimagename.bin", image));

    Upgrade_package_packer packer;
    QCOMPARE(packer.pack({dir.file_path("averyveryverylongimagename.bin"), "v9.9.9.9", ":%D", "1.0.0.3"}), 0);
    QCOMPARE(packer.get_output_path(), QStringLiteral(":%D_1.0.0.3.img"));
    QCOMPARE(read("./:%D_1.0.0.3.img"),
             head(":%D", QByteArray::fromHex("00000300"), 1)
                 + item("averyver", QByteArray::fromHex("09090909"), image));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
             QStringList({":%D_1.0.0.3.img", "averyveryverylongimagename.bin"}));
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzz_regressions.moc"
