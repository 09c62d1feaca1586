// Bundles crafted to lead the package or an image out of the bundle folder,
// or past what the file announcement carries: the burn refuses each before a
// byte is written or sent, naming the setting and the path. A bundle folder
// with blanks burns the same package as one without.

#include "testfiles.h"
#include "process/burnresult.h"
#include "process/deviceupgrade.h"
#include "utilities/configs.h"
#include "utilities/translation.h"

#include "boxsim.h"
#include "tempworkdir.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {

using test_files::read;
using test_files::write;

const QString base_template =
    QStringLiteral("%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %PKG_PATH% %BOX_VER%");
const QString package_name = QStringLiteral("7K30A_v1.0.0.3.img");
// What follows the PKG_PATH name in the package's file name: "_v1.0.0.3.img".
constexpr int package_suffix_bytes = 13;

// Larger images are sparse: only their size matters to the checks.
constexpr qint64 sparse_from = 1024 * 1024;

// The seed shifts the byte pattern, so files made with different seeds differ. i / 509 moves it on
// by one every 509 bytes, which keeps the content from simply repeating every 256: bytes 0 and 256
// are both seed, byte 512 is seed + 1.
bool make_file(const QString &path, qint64 size, int seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Resized but not filled, so a 300 MB row takes no time to write. It also keeps the int(size)
    // further down within range.
    if (size >= sparse_from) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    }
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 11 + seed + i / 509) & 0xFF);
    return write(path, bytes);
}

// The upgrade configuration: defaults, with a row's "KEY=value" lines on
// top; TEMPLATE is the pack template of all three modes.
QByteArray bundle_ini(const QStringList &overrides)
{
    // A sorted map, so the same rows give the same file. An override replaces the default of that
    // name; a new name such as TX2APP_PATH is added.
    QMap<QString, QString> keys{{"LOGO_PATH", "/logo.bin"}, {"TXAPP_PATH", "/txapp.bin"},
                                {"PKG_PATH", "/7K30A"},     {"TX_VER", "v1.0.0.2"},
                                {"BOX_VER", "v1.0.0.3"}};
    QString pack_template = base_template;
    for (const QString &line : overrides) {
        // Split at the first "=", so a value may hold further ones.
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1String("TEMPLATE=")))
            pack_template = line.mid(equals + 1);
        else
            keys[line.left(equals)] = line.mid(equals + 1);
    }
    QString ini = QStringLiteral("[upgrade]\n");
    // The same template stands under each mode, so a row's outcome does not depend on the mode the
    // burn picks. The quotes keep the words together as one value.
    for (const QString mode : {"OLD", "NEW", "NEW_RTX"})
        ini += mode + QStringLiteral("=\"") + pack_template + QStringLiteral("\"\n");
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        ini += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n');
    return ini.toUtf8();
}

// An entry of snapshot(): links with their target, files with their size
// and (when small) a digest of their bytes.
QString entry_of(const QString &root, const QFileInfo &info)
{
    const QString name = QDir(root).relativeFilePath(info.filePath());
    // Tested before isDir() and size(), which follow links: a link to a folder would pass for a
    // folder, and a dangling one for a file of size 0.
    if (info.isSymLink())
        return name + QStringLiteral(" -> ") + info.symLinkTarget();
    if (info.isDir())
        return name + QLatin1Char('/');
    if (info.size() >= sparse_from)
        return name + QStringLiteral(" %1").arg(info.size());
    return name + QStringLiteral(" %1 %2").arg(info.size()).arg(QString::fromLatin1(
                      QCryptographicHash::hash(read(info.filePath()), QCryptographicHash::Sha1).toHex()));
}

// Every entry below root, links not followed.
QStringList snapshot(const QString &root)
{
    QStringList entries;
    // On Unix a dangling link is listed only with System. Without FollowSymlinks a file that can
    // also be reached through a link appears once, under its real folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << entry_of(root, it.fileInfo());
    }
    entries.sort();
    return entries;
}

