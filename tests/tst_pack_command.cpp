// The job's upgrade-configuration side: filling the pack command from a real
// bundle folder and writing the package, with no device attached.
#include "testfiles.h"
#include "process/deviceupgrade.h"
#include "utilities/configs.h"

#include "tempworkdir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using test_files::read;
using test_files::write;

// No device answers on this port, so every query comes back empty.
const QString no_device_entry = QStringLiteral("/nonexistent/ttyNONE : 7K30A");

const QByteArray bundle_keys = "TXAPP_PATH=/tx/txapp\n"
                               "TX2APP_PATH=/tx/tx2app\n"
                               "RXAPP_PATH=/rx/rxapp\n"
                               "LANGUAGE=english.bin\n"
                               "BOXAPP_PATH=/box/boxapp\n"
                               "LOGO_PATH=/logo.bin\n"
                               "RTX_PATH=/rtx/rtx.bin\n"
                               "RTX_BOOT_PATH=/rtx/rtx.boot.bin\n"
                               "PKG_PATH=/7K30A\n"
                               "RX_VER=v1.0.0.1\n"
                               "TX_VER=v1.0.0.2\n"
                               "BOX_VER=v1.0.0.3\n"
                               "RTX_VER=1.0.0.4\n"
                               "RTX_BOOT_VER=v1.0.0.5\n"
                               "MAIN_VER=V1.0.0.\n";

// The folder of this file is what the job puts in front of the configured paths, so it decides
// where images are looked for and where the package goes.
QString config_path(const QString &bundle)
{
    return bundle + QStringLiteral("/7K30A_upg.ini");
}

bool write_config(const QString &bundle, const QByteArray &upgrade_section)
{
    return write(config_path(bundle), "[upgrade]\n" + upgrade_section);
}

// The resource folder's files written below to, each at its own relative path.
bool copy_resources(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
        const QString source = it.next();
        // The part cut from source keeps its leading slash: ":/bundle/a/b.bin" with from
        // ":/bundle" gives "/a/b.bin".
        if (!write(to + source.mid(from.size()), read(source)))
            return false;
        ++copied;
    }
    // A resource folder that is missing yields no files and no error from the iterator, so copying
    // nothing counts as failure.
    return copied > 0;
}

// Where the two first differ; -1 when they are the same.
qsizetype first_difference(const QByteArray &a, const QByteArray &b)
{
    const qsizetype common = qMin<qsizetype>(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
        if (a.at(i) != b.at(i))
            return i;
    // When one is the start of the other, they differ where the shorter ends: "ab" and "abc" give
    // 2.
    return a.size() == b.size() ? -1 : common;
}

// Hidden files are included so that a leftover with a leading dot is found too. Links to folders
// are not followed, so a package reached through a link is counted once, in its real folder.
// Sorting gives a fixed order, which the iterator does not promise.
QStringList images_below(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.img"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    found.sort();
    return found;
}

} // namespace

// Checks the path from configuration to package in steps: the template is chosen by mode, split
// into words, filled, and the resulting command is turned into an image file. Each test builds its
// own temporary bundle, whose path is unknown when the data rows are written, so the rows say %D
// and the test puts the folder in. The port does not exist, which fixes the mode at OLD and the
// unit codes at 0.
class TestPackCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void check_device_version_data();
    void check_device_version();
    void fill_template_data();
    void fill_template();
    void words_split_before_filling_data();
    void words_split_before_filling();
    void no_device_gives_old_mode();
    void configuration_read_afresh();
    void package_from_bundle();
    void package_from_fixture();
    void malformed_commands_data();
    void malformed_commands();
    void package_location_data();
    void package_location();
    void burn_fails_with_pack_error_data();
    void burn_fails_with_pack_error();

private:
    // The tool's settings are read once per process, from the folder current
    // at first use: it must hold them for the whole run.
    std::unique_ptr<TempWorkDir> work_dir;
};

void TestPackCommand::initTestCase()
{
    work_dir = std::make_unique<TempWorkDir>();
    QVERIFY(work_dir->is_valid());
    // With no device the pairing index is 0, so the tests expect _tx0, _rx0 and _box0 behind the
    // application paths; an index mixed up with 3 would show as _tx3.
    QVERIFY(work_dir->write_settings("[sn_pair_tx]\n0=_tx0\n3=_tx3\n"
                                     "[sn_pair_rx]\n0=_rx0\n"
                                     "[sn_pair_box]\n0=_box0\n"));
    QVERIFY(Configs::get_instance() != nullptr);
    // Stops the run at once if the settings were not taken from this folder, before the path tests
    // fail for that reason.
    QCOMPARE(Configs::get_instance()->get_sn_pair(0, 0), QStringLiteral("_tx0"));
}

