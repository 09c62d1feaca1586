// Runs the package builder on arbitrary pack commands over a small bundle
// whose image files the input writes, and checks every result against a
// package built independently here.
//
// Input layout:
//   byte 0        flags; bit 0: put an older package where the first command
//                 writes, so a failed pack can be seen to keep it intact;
//                 bit 1: confine the builder to the bundle folder
//   command text  up to the first 00 byte, UTF-8; "\n" separates several
//                 packs on the same builder; words split at every blank
//   image records slot byte, 16-bit little-endian length, data; bit 7 of the
//                 slot byte repeats the data to 63.5-64.5 KiB, either side of
//                 the builder's 64 KiB read block
// Words "%<letter><rest>" name bundle files (see tokens below); other words
// are taken as they are, with "/" made "_" so nothing lands outside the bundle.
// While a run lasts the bundle is the current folder, so plain words are
// relative to it; give libFuzzer an absolute -artifact_prefix.

#include "package/upgrade_package_packer.h"
#include "text/utf8text.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Image slots: fixed relative names in the bundle.
const char *const slot_names[] = {
    "logo.bin", "txapp.bin", "tx2app.bin", "rx.bin",
    "rtx.boot.bin", "\xe5\x9b\xbe\xe5\x83\x8f.bin" /* non-ASCII */, "sub/logo.bin",
    "averyveryverylongimagename.bin",
};
constexpr int slot_count = int(sizeof slot_names / sizeof slot_names[0]);

// Input images stay small; one flag stretches them across the 64 KiB read block.
constexpr int stretched_base = 64 * 1024 - 512;