// {O}: the outer temporary folder as created; {R}: the same with links resolved;
// {r}: {R} without its leading "/".
QString expand(QString text, const QString &outer)
{
    // The two forms differ where the temporary folder itself lies behind a link: with /tmp a link
    // to /private/tmp, {O} is /tmp/x, {R} is /private/tmp/x and {r} is private/tmp/x. The outer
    // folder must exist, or the resolved path is empty.
    const QString real = QFileInfo(outer).canonicalFilePath();
    return text.replace(QStringLiteral("{O}"), outer)
        .replace(QStringLiteral("{R}"), real)
        .replace(QStringLiteral("{r}"), real.mid(1));
}

QStringList expand(QStringList texts, const QString &outer)
{
    for (QString &text : texts)
        text = expand(text, outer);
    return texts;
}

QString name_of(int bytes)
{
    // The suffix counts towards the length: for 250 bytes the setting gets 237 letters, as 237 +
    // 13 = 250. Each letter is one byte in UTF-8.
    return QStringLiteral("PKG_PATH=/") + QString(bytes - package_suffix_bytes, QLatin1Char('N'));
}

} // namespace

// Each row of crafted_bundles() gets its own folder, simulator and job, so rows do not affect each
// other; the settings and the working folder last for the whole run.
class TestBundleSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void crafted_bundles_data();
    void crafted_bundles();
    void blanks_in_the_folder_data();
    void blanks_in_the_folder();

private:
    // The tool's settings, read once per process from the folder current at
    // first use: none, so no pairing suffix joins the image paths.
    std::unique_ptr<TempWorkDir> work;
};

void TestBundleSafety::initTestCase()
{
    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->is_valid());
    // The refusals are compared in English: the interface's language here.
    QString error;
    QVERIFY2(install_translation(QStringLiteral("en"), &error), qPrintable(error));
    // The paths expected in the rows carry no pairing suffix, so this has to hold before they mean
    // anything.
    QVERIFY(Configs::get_instance()->get_sn_pair(0, 0).isEmpty());
}

void TestBundleSafety::cleanupTestCase()
{
    work.reset();
}