void TestPackCommand::cleanupTestCase()
{
    work_dir.reset();
}

void TestPackCommand::check_device_version_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    QTest::newRow("V1.0.6.6") << "V1.0.6.6" << true;
    QTest::newRow("V1.0.6.5") << "V1.0.6.5" << false;
    QTest::newRow("v2.0.0.0") << "v2.0.0.0" << true;
    QTest::newRow("zero") << "V0.0.0.0" << true;
    QTest::newRow("model text") << "7K30A" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("one character") << "V" << false;
    QTest::newRow("negative") << "V-1.0.6.6" << false;
}

void TestPackCommand::check_device_version()
{
    QFETCH(QString, text);
    QFETCH(bool, result);
    DeviceUpgrade job{QString(), QString(), Configs::get_instance()};
    QCOMPARE(job.check_device_version(text), result);
}

void TestPackCommand::fill_template_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QString>("expected");

    // Application paths get the pairing suffix, while logo and RTX paths do not. The receiver path
    // is the longest: the folder, "/rx/rxapp", "_rx0", a slash and the language file give
    // "%D/rx/rxapp_rx0/english.bin". Both transmitters use index 0 here and so share the suffix
    // _tx0.
    QTest::newRow("every placeholder")
        << bundle_keys
               + "OLD=%LOGO_PATH% %TX_VER% %TX_PATH% %TX_VER% %TX2_PATH% %TX_VER% %RX_PATH% "
                 "%RX_VER% %BOX_PATH% %BOX_VER% %RTX_PATH% %RTX_VER% %RTX_BOOT_PATH% "
                 "%RTX_BOOT_VER% %PKG_PATH% %TX_SN% %RX_SN% %BOX_SN% %TX2_SN%\n"
        << "%D/logo.bin v1.0.0.2 %D/tx/txapp_tx0 v1.0.0.2 %D/tx/tx2app_tx0 v1.0.0.2 "
           "%D/rx/rxapp_rx0/english.bin v1.0.0.1 %D/box/boxapp_box0 v1.0.0.3 %D/rtx/rtx.bin "
           "1.0.0.4 %D/rtx/rtx.boot.bin v1.0.0.5 %D/7K30A V1.0.0.0 V1.0.0.0 V1.0.0.0 V1.0.0.0";
    QTest::newRow("repeated placeholder")
        << bundle_keys + "OLD=%TX_PATH% v1 %TX_PATH% v2\n"
        << "%D/tx/txapp_tx0 v1 %D/tx/txapp_tx0 v2";
    QTest::newRow("MAIN_VER prefix") << bundle_keys + "OLD=%PKG_PATH% %TX_SN%\n"
                                     << "%D/7K30A V1.0.0.0";
    // Folder and value are joined as they are, so a value needs its own leading slash: the folder
    // followed by "txapp" and "_tx0" gives "%Dtxapp_tx0".
    QTest::newRow("path glued without separator")
        << QByteArray("TXAPP_PATH=txapp\nOLD=%TX_PATH% v1.0.0.2\n") << "%Dtxapp_tx0 v1.0.0.2";
    // Names are matched in exact case, so %tx_path% stays, and so does a lone percent sign.
    QTest::newRow("unknown texts stay") << bundle_keys + "OLD=%FOO% %LOGO_PATH% 100% %tx_path%\n"
                                        << "%FOO% %D/logo.bin 100% %tx_path%";
    // A path without a value leaves the bare folder, a version leaves nothing, and a unit text
    // leaves its code 0 without a prefix. With the template's two blanks that makes "%D", blank,
    // blank, "0".
    QTest::newRow("missing keys read empty") << QByteArray("OLD=%RTX_PATH% %RTX_VER% %RX_SN%\n")
                                             << "%D  0";
    // The slash before the language file is added even when LANGUAGE is missing.
    QTest::newRow("receiver path without language")
        << QByteArray("RXAPP_PATH=/rx\nOLD=%RX_PATH%\n") << "%D/rx_rx0/";
    QTest::newRow("other modes unused") << QByteArray("OLD=a b\nNEW=c d\nNEW_RTX=e f\n") << "a b";
    QTest::newRow("no template") << QByteArray("NEW=c d\n") << "";
    // An INI reader such as QSettings takes an unquoted comma for a list separator, so the
    // template has to be put together again as one text. LOGO_PATH stands after the template here:
    // the order of the keys does not matter.
    QTest::newRow("comma in template") << QByteArray("OLD=%LOGO_PATH% v1,2\nLOGO_PATH=/l.bin\n")
                                       << "%D/l.bin v1,2";
}