struct Fixture
{
    Fixture()
    {
        qInstallMessageHandler(quiet);
        static int argc = 1;
        static char name[] = "fuzz_packer";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        check(root.isValid());
        bundle = root.filePath(QStringLiteral("bundle"));
        check(QDir().mkpath(bundle));
        tokens.insert(QLatin1Char('P'), bundle + QStringLiteral("/7K30A"));
        tokens.insert(QLatin1Char('M'), bundle + QStringLiteral("/AModelNameLongerThanTwelve"));
        tokens.insert(QLatin1Char('D'), bundle + QStringLiteral("/sub"));
        tokens.insert(QLatin1Char('X'), bundle + QStringLiteral("/missing.bin"));
        const char letters[] = "LT2RBUSN";
        for (int i = 0; i < slot_count; ++i)
            tokens.insert(QLatin1Char(letters[i]), bundle + QLatin1Char('/') + QString::fromUtf8(slot_names[i]));
    }
    QCoreApplication *app = nullptr;
    // Removed when the process exits normally.
    // The name must hold neither "logo.bin" nor "tx2app": paths are searched for them.
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/fuzzpk-XXXXXX")};
    QString bundle;
    QMap<QChar, QString> tokens;
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void clear_bundle(const QString &bundle)
{
    QDir dir(bundle);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Not dir.filePath(): a name starting with ":" counts as absolute there.
        const QString path = bundle + QLatin1Char('/') + name;
        QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            check(QDir(path).removeRecursively());
        else
            check(QFile::remove(path));
    }
    check(dir.mkpath(QStringLiteral("sub")));
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the bundle, relative, with its size.
QMap<QString, qint64> listing(const QString &bundle)
{
    QMap<QString, qint64> files;
    QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.insert(it.filePath().mid(bundle.size() + 1), it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    return files;
}

// QFile reads a path that starts with ":" from Qt's resources, while
// QSaveFile writes it to disk; the package is looked at on disk.
QString on_disk(const QString &path)
{
    return path.startsWith(QLatin1Char(':')) ? QStringLiteral("./") + path : path;
}

QString map_word(const QString &word)
{
    if (word.size() >= 2 && word.at(0) == QLatin1Char('%')) {
        const auto it = fixture().tokens.constFind(word.at(1));
        if (it != fixture().tokens.constEnd()) {
            QString rest = word.mid(2);
            rest.replace(QLatin1Char('/'), QLatin1Char('_'));
            return it.value() + rest;
        }
    }
    QString plain = word;
    plain.replace(QLatin1Char('/'), QLatin1Char('_'));
    return plain;
}

// Reference rules, written apart from the builder.
QByteArray version_bytes(const QString &text)
{
    QString digits = text.mid(1);
    digits.remove(QLatin1Char('.'));
    QByteArray out(4, '\0');
    for (int i = 0; i < 4 && i < digits.size(); ++i) {
        const ushort c = digits.at(i).unicode();
        if (c >= '0' && c <= '9')
            out[i] = char(c - '0');
    }
    return out;
}

QString reference_base_name(const QString &path)
{
    QString name = path;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128
        && name.at(0).isLetter())
        name.remove(0, 2);
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(cut + 1);
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QByteArray padded(const QByteArray &bytes, int width)
{
    check(bytes.size() <= width);
    return bytes + QByteArray(width - bytes.size(), '\0');
}

QByteArray le32(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char(quint8(value >> (8 * i))));
    return out;
}

struct Expected
{
    bool refused = false;   // odd or empty list: nothing happens at all
    bool must_fail = false; // too many items or an image missing
    bool can_fail = false;  // must_fail, or a name the file system may refuse
    QString output;
    QByteArray bytes;
};

Expected expect(const QStringList &words)
{
    Expected e;
    const int n = words.size();
    if (n == 0 || n % 2 != 0) {
        e.refused = true;
        return e;
    }
    e.output = words.at(n - 2) + QLatin1Char('_') + words.at(n - 1) + QStringLiteral(".img");
    const int items = n / 2 - 1;
    if (items > Upgrade_package_packer::max_items)
        e.must_fail = true;
    // Names the file announcement cannot carry: its length byte is name
    // bytes + 6, at most 255 and never 0xCC.
    const int name_bytes = e.output.mid(e.output.lastIndexOf(QLatin1Char('/')) + 1).toUtf8().size();
    if (name_bytes > 249 || name_bytes == 198)
        e.must_fail = true;
    // Names the file system may refuse; nothing else should fail.
    if (name_bytes > 200)
        e.can_fail = true;
    if (!QFileInfo(QFileInfo(on_disk(e.output)).absolutePath()).isDir())
        e.can_fail = true;

    const QByteArray model = utf8_prefix(reference_base_name(words.at(n - 2)),
                                                                 Upgrade_package_packer::model_size);
    e.bytes = QByteArray("VUF\x03\x00\x18\x00", 7) + padded(model, 12) + version_bytes(words.at(n - 1))
              + char(quint8(items));
    for (int i = 0; i < items && !e.must_fail; ++i) {
        const QString &path = words.at(2 * i);
        const QString &version = words.at(2 * i + 1);
        QString data_path = path;
        data_path.replace(QStringLiteral("tx2app"), QStringLiteral("txapp"));
        if (!QFileInfo(data_path).isFile()) {
            e.must_fail = true;
            break;
        }
        QByteArray data;
        if (data_path.contains(QStringLiteral("logo.bin"))) {
            QString text = version;
            text.replace(QLatin1Char('v'), QLatin1Char('V'));
            data = padded(utf8_prefix(text, 16), 16);
        }
        data += read_file(data_path);
        quint8 sum = 0;
        for (char c : data)
            sum ^= quint8(c);
        const QByteArray name =
            utf8_prefix(reference_base_name(path), Upgrade_package_packer::name_size);
        e.bytes += padded(name, 8) + version_bytes(version) + le32(quint32(data.size())) + char(sum) + data;
    }
    // The announcement carries the size in 24 bits.
    if (e.bytes.size() > 0xFFFFFF)
        e.must_fail = true;
    e.can_fail = e.can_fail || e.must_fail;
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (size < 1)
        return 0;
    clear_bundle(f.bundle);

    const uint8_t flags = data[0];
    size_t pos = 1;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data + pos, 0, size - pos));
    const size_t command_end = nul ? size_t(nul - data) : size;
    const QString command =
        QString::fromUtf8(reinterpret_cast<const char *>(data + pos), int(command_end - pos));
    pos = command_end + 1;

    while (pos + 3 <= size) {
        const uint8_t slot = data[pos];
        const size_t len = std::min<size_t>(data[pos + 1] | (size_t(data[pos + 2]) << 8), size - pos - 3);
        QByteArray image(reinterpret_cast<const char *>(data + pos + 3), int(len));
        pos += 3 + len;
        if (slot & 0x80) {
            const int target = stretched_base + int(len % 1024);
            QByteArray grown;
            grown.reserve(target);
            while (grown.size() < target)
                grown += image.isEmpty() ? QByteArray(1, char(slot)) : image;
            image = grown.left(target);
        }
        check(write_file(f.bundle + QLatin1Char('/') + QString::fromUtf8(slot_names[(slot & 0x7F) % slot_count]), image));
    }

    // libFuzzer reads and writes its corpus by relative paths between runs.
    struct InBundle
    {
        explicit InBundle(const QString &bundle) : previous(QDir::currentPath()) { check(QDir::setCurrent(bundle)); }
        ~InBundle() { QDir::setCurrent(previous); }
        QString previous;
    } in_bundle(f.bundle);

    Upgrade_package_packer packer;
    // Confined, the package goes where its folder resolves to; words cannot
    // lead out of the bundle.
    const bool confined = flags & 2;
    if (confined)
        packer.confine_to(f.bundle);
    QString member; // what get_output_path should say
    bool first = true;
    for (const QString &line : command.split(QLatin1Char('\n'))) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString &word : words)
            word = map_word(word);

        if (first && (flags & 1) && words.size() % 2 == 0) {
            const int n = words.size();
            write_file(on_disk(words.at(n - 2) + QLatin1Char('_') + words.at(n - 1) + QStringLiteral(".img")),
                       QByteArray("an older package"));
        }
        first = false;
        const Expected e = expect(words);

        const QMap<QString, qint64> before = listing(f.bundle);
        const QFileInfo output_info(on_disk(e.output));
        const QString reported = !confined || e.refused
            ? e.output
            : QFileInfo(output_info.absolutePath()).canonicalFilePath() + QLatin1Char('/')
                + output_info.fileName();
        const QString output = on_disk(reported);
        const bool existed = !e.refused && QFileInfo::exists(output);
        const QByteArray old_bytes = existed ? read_file(output) : QByteArray();

        const int result = packer.pack(words);
        const QMap<QString, qint64> after = listing(f.bundle);
        // FUZZ_PACKER_TRACE=1 shows what each pack did, for reading seeds and crashes.
        static const bool trace = std::getenv("FUZZ_PACKER_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "pack %s -> %d (refused %d, must fail %d, may fail %d, %d bytes expected)\n",
                         qPrintable(words.join(QLatin1Char('|'))), result, int(e.refused),
                         int(e.must_fail), int(e.can_fail), int(e.bytes.size()));

        if (e.refused) {
            check(result == -1);
            check(packer.get_output_path() == member);
            check(after == before);
            continue;
        }
        check(result == 0 || result == -1);
        if (result == 0) {
            check(!e.must_fail);
            member = reported;
            check(packer.get_output_path() == reported);
            const QByteArray written = read_file(output);
            if (trace && written != e.bytes)
                std::fprintf(stderr, "written  %s\nexpected %s\n", written.left(200).toHex().constData(),
                             e.bytes.left(200).toHex().constData());
            check(written == e.bytes);
            check(written.startsWith("VUF"));
            // Nothing else appeared or changed size.
            QMap<QString, qint64> expected_after = before;
            const QString inside = QFileInfo(output).absoluteFilePath().mid(QDir(f.bundle).absolutePath().size() + 1);
            expected_after.insert(inside, written.size());
            check(after == expected_after);
        } else {
            check(e.can_fail);
            member.clear();
            check(packer.get_output_path().isEmpty());
            // No partial package, no stray temporary file, an older package intact.
            check(after == before);
            check(QFileInfo::exists(output) == existed);
            if (existed)
                check(read_file(output) == old_bytes);
        }
    }
    return 0;
}