void TestBundleSafety::crafted_bundles_data()
{
    // Layout below a temporary folder: bundle/ with logo.bin, txapp.bin and the
    // configuration; outside/ with secret.bin and the folder deep/.
    QTest::addColumn<QStringList>("keys");  // over the defaults of bundle_ini()
    QTest::addColumn<QStringList>("links"); // "name>target"; an existing name is replaced
    QTest::addColumn<QStringList>("files"); // "name:size", more files
    QTest::addColumn<bool>("built");
    QTest::addColumn<QString>("detail_start"); // of the refusal's detail text
    QTest::addColumn<QString>("detail_part");

    const QStringList none;
    // Written with {R} because the message names the bundle folder in its resolved form.
    const QString outside_bundle = QStringLiteral("outside the bundle folder {R}/bundle");

    // The package.
    QTest::newRow("package through a link, then ..")
        << QStringList{"PKG_PATH=/lnk/../7K30A"} << QStringList{"bundle/lnk>../outside/deep"}
        << none << false
        << "PKG_PATH, BOX_VER: package path {O}/bundle/lnk/../7K30A_v1.0.0.3.img resolves to "
           "{R}/outside/7K30A_v1.0.0.3.img"
        << outside_bundle;
    // The version is part of the file name, so a "/" in it makes folders: "7K30A" + "_" +
    // "v1/../7K30A" + ".img" is 7K30A_v1/../7K30A.img. Since 7K30A_v1 is a link to outside/deep,
    // the ".." leads to outside/. Cancelling the two as mere text would give bundle/7K30A.img and
    // miss the way out.
    QTest::newRow("package version through a link")
        << QStringList{"BOX_VER=v1/../7K30A"} << QStringList{"bundle/7K30A_v1>../outside/deep"}
        << none << false
        << "PKG_PATH, BOX_VER: package path {O}/bundle/7K30A_v1/../7K30A.img resolves to "
           "{R}/outside/7K30A.img"
        << outside_bundle;
    QTest::newRow("package dots out") << QStringList{"PKG_PATH=/../outside/7K30A"} << none << none
                                      << false
                                      << "PKG_PATH, BOX_VER: package path "
                                         "{O}/bundle/../outside/7K30A_v1.0.0.3.img resolves to "
                                         "{R}/outside/7K30A_v1.0.0.3.img"
                                      << outside_bundle;
    QTest::newRow("package folder is a link out")
        << QStringList{"PKG_PATH=/out/7K30A"} << QStringList{"bundle/out>{O}/outside"} << none
        << false << "PKG_PATH, BOX_VER: package path {O}/bundle/out/7K30A_v1.0.0.3.img resolves to"
        << outside_bundle;
    // Here the message is about the link itself: opening that name for writing would overwrite
    // outside/secret.bin.
    QTest::newRow("package file is a link out")
        << none << QStringList{"bundle/7K30A_v1.0.0.3.img>../outside/secret.bin"} << none << false
        << "PKG_PATH, BOX_VER: package path {O}/bundle/7K30A_v1.0.0.3.img is a link" << "secret.bin";
    // QFileInfo::exists() is false for a dangling link, as if the name were free, yet opening it
    // for writing would create outside/new.img.
    QTest::newRow("package file is a dangling link")
        << none << QStringList{"bundle/7K30A_v1.0.0.3.img>../outside/new.img"} << none << false
        << "PKG_PATH, BOX_VER: package path {O}/bundle/7K30A_v1.0.0.3.img is a link" << "new.img";
    QTest::newRow("package folder missing")
        << QStringList{"PKG_PATH=/nowhere/7K30A"} << none << none << false
        << "PKG_PATH, BOX_VER: the folder of the package {O}/bundle/nowhere/7K30A_v1.0.0.3.img does not "
           "exist"
        << "";

    // The images.
    QTest::newRow("logo dots out")
        << QStringList{"LOGO_PATH=/../outside/secret.bin"} << none << none << false
        << "LOGO_PATH: image {O}/bundle/../outside/secret.bin resolves to {R}/outside/secret.bin"
        << outside_bundle;
    // ".." at the root stays at the root, so 40 steps reach it from a folder less than 40 levels
    // deep; {r} then leads down again. The expected start stops after two steps, enough to
    // recognise the path.
    QTest::newRow("logo dots up to the root and down")
        << QStringList{"LOGO_PATH=/" + QString("../").repeated(40) + "{r}/outside/secret.bin"}
        << none << none << false << "LOGO_PATH: image {O}/bundle/../../" << outside_bundle;
    QTest::newRow("logo is a link to a file outside")
        << none << QStringList{"bundle/logo.bin>{O}/outside/secret.bin"} << none << false
        << "LOGO_PATH: image {O}/bundle/logo.bin resolves to {R}/outside/secret.bin"
        << outside_bundle;
    QTest::newRow("image folder is a link out")
        << QStringList{"TXAPP_PATH=/tx/txapp.bin"} << QStringList{"bundle/tx>../outside"}
        << QStringList{"outside/txapp.bin:500"} << false
        << "TXAPP_PATH: image {O}/bundle/tx/txapp.bin resolves to {R}/outside/txapp.bin"
        << outside_bundle;
    // tx2app.bin is an ordinary file inside the bundle; the one that leads out is txapp.bin, read
    // for the same item. The message therefore pairs the setting TX2APP_PATH with the path of
    // txapp.bin.
    QTest::newRow("tx2app item reads a txapp that leads out")
        << QStringList{"TEMPLATE=%TX2_PATH% %TX_VER% %PKG_PATH% %BOX_VER%",
                       "TX2APP_PATH=/tx2app.bin"}
        << QStringList{"bundle/txapp.bin>../outside/secret.bin"}
        << QStringList{"bundle/tx2app.bin:100"} << false
        << "TX2APP_PATH: image {O}/bundle/txapp.bin resolves to {R}/outside/secret.bin"
        << outside_bundle;
    // LANGUAGE is joined to the RXAPP_PATH folder: two steps up from bundle/rx is the outer
    // folder, and from there the path goes to outside/secret.bin. english.bin makes the folder rx
    // exist.
    QTest::newRow("receiver language climbs out")
        << QStringList{"TEMPLATE=%RX_PATH% %RX_VER% %PKG_PATH% %BOX_VER%", "RXAPP_PATH=/rx",
                       "LANGUAGE=../../outside/secret.bin", "RX_VER=v1.0.0.4"}
        << none << QStringList{"bundle/rx/english.bin:100"} << false
        << "RXAPP_PATH, LANGUAGE: image {O}/bundle/rx/../../outside/secret.bin resolves to "
           "{R}/outside/secret.bin"
        << outside_bundle;
    QTest::newRow("path written into the template")
        << QStringList{"TEMPLATE=%LOGO_PATH% v1.0.0.1 {O}/outside/secret.bin v1.0.0.2 %PKG_PATH% "
                       "%BOX_VER%"}
        << none << none << false << ""
        << " word 3: image {O}/outside/secret.bin resolves to {R}/outside/secret.bin";

    // What the announcement carries: the size in 24 bits.
    const QString box_only = QStringLiteral("TEMPLATE=%BOX_PATH% %BOX_VER% %PKG_PATH% %BOX_VER%");
    // The package is 41 bytes longer than its one image: 314572800 + 41 = 314572841, which is
    // 297795626 more than 16777215.
    QTest::newRow("image of 300 MB")
        << QStringList{box_only, "BOXAPP_PATH=/box.bin"} << none
        << QStringList{"bundle/box.bin:314572800"} << false
        << "package {O}/bundle/7K30A_v1.0.0.3.img would be 314572841 bytes, 297795626 over the "
           "limit of 16777215"
        << "";
    // 16777176 + 41 = 16777217. The largest number in 24 bits is 16777215, one below 16 MiB, hence
    // 2 over.
    QTest::newRow("package of 16 MiB + 1 byte")
        << QStringList{box_only, "BOXAPP_PATH=/box.bin"} << none
        << QStringList{"bundle/box.bin:16777176"} << false
        << "package {O}/bundle/7K30A_v1.0.0.3.img would be 16777217 bytes, 2 over" << "";
    QTest::newRow("package of 16 MiB")
        << QStringList{box_only, "BOXAPP_PATH=/box.bin"} << none
        << QStringList{"bundle/box.bin:16777175"} << false
        << "package {O}/bundle/7K30A_v1.0.0.3.img would be 16777216 bytes, 1 over" << "";

    // The length byte of the name: name bytes + 6, at most 255, never 0xCC.
    const QString name_limit = QStringLiteral("PKG_PATH, BOX_VER: package file name ");
    QTest::newRow("name of 250 bytes") << QStringList{name_of(250)} << none << none << false
                                       << name_limit
                                       << " is 250 bytes in UTF-8, 1 over the limit of 249";
    // 253 + 6 = 259 would wrap to 3 in a single byte and look like a proper length.
    QTest::newRow("name of 253 bytes") << QStringList{name_of(253)} << none << none << false
                                       << name_limit
                                       << " is 253 bytes in UTF-8, 4 over the limit of 249";
    QTest::newRow("name of 198 bytes") << QStringList{name_of(198)} << none << none << false
                                       << name_limit << " is 198 bytes in UTF-8: the announcement's "
                                                        "length byte would be 0xCC";
    // Bytes count, not characters: U+56FA takes 3 bytes in UTF-8, so 61 * 3 + 2 + 13 = 198,
    // although the name has just 76 characters.
    QTest::newRow("name of 198 bytes, Chinese")
        << QStringList{"PKG_PATH=/" + QString(61, QChar(0x56FA)) + "NN"} << none << none << false
        << name_limit << " is 198 bytes in UTF-8";
    QTest::newRow("name of 249 bytes") << QStringList{name_of(249)} << none << none << true << ""
                                       << "";
    // The neighbours of the refused 198 must pass: 197 + 6 = 203 (0xCB) here, 199 + 6 = 205 (0xCD)
    // in the next row.
    QTest::newRow("name of 197 bytes") << QStringList{name_of(197)} << none << none << true << ""
                                       << "";
    QTest::newRow("name of 199 bytes") << QStringList{name_of(199)} << none << none << true << ""
                                       << "";

    // Links and dots that stay inside are the bundle's own business.
    QTest::newRow("logo is a link inside")
        << none << QStringList{"bundle/logo.bin>images/logo-v3.bin"}
        << QStringList{"bundle/images/logo-v3.bin:3000"} << true << "" << "";
    // The file keep is there to make bundle/images exist; the package is written through the link
    // and lands in images/.
    QTest::newRow("package folder is a link inside")
        << QStringList{"PKG_PATH=/out/7K30A"} << QStringList{"bundle/out>images"}
        << QStringList{"bundle/images/keep:1"} << true << "" << "";
    QTest::newRow("dots that stay inside") << QStringList{"PKG_PATH=/sub/../7K30A"} << none
                                           << QStringList{"bundle/sub/keep:1"} << true << "" << "";
}