void TestPackCommand::fill_template()
{
    QFETCH(QByteArray, section);
    QFETCH(QString, expected);
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    QVERIFY(write_config(bundle.path(), section));

    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    // OLD is already the mode of a new job, before decide_upgrade_mode has been called.
    QCOMPARE(job.get_upgrade_mode(), QStringLiteral("OLD"));
    QCOMPARE(job.build_pack_command(), expected.replace("%D", bundle.path()));
    // Nothing is written while the command is filled.
    QCOMPARE(QDir(bundle.path()).entryList(QDir::Files), QStringList({"7K30A_upg.ini"}));
}

void TestPackCommand::words_split_before_filling_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QStringList>("words");

    // Splitting comes first, so a blank inside a value stays in its word: four words here, where
    // splitting the filled text would give five.
    QTest::newRow("blank in a path") << QByteArray("LOGO_PATH=/my logo.bin\nPKG_PATH=/7K30A\n"
                                                   "OLD=%LOGO_PATH% v1 %PKG_PATH% v2\n")
                                     << QStringList{"%D/my logo.bin", "v1", "%D/7K30A", "v2"};
    QTest::newRow("blank in a version") << QByteArray("TX_VER=v1 beta\nOLD=%TX_VER% x\n")
                                        << QStringList{"v1 beta", "x"};
    // Each single blank separates, so two in a row leave an empty word between them, which is
    // kept.
    QTest::newRow("double blank in the template") << QByteArray("OLD=a  b\n")
                                                  << QStringList{"a", "", "b"};
    // An empty template gives one empty word and not an empty list, as QString::split does.
    QTest::newRow("no template") << QByteArray("NEW=c d\n") << QStringList{""};
    // Paths are filled before versions, as in the whole-command days.
    QTest::newRow("placeholder inside a value")
        << QByteArray("LOGO_PATH=/%TX_VER%.bin\nTX_VER=v2\nOLD=%LOGO_PATH% %TX_VER%\n")
        << QStringList{"%D/v2.bin", "v2"};
}

void TestPackCommand::words_split_before_filling()
{
    QFETCH(QByteArray, section);
    QFETCH(QStringList, words);
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    QVERIFY(write_config(bundle.path(), section));
    for (QString &word : words)
        word.replace("%D", bundle.path());

    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    QCOMPARE(job.build_pack_words(), words);
    // The command is the words joined by blanks. A blank inside a value can no longer be told from
    // a separator there, which is why the words are checked on their own.
    QCOMPARE(job.build_pack_command(), words.join(' '));
}

void TestPackCommand::no_device_gives_old_mode()
{
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    // The three templates differ in their first word, so the filled text shows which one was used.
    QVERIFY(write_config(bundle.path(),
                         bundle_keys + "OLD=%TX_PATH% %TX_SN% %TX2_PATH% %TX2_SN%\n"
                                       "NEW=new %TX_SN%\nNEW_RTX=rtx %TX_SN%\n"));

    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    QCOMPARE(job.decide_upgrade_mode(), false);
    QCOMPARE(job.get_upgrade_mode(), QStringLiteral("OLD"));
    // Unit codes 0: index 0 in the pairing tables, 0 in the unit texts.
    QCOMPARE(job.build_pack_command(),
             bundle.path() + "/tx/txapp_tx0 V1.0.0.0 " + bundle.path()
                 + "/tx/tx2app_tx0 V1.0.0.0");
}

void TestPackCommand::configuration_read_afresh()
{
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    QVERIFY(write_config(bundle.path(), "OLD=first v1\n"));
    // One job serves both builds, so a configuration kept from the constructor or from the first
    // build would be noticed.
    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    QCOMPARE(job.build_pack_command(), QStringLiteral("first v1"));

    // Edited between two burns of the same job; the new size keeps the change
    // visible even within one second of file time.
    QVERIFY(write_config(bundle.path(), "OLD=second edited v2\n"));
    QCOMPARE(job.build_pack_command(), QStringLiteral("second edited v2"));
}

void TestPackCommand::package_from_bundle()
{
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    QVERIFY(write(bundle.filePath("txapp.bin"), QByteArray::fromHex("0102030405")));
    QVERIFY(write_config(bundle.path(), "TXAPP_PATH=/txapp.bin\nTX_VER=v1.0.0.2\n"
                                        "PKG_PATH=/7K30A\nBOX_VER=v1.0.0.3\n"
                                        "OLD=%TX_PATH% %TX_VER% %PKG_PATH% %BOX_VER%\n"));
    // The pairing suffix of TX index 0 is part of the path; give the file that name.
    QVERIFY(QFile::copy(bundle.filePath("txapp.bin"), bundle.filePath("txapp.bin_tx0")));

    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    const QString command = job.build_pack_command();
    QVERIFY(job.make_upgrade_package(command));
    QCOMPARE(job.get_package_path(), bundle.filePath("7K30A_v1.0.0.3.img"));
    // fromHex skips characters that are not hex digits, so the blanks group the bytes for the
    // reader and are not part of the package.
    QCOMPARE(read(job.get_package_path()),
             QByteArray::fromHex("565546 0300 1800 374B33304100000000000000 01000003 01"
                                 "7478617070000000 01000002 05000000 01"
                                 "0102030405"));
}

void TestPackCommand::package_from_fixture()
{
    // A bundle with folders and a model named outside ASCII, and images with
    // every byte value in them. Its package is checked in (written out apart
    // from the builder); Qt 5 and Qt 6 builds both give it byte for byte.
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    // Resources are read-only and the package is written beside the configuration, so the bundle
    // has to be copied to a real folder first.
    QVERIFY(copy_resources(QStringLiteral(":/bundle"), bundle.path()));

    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    QVERIFY(job.make_upgrade_package(job.build_pack_command()));
    const QString name = QStringLiteral("7K30A音箱_v1.2.3.4.img");
    QCOMPARE(job.get_package_path(), bundle.filePath(name));

    const QByteArray built = read(job.get_package_path());
    const QByteArray expected = read(QStringLiteral(":/expected/") + name);
    // Without this, a missing resource and an empty package would compare as equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(built.size(), expected.size());
    // Comparing a position keeps a failure readable: it names the first differing byte.
    QCOMPARE(first_difference(built, expected), qsizetype(-1));
    // The digest also pins the checked-in package: if that file and the builder changed in the
    // same way, the comparisons above would still pass.
    QCOMPARE(QCryptographicHash::hash(built, QCryptographicHash::Sha256).toHex(),
             QByteArray("a45f98efa87060c28f4987a31dbe7ca4b391e71ed7d178f1ffe22c2b1741a33e"));
}

// Split at every blank, the rows give 5, 5, 5, 3 and 1 words, while pairs of path and version need
// an even number. A stray blank must make the command fail and not be skipped over.
void TestPackCommand::malformed_commands_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("trailing blank") << "%D/a.bin v1.0.0.1 %D/M v1.0.0.3 ";
    QTest::newRow("leading blank") << " %D/a.bin v1.0.0.1 %D/M v1.0.0.3";
    QTest::newRow("double blank") << "%D/a.bin  v1.0.0.1 %D/M v1.0.0.3";
    QTest::newRow("odd word count") << "%D/a.bin v1.0.0.1 %D/M";
    QTest::newRow("empty") << "";
}

void TestPackCommand::malformed_commands()
{
    QFETCH(QString, command);
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    // The image exists, so a refusal comes from the form of the command and not from a missing
    // file.
    QVERIFY(write(bundle.filePath("a.bin"), "A"));
    QVERIFY(write_config(bundle.path(), "OLD=x y\n"));

    DeviceUpgrade job(no_device_entry, config_path(bundle.path()), Configs::get_instance());
    QVERIFY(!job.make_upgrade_package(command.replace("%D", bundle.path())));
    QVERIFY(job.get_package_path().isEmpty());
    QCOMPARE(images_below(bundle.path()), QStringList());
}

void TestPackCommand::package_location_data()
{
    QTest::addColumn<QString>("pkg_value");
    QTest::addColumn<QString>("link");
    // An empty package means that the location has to be refused. The rule is that the package
    // lies inside the configuration's folder once dots and links are resolved.
    QTest::addColumn<QString>("package");

    // Layout: <outer>/bundle holds the configuration, <outer>/outside is elsewhere.
    QTest::newRow("beside the configuration") << "/7K30A" << "" << "bundle/7K30A_v1.0.0.3.img";
    QTest::newRow("in a subfolder") << "/out/7K30A" << "" << "bundle/out/7K30A_v1.0.0.3.img";
    QTest::newRow("dots that stay inside") << "/out/../7K30A" << ""
                                           << "bundle/7K30A_v1.0.0.3.img";
    QTest::newRow("dots that leave") << "/../outside/7K30A" << "" << "";
    QTest::newRow("dots up to the parent") << "/../7K30A" << "" << "";
    // "bundle2" begins with "bundle", so comparing the paths as plain text without a separator
    // would take it for inside.
    QTest::newRow("sibling sharing the name") << "/../bundle2/7K30A" << "" << "";
    // Without its slash the value joins the folder name, "bundle7K30A", and the package would land
    // beside the bundle.
    QTest::newRow("glued to the folder name") << "7K30A" << "" << "";
    // The path reads as inside the bundle; following the link shows that it is not.
    QTest::newRow("through a link out") << "/link/7K30A" << "outside" << "";
    QTest::newRow("through a link in") << "/link/7K30A" << "bundle/out"
                                       << "bundle/out/7K30A_v1.0.0.3.img";
}