void TestBundleSafety::crafted_bundles()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, links);
    QFETCH(QStringList, files);
    QFETCH(bool, built);
    QFETCH(QString, detail_start);
    QFETCH(QString, detail_part);

    QTemporaryDir outer_dir;
    QVERIFY(outer_dir.isValid());
    const QString outer = outer_dir.path();
    QVERIFY(make_file(outer + "/bundle/logo.bin", 3000, 1));
    QVERIFY(make_file(outer + "/bundle/txapp.bin", 5000, 2));
    QVERIFY(write(outer + "/outside/secret.bin", "SECRET"));
    QVERIFY(QDir().mkpath(outer + "/outside/deep"));
    // Files come before links: a file written later could go through a link to its target.
    for (const QString &file : files) {
        const QStringList parts = file.split(QLatin1Char(':'));
        QVERIFY(make_file(outer + "/" + parts.at(0), parts.at(1).toLongLong(), 3));
    }
    for (const QString &link : expand(links, outer)) {
        const QStringList parts = link.split(QLatin1Char('>'));
        const QString name = outer + "/" + parts.at(0);
        // QFile::link() fails if the name is taken. For a free name the remove() fails without
        // harm. It does not remove folders, so a row cannot put a link in place of one.
        QFile::remove(name);
        QVERIFY2(QFile::link(parts.at(1), name), qPrintable(name));
    }
    const QString config = outer + "/bundle/7K30A_upg.ini";
    QVERIFY(write(config, bundle_ini(expand(keys, outer))));
    // Taken once the configuration is written and before the job exists, so a difference found
    // later comes from the burn.
    const QStringList before = snapshot(outer);

    BoxSim sim;
    QVERIFY2(sim.start(), qPrintable(sim.output()));
    DeviceUpgrade job(sim.device_paths().value(0) + " : 7K30A", config, Configs::get_instance());
    QVERIFY(job.is_port_open());
    const int result = job.start_device_upgrade();

    if (!built) {
        const QString detail = job.pack_error_text();
        QCOMPARE(result, int(burn_pack_error));
        QVERIFY2(detail.startsWith(expand(detail_start, outer)), qPrintable(detail));
        QVERIFY2(detail.contains(expand(detail_part, outer)), qPrintable(detail));
        QVERIFY(job.get_package_path().isEmpty());
        // Nothing written anywhere, nothing sent past the version query.
        QCOMPARE(snapshot(outer), before);
        QCOMPARE(sim.count_events("rx cmd=a1"), 0);
        QCOMPARE(sim.count_events("rx cmd=a2"), 0);
        QCOMPARE(sim.count_events("rx cmd=a3"), 0);
        return;
    }

    QCOMPARE(result, int(burn_ok));
    QVERIFY(job.pack_error_text().isEmpty());
    const QString real_outer = QFileInfo(outer).canonicalFilePath();
    const QFileInfo package(job.get_package_path());
    // Resolved paths are compared, as the plain path of a package written through bundle/out would
    // not show where the file really is. The closing "/" keeps a neighbour such as bundle2/ from
    // passing.
    QVERIFY2(package.canonicalFilePath().startsWith(real_outer + "/bundle/"),
             qPrintable(package.filePath()));
    const QByteArray bytes = read(package.filePath());
    QVERIFY(bytes.startsWith("VUF"));
    QVERIFY(sim.wait_for_event("verdict"));
    QCOMPARE(sim.count_events("verdict ok"), 1);
    QCOMPARE(sim.received_file(package.fileName()), bytes);

    // The package is the one new entry.
    QStringList expected = before;
    // Both paths are resolved, so the relative name matches that of snapshot(): a package written
    // at bundle/out/ is listed under bundle/images/, because the iterator does not enter the link.
    expected << entry_of(real_outer, QFileInfo(package.canonicalFilePath()));
    expected.sort();
    QCOMPARE(snapshot(outer), expected);
}

void TestBundleSafety::blanks_in_the_folder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("New folder (2)") << "New folder (2)";
    QTest::newRow("two blanks in a row") << "firmware  v1";
    // Fails if the path is trimmed somewhere: the folder without its outer blanks does not exist.
    QTest::newRow("leading and trailing blanks") << " bundle ";
    QTest::newRow("Chinese with a blank") << QString::fromUtf8("固件 升级包");
}

void TestBundleSafety::blanks_in_the_folder()
{
    QFETCH(QString, folder);
    QTemporaryDir outer;
    QVERIFY(outer.isValid());

    // The same bundle twice: once under a plain name, once under one with blanks.
    QByteArray packages[2];
    const QString bundles[2] = {outer.filePath("plain"), outer.filePath(folder)};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(make_file(bundles[i] + "/logo.bin", 3000, 1));
        QVERIFY(make_file(bundles[i] + "/txapp.bin", 5000, 2));
        QVERIFY(write(bundles[i] + "/7K30A_upg.ini", bundle_ini({})));

        BoxSim sim;
        QVERIFY2(sim.start(), qPrintable(sim.output()));
        DeviceUpgrade job(sim.device_paths().value(0) + " : 7K30A", bundles[i] + "/7K30A_upg.ini",
                          Configs::get_instance());
        QVERIFY(job.is_port_open());
        // The mode comes first, as it selects the template that the words are built from.
        QVERIFY(job.decide_upgrade_mode());
        const QStringList words = job.build_pack_words();
        // A path broken at its blanks would raise the count: with "New folder (2)" three paths of
        // three pieces each plus three versions make 12.
        QCOMPARE(words.size(), 6);
        QCOMPARE(words.at(0), bundles[i] + "/logo.bin");
        QCOMPARE(words.at(4), bundles[i] + "/7K30A");

        QCOMPARE(job.start_device_upgrade(), int(burn_ok));
        QCOMPARE(job.get_package_path(), bundles[i] + "/" + package_name);
        packages[i] = read(job.get_package_path());
        QVERIFY(sim.wait_for_event("verdict"));
        QCOMPARE(sim.count_events("verdict ok"), 1);
        QCOMPARE(sim.received_file(package_name), packages[i]);
    }
    QVERIFY(packages[0].startsWith("VUF"));
    // Compared as hex so that a failure prints readable bytes. Equality also shows that the
    // folder's name does not enter the package.
    QCOMPARE(packages[1].toHex(), packages[0].toHex());
}

// No widgets are used, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestBundleSafety)
#include "tst_bundle_safety.moc"