void TestPackCommand::package_location()
{
    QFETCH(QString, pkg_value);
    QFETCH(QString, link);
    QFETCH(QString, package);

    QTemporaryDir outer;
    QVERIFY(outer.isValid());
    const QString bundle = outer.filePath("bundle");
    // Every target folder exists, so a refusal is about the location and not about a folder that
    // cannot be opened.
    QVERIFY(QDir().mkpath(bundle + "/out"));
    QVERIFY(QDir().mkpath(outer.filePath("outside")));
    QVERIFY(QDir().mkpath(outer.filePath("bundle2")));
    QVERIFY(write(bundle + "/box.bin", "BOX"));
    if (!link.isEmpty())
        QVERIFY(QFile::link(outer.filePath(link), bundle + "/link"));
    QVERIFY(write_config(bundle, "BOXAPP_PATH=/box.bin\nBOX_VER=v1.0.0.3\nPKG_PATH="
                                     + pkg_value.toUtf8()
                                     + "\nOLD=%BOX_PATH% %BOX_VER% %PKG_PATH% %BOX_VER%\n"));
    // The filled box path carries the pairing suffix, "/box.bin_box0", so the image needs that
    // name to be found.
    QVERIFY(QFile::rename(bundle + "/box.bin", bundle + "/box.bin_box0"));

    DeviceUpgrade job(no_device_entry, config_path(bundle), Configs::get_instance());
    const bool ok = job.make_upgrade_package(job.build_pack_command());
    QCOMPARE(ok, !package.isEmpty());
    if (ok) {
        // Compared in canonical form, since the path may run through dots or a link. That form is
        // empty for a file that does not exist, so the count below is needed to show that a
        // package was written.
        QCOMPARE(QFileInfo(job.get_package_path()).canonicalFilePath(),
                 QFileInfo(outer.filePath(package)).canonicalFilePath());
        QCOMPARE(images_below(outer.path()).size(), 1);
    } else {
        QVERIFY(job.get_package_path().isEmpty());
        QCOMPARE(images_below(outer.path()), QStringList());
        // Looks for files of any name directly beside the bundle, where an escaping package or a
        // part of one would be left.
        QCOMPARE(QDir(outer.path()).entryList(QDir::Files), QStringList());
    }
}

void TestPackCommand::burn_fails_with_pack_error_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::newRow("package outside the bundle")
        << QByteArray("BOXAPP_PATH=/box.bin\nPKG_PATH=/../7K30A\n"
                      "OLD=%BOX_PATH% v1.0.0.3 %PKG_PATH% v1.0.0.3\n");
    QTest::newRow("package name taken by a folder")
        << QByteArray("BOXAPP_PATH=/box.bin\nPKG_PATH=/taken\n"
                      "OLD=%BOX_PATH% v1.0.0.3 %PKG_PATH% v1.0.0.3\n");
    // The other parts of this command are in order; the image "/nothing.bin_box0" alone is
    // missing.
    QTest::newRow("missing image")
        << QByteArray("BOXAPP_PATH=/nothing.bin\nPKG_PATH=/7K30A\n"
                      "OLD=%BOX_PATH% v1.0.0.3 %PKG_PATH% v1.0.0.3\n");
    QTest::newRow("no template") << QByteArray("PKG_PATH=/7K30A\n");
}

void TestPackCommand::burn_fails_with_pack_error()
{
    QFETCH(QByteArray, section);
    QTemporaryDir outer;
    QVERIFY(outer.isValid());
    const QString bundle = outer.filePath("bundle");
    QVERIFY(write(bundle + "/box.bin_box0", "BOX"));
    QVERIFY(QDir().mkpath(bundle + "/taken_v1.0.0.3.img"));
    QVERIFY(write_config(bundle, section));

    // No device answers, so the mode is OLD and the package decides the result.
    DeviceUpgrade job(no_device_entry, config_path(bundle), Configs::get_instance());
    QCOMPARE(job.start_device_upgrade(), -2);
    // images_below lists files only, so the folder named taken_v1.0.0.3.img does not count as a
    // package.
    QCOMPARE(images_below(outer.path()), QStringList());
}

// The job needs no widgets, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestPackCommand)
#include "tst_pack_command.moc"
