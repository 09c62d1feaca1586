/*
 * Builds one upgrade package from pairs of words: an image path and its version in each pair, the
 * last pair naming the package. pack() checks the word count, fills the file head and calls
 * write_package(), which checks the target, the images and the total size before it opens the
 * output. Each image is then read twice: fill_item_head() takes its size and checksum for the
 * head, copy_image() copies the bytes and compares them with the first reading. The two share
 * item_head, image_size and image_xor as members, so they must run in that order for each image.
 */
#include "upgrade_package_packer.h"

#include "log.h"
#include "utilities/checksum_xor.h"
#include "text/utf8text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVector>

#include <cstring>
#include <limits>

namespace {

const QString tx2app = QStringLiteral("tx2app");
const QString txapp = QStringLiteral("txapp");
const QString logo_bin = QStringLiteral("logo.bin");

// Images are read from disk this much at a time.
constexpr qint64 read_block = 64 * 1024;

// XOR-8 a word at a time; images run to megabytes.
quint8 xor_block(const char *data, qint64 len, quint8 seed)
{
    // XOR treats each bit alone, so words can be gathered first and folded to one byte later,
    // whatever the byte order. With len 20, two words cover 16 bytes and the last 4 go to
    // xor_bytes().
    quint64 acc = 0;
    qint64 i = 0;
    for (; i + 8 <= len; i += 8) {
        quint64 word;
        // Copied because data + i need not be aligned for a quint64.
        std::memcpy(&word, data + i, sizeof word);
        acc ^= word;
    }
    // The seed chains blocks: the result for one block is passed in as the seed of the next.
    quint8 sum = seed;
    for (int shift = 0; shift < 64; shift += 8)
        sum ^= quint8(acc >> shift);
    return Checksum_XOR::xor_bytes(data + i, len - i, sum);
}

// The text that leads the logo item's data: the version with "v" made "V".
QByteArray logo_text(const QString &version)
{
    QString text = version;
    text.replace(QLatin1Char('v'), QLatin1Char('V'));
    return utf8_prefix(text, Upgrade_package_packer::logo_field_size);
}

// The logo text padded with zero bytes to logo_field_size, the length that the item head and the
// package total both count on.
QByteArray logo_field(const QString &version)
{
    QByteArray field = logo_text(version);
    field.append(Upgrade_package_packer::logo_field_size - field.size(), '\0');
    return field;
}

// Stores the lowest byte first on any host: 0x00012345 becomes 45 23 01 00.
void put_le32(quint8 *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = quint8(value >> (8 * i));
}

// Whether path is folder or lies below it; both resolved already.
bool within(const QString &path, const QString &folder)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (path.compare(folder, cs) == 0)
        return true;
    // The closing slash keeps "/a/bc" from passing as a path below "/a/b". A root folder already
    // ends in one and must not get a second.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, cs);
}

// The folder a file at path goes into, as the system resolves it: links
// first, ".." after them. Cleaning the text first would take "link/.." for
// the folder that holds the link. Empty when there is no such folder.
QString resolved_parent(const QString &path)
{
    const QString slashed = QDir::fromNativeSeparators(path);
    const int cut = slashed.lastIndexOf(QLatin1Char('/'));
    // The slash stays on the folder, so "/x.img" gives "/" and not an empty text. A bare file name
    // means the current folder.
    const QFileInfo parent(cut < 0 ? QStringLiteral(".") : slashed.left(cut + 1));
    return parent.isDir() ? parent.canonicalFilePath() : QString();
}

// Logs a failed open of an image and gives the detail.
Phrase open_failure(const QString &path, const QFileDevice &file)
{
    LOG_BARE << "open image failed: " << path << file.errorString();
    // Outside the class the translation context has to be named along with the text.
    return Phrase("Upgrade_package_packer",
                  QT_TRANSLATE_NOOP("Upgrade_package_packer", "无法打开镜像 %1：%2"), {path, file.errorString()});
}

// Logs a failed read of an image and gives the detail.
Phrase read_failure(const QString &path, const QFileDevice &file)
{
    LOG_BARE << "read image failed: " << path << file.errorString();
    return Phrase("Upgrade_package_packer",
                  QT_TRANSLATE_NOOP("Upgrade_package_packer", "无法读取镜像 %1：%2"), {path, file.errorString()});
}

// Only builds the phrase; the callers log first, each in its own words.
Phrase cannot_write(const QString &path, const QString &why)
{
    return Phrase("Upgrade_package_packer",
                  QT_TRANSLATE_NOOP("Upgrade_package_packer", "无法写入包文件 %1：%2"), {path, why});
}

// Logs a failed write of the package and gives the detail.
Phrase write_failure(const QFileDevice &out)
{
    LOG_BARE << "write package failed: " << out.fileName() << out.errorString();
    return cannot_write(out.fileName(), out.errorString());
}

// Sizes that cannot be real stop here, so a sum of them cannot overflow.
constexpr qint64 size_ceiling = std::numeric_limits<qint64>::max() / 4;

} // namespace

Upgrade_package_packer::Upgrade_package_packer(QObject *parent) : QObject(parent) {}

// The fallback folder for packages, created if missing. An empty result means that there is none,
// and write_package() then keeps the bundle's own path.
QString Upgrade_package_packer::own_package_folder()
{
    // systemd's StateDirectory= of the unit (the first, when it names several).
    QString folder = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    return folder;
}

// Stored as given and resolved anew at each pack. An empty folder turns the confinement off.
void Upgrade_package_packer::confine_to(const QString &folder)
{
    bundle_folder = folder;
}

// Returns 0 when the package is in place, otherwise -1 with the reason in last_error() and, where
// one word is at fault, its index in last_error_word().
int Upgrade_package_packer::pack(const QStringList &args)
{
    error_phrase = Phrase();
    error_word = -1;
    const int n = args.size();
    // Nothing is tried: the path of the last package stays.
    if (n == 0 || n % 2 != 0)
        return refuse(-1,
                      QStringLiteral("pack command of %1 words; pairs of path and version "
                                     "are needed, the last pair naming the package")
                          .arg(n),
                      phrase(QT_TR_NOOP("组包命令有 %1 个词；需要成对的路径和版本，最后一对指定包文件"), {n}));

    arguments = args;
    // The last pair names the package and is no image: six words make two items, and two words
    // make a package of the file head alone.
    item_count = n / 2 - 1;
    // Bytes that init_file_head() does not reach, such as the rest of a short model name, must be
    // zero and not left from an earlier pack.
    std::memset(file_head, 0, sizeof file_head);
    init_file_head();
    return write_package();
}

// Set only after a successful commit. A later pack() that passes the word count check clears it
// before anything else can fail.
QString Upgrade_package_packer::get_output_path() const
{
    return output_path;
}

QString Upgrade_package_packer::last_error() const
{
    return error_phrase.text();
}

Phrase Upgrade_package_packer::last_error_phrase() const
{
    return error_phrase;
}

// An index into the words given to pack(), or -1 when no single word is to blame. With six words,
// a fault in the second image gives 2 and one in the package path gives 4.
int Upgrade_package_packer::last_error_word() const
{
    return error_word;
}

// Does not log. It returns -1 so that a caller can end with it directly; a later call replaces the
// earlier reason.
int Upgrade_package_packer::fail(int word, const Phrase &detail)
{
    error_phrase = detail;
    error_word = word;
    return -1;
}

// Logs the English text and keeps the translatable phrase for the user, so the two must say the
// same.
int Upgrade_package_packer::refuse(int word, const QString &logged, const Phrase &detail)
{
    LOG_BARE.noquote() << logged;
    return fail(word, detail);
}

// Joins the last pair: "out/M1" and "V1.2" give "out/M1_V1.2.img". The word count test matches the
// one in pack(), and a bad count gives an empty path.
QString Upgrade_package_packer::package_path_for(const QStringList &args)
{
    const int n = args.size();
    if (n == 0 || n % 2 != 0)
        return QString();
    return args.at(n - 2) + QLatin1Char('_') + args.at(n - 1) + QStringLiteral(".img");
}

QString Upgrade_package_packer::base_name(const QString &path)
{
    // Both separators count on every platform, and the later one wins.
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(cut + 1);
    // Without a separator, "C:app.bin" still carries a drive, which is not part of the name.
    if (cut < 0 && name.size() >= 2 && name.at(1) == QLatin1Char(':')) {
        const ushort drive = name.at(0).unicode();
        if ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))
            name.remove(0, 2);
    }
    // Cuts at the first dot, not the last: "app.v2.bin" becomes "app".
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

// Drops the first character, whatever it is, and the dots, then stores one digit per byte as a
// number: "V1.2.3" gives 1, 2, 3, 0. Missing places and characters other than digits become 0.
void Upgrade_package_packer::read_version(const QString &text, quint8 out[4])
{
    QString digits = text.mid(1);
    digits.remove(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const ushort c = i < digits.size() ? digits.at(i).unicode() : 0;
        out[i] = (c >= '0' && c <= '9') ? quint8(c - '0') : 0;
    }
}

// Fixed bytes fill 0 to 6, the model name starts at 7, the version digits take 19 to 22 and the
// item count is at 23. Relies on arguments, item_count and a cleared file_head.
void Upgrade_package_packer::init_file_head()
{
    const int n = arguments.size();
    file_head[0] = 'V';
    file_head[1] = 'U';
    file_head[2] = 'F';
    file_head[3] = 3;
    file_head[4] = 0;
    file_head[5] = file_head_size;
    file_head[6] = 0;
    const QByteArray model = utf8_prefix(base_name(arguments.at(n - 2)), model_size);
    std::memcpy(file_head + 7, model.constData(), size_t(model.size()));
    read_version(arguments.at(n - 1), file_head + 19);
    // Runs before the count is checked; write_package() turns down a count above max_items before
    // this head reaches a file.
    file_head[23] = quint8(item_count & 0xFF);
}

// Returns the path to write to, or an empty string with the error already set. The name is checked
// in either case; folder and link checks apply only when real_folder is given.
QString Upgrade_package_packer::package_target(const QString &path, const QString &real_folder)
{
    const int word = arguments.size() - 2;
    const QString name = QFileInfo(path).fileName();
    // The limit counts encoded bytes, not characters: one Chinese character usually takes three.
    const int name_bytes = name.toUtf8().size();
    if (name_bytes > max_name_bytes) {
        // In one pass: a "%2" in the name stays as it is.
        const QString bytes = QString::number(name_bytes);
        const QString over = QString::number(name_bytes - max_name_bytes);
        const QString limit = QString::number(max_name_bytes);
        refuse(word,
               QStringLiteral("package file name %1 is %2 bytes in UTF-8, %3 over the "
                              "limit of %4 that the announcement carries")
                   .arg(name, bytes, over, limit),
               phrase(QT_TR_NOOP("包文件名 %1 的 UTF-8 编码为 %2 字节，"
                  "比通告所能携带的上限 %4 字节多 %3 字节"), {name, bytes, over, limit}));
        return QString();
    }
    if (name_bytes == escape_name_bytes) {
        refuse(word,
               QStringLiteral("package file name %1 is %2 bytes in UTF-8: the "
                              "announcement's length byte would be 0xCC, the frame "
                              "escape; one byte more or less is needed")
                   .arg(name, QString::number(name_bytes)),
               phrase(QT_TR_NOOP("包文件名 %1 的 UTF-8 编码为 %2 字节：通告的长度字节将是帧转义符 0xCC；"
                  "需要多一个或少一个字节"), {name, QString::number(name_bytes)}));
        return QString();
    }
    if (real_folder.isEmpty())
        return path;

    const QString folder = resolved_parent(path);
    if (folder.isEmpty()) {
        refuse(word, QStringLiteral("the folder of the package %1 does not exist").arg(path),
               phrase(QT_TR_NOOP("包文件 %1 所在的文件夹不存在"), {path}));
        return QString();
    }
    // Built from the resolved folder, so the place that was checked is also the place that is
    // written.
    const QString target =
        (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + name;
    // The folder is tested rather than the target, because the package need not exist yet and a
    // missing file has no canonical path.
    if (!within(folder, real_folder)) {
        LOG_BARE << "package path outside the upgrade folder: " << path << bundle_folder;
        fail(word, phrase(QT_TR_NOOP("包文件路径 %1 指向 %2，在升级包文件夹 %3 之外"), {path, target, real_folder}));
        return QString();
    }
    // The package would be written wherever the link points.
    const QFileInfo existing(target);
    if (existing.isSymLink()) {
        refuse(word,
               QStringLiteral("package path %1 is a link (to %2); a package is not "
                              "written through a link")
                   .arg(path, existing.symLinkTarget()),
               phrase(QT_TR_NOOP("包文件路径 %1 是链接（指向 %2）；包文件不经链接写入"), {path, existing.symLinkTarget()}));
        return QString();
    }
    return target;
}

// Fills image and checks it before the output is opened. On false the error names the image's path
// word.
bool Upgrade_package_packer::check_image(int word, const QString &real_folder, Image &image)
{
    image.word = word;
    image.listed = arguments.at(word);
    image.version = arguments.at(word + 1);
    // A TX2 item carries the transmitter image that lies beside it.
    image.data = image.listed;
    // Only the file to read changes; listed keeps the original, from which fill_item_head() takes
    // the item's name. "x/tx2app.bin" is read from "x/txapp.bin" but named "tx2app".
    image.data.replace(tx2app, txapp);
    image.logo = image.data.contains(logo_bin);

    const QFileInfo info(image.data);
    if (!info.isFile()) {
        LOG_BARE << "image not found: " << image.data;
        fail(word, phrase(QT_TR_NOOP("镜像 %1 不存在或不是文件"), {image.data}));
        return false;
    }
    image.source = image.data;
    if (!real_folder.isEmpty()) {
        // The resolved path is what later gets opened, while image.data stays the path shown in
        // messages.
        image.source = info.canonicalFilePath();
        if (!within(image.source, real_folder)) {
            LOG_BARE << "image path outside the upgrade folder: " << image.data << bundle_folder;
            fail(word, phrase(QT_TR_NOOP("镜像 %1 指向 %2，在升级包文件夹 %3 之外"), {image.data, image.source, real_folder}));
            return false;
        }
    }
    image.size = qMin(QFileInfo(image.source).size(), size_ceiling);
    return true;
}

// First reading of the image: fills name from byte 0, version at 8, length at 12 and checksum at
// 16. The caller must have zeroed item_head. On false the error is set and the head is incomplete.
bool Upgrade_package_packer::fill_item_head(const Image &image)
{
    const QString name = base_name(image.listed);
    const QByteArray name_bytes = utf8_prefix(name, name_size);
    std::memcpy(item_head, name_bytes.constData(), size_t(name_bytes.size()));

    const QString &path = image.data;
    bool ok = true;
    QFile file(image.source);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(image.word, open_failure(path, file));
        ok = false;
    }

    read_version(image.version, item_head + 8);

    // The stored length covers the whole data of the item, so a logo counts its version field too.
    const qint64 front = image.logo ? logo_field_size : 0;
    put_le32(item_head + 12, ok ? quint32(image.size + front) : 0);

    quint8 crc = 0;
    if (image.logo) {
        // The checksum covers the version field exactly as the copy writes it.
        const QByteArray field = logo_field(image.version);
        crc = xor_block(field.constData(), field.size(), 0);
        LOG_BARE << "logo front crc =" << uint(crc) << path;
    }

    // These two describe the image bytes alone, without the logo field, because copy_image()
    // compares them with what it reads from the file.
    image_size = 0;
    image_xor = 0;
    if (ok) {
        QByteArray buffer(int(read_block), Qt::Uninitialized);
        for (;;) {
            const qint64 got = file.read(buffer.data(), read_block);
            if (got < 0) {
                fail(image.word, read_failure(path, file));
                ok = false;
                break;
            }
            if (got == 0)
                break;
            image_xor = xor_block(buffer.constData(), got, image_xor);
            image_size += got;
        }
        // The size was checked against the limits before writing began.
        if (ok && image_size != image.size) {
            // The total was worked out from the earlier size, so a file that grew or shrank since
            // would make it wrong.
            LOG_BARE << "image changed while packing: " << path;
            fail(image.word, phrase(QT_TR_NOOP("镜像 %1 在组包时被改动：先是 %2 字节，后是 %3 字节"), {path, QString::number(image.size),
                                      QString::number(image_size)}));
            ok = false;
        }
    }
    // The order does not matter to XOR, so the two partial sums simply combine: 0x12 for the field
    // and 0x30 for the image give 0x22.
    crc ^= image_xor;
    item_head[16] = crc;

    if (path.contains(QLatin1String("logo")))
        LOG_BARE << "logo crc =" << uint(crc);
    LOG_BARE << " target = " << name << "item version is = "
             << QByteArray(reinterpret_cast<const char *>(item_head + 8), 4).toHex()
             << " crc = " << uint(crc);
    return ok;
}

// Second reading of the image, this time into the package. Needs item_head, image_size and
// image_xor as fill_item_head() left them for this same image.
bool Upgrade_package_packer::copy_image(QFileDevice &out, const Image &image)
{
    const QString &path = image.data;
    // Large reads straight from the file; the pieces are cut from them.
    QFile file(image.source);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        fail(image.word, open_failure(path, file));
        return false;
    }

    // Holds what still has to go out ahead of the image; empty means nothing, either because this
    // is no logo or because it has been written.
    QByteArray front;
    if (image.logo) {
        front = logo_field(image.version);
        LOG_BARE << image.version << " " << QString::fromUtf8(logo_text(image.version));
    }

    // A short write counts as a failure. It is blamed on no word, since the fault lies with the
    // output and not with an image.
    auto put = [this, &out](const char *data, qint64 len) {
        if (out.write(data, len) == len)
            return true;
        fail(-1, write_failure(out));
        return false;
    };

    QByteArray block(int(read_block), Qt::Uninitialized);
    qint64 written = 0;
    qint64 copied = 0;
    quint8 sum = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), read_block);
        if (got < 0) {
            fail(image.word, read_failure(path, file));
            return false;
        }
        if (got == 0)
            break;
        sum = xor_block(block.constData(), got, sum);
        copied += got;
        // Pieces never cross a block, so the last one of a block may be shorter than piece_size.
        for (qint64 at = 0; at < got; at += piece_size) {
            const qint64 len = qMin(piece_size, got - at);
            // The logo's version field rides in front of the first piece.
            if (!front.isEmpty()) {
                if (!put(front.constData(), front.size()))
                    return false;
                written += front.size();
                // Clearing it keeps the field from being written again before the next piece.
                front.clear();
            }
            if (!put(block.constData() + at, len))
                return false;
            written += len;
        }
    }
    // An empty logo still carries its version field.
    if (!front.isEmpty()) {
        if (!put(front.constData(), front.size()))
            return false;
        written += front.size();
    }

    // Reads the length back from the head, lowest byte first as put_le32() stored it, only for the
    // log line below.
    quint32 length = 0;
    for (int i = 0; i < 4; ++i)
        length |= quint32(item_head[12 + i]) << (8 * i);
    LOG_BARE << "read fiel size: " << written << " pack len: " << length;

    // The head with the checksum of the first reading is already in the output, so a second
    // reading that differs must end the pack.
    if (copied != image_size || sum != image_xor) {
        LOG_BARE << "image changed while packing: " << path;
        fail(image.word, phrase(QT_TR_NOOP("镜像 %1 在组包时被改动"), {path}));
        return false;
    }
    return true;
}

// Takes its input from arguments, item_count and file_head, which pack() has prepared. Each return
// before the commit leaves output_path empty and the target file untouched.
int Upgrade_package_packer::write_package()
{
    output_path.clear();

    if (item_count > max_items) {
        LOG_BARE << "too many images for one package: " << item_count;
        return fail(-1, phrase(QT_TR_NOOP("一个包有 %1 个镜像，比上限 %3 个多 %2 个"), {QString::number(item_count),
                                 QString::number(item_count - max_items),
                                 QString::number(max_items)}));
    }

    // Everything the package depends on is checked before a byte is written.
    QString real_folder;
    if (!bundle_folder.isEmpty()) {
        // Resolved because within() compares plain text; a link in the folder's own path would
        // otherwise make its files look foreign.
        real_folder = QFileInfo(bundle_folder).canonicalFilePath();
        if (real_folder.isEmpty() || !QFileInfo(real_folder).isDir())
            return refuse(-1, QStringLiteral("bundle folder %1 does not exist").arg(bundle_folder),
                          phrase(QT_TR_NOOP("升级包文件夹 %1 不存在"), {bundle_folder}));
    }
    QString path = package_target(package_path_for(arguments), real_folder);
    if (path.isEmpty())
        return -1;
    // A bundle on a read-only medium or behind a service's sandbox: the
    // package, under its usual name, goes to the tool's own folder instead.
    // A folder that is missing or not one stays a fault of the bundle.
    const QString package_folder = QFileInfo(path).absolutePath();
    const QFileInfo folder_info(package_folder);
    // Only an existing folder leads to the fallback. When there is no fallback folder either, path
    // stays as it is and opening it reports the failure.
    if (folder_info.isDir() && !folder_info.isWritable()) {
        const QString own = own_package_folder();
        if (!own.isEmpty()) {
            LOG << "package folder" << package_folder << "cannot be written: the package is built in" << own;
            path = QDir(own).filePath(QFileInfo(path).fileName());
        }
    }

    QVector<Image> images(item_count);
    qint64 total = file_head_size;
    for (int i = 0; i < item_count; ++i) {
        Image &image = images[i];
        // Image i has its path at word 2 * i and its version right after it.
        if (!check_image(2 * i, real_folder, image))
            return -1;
        const qint64 item = item_head_size + image.size + (image.logo ? logo_field_size : 0);
        // Only logs which image is to blame; the refusal follows from the total after the loop.
        if (file_head_size + item > max_package_size)
            LOG_BARE << "image too large for a package: " << image.data << image.size;
        // Either term is at most about a quarter of the qint64 range, so the sum cannot overflow
        // before it is capped.
        total = qMin(total + item, size_ceiling);
    }
    if (total > max_package_size) {
        const QString bytes = QString::number(total);
        const QString over = QString::number(total - max_package_size);
        const QString limit = QString::number(max_package_size);
        return refuse(-1,
                      QStringLiteral("package %1 would be %2 bytes, %3 over the limit of %4 "
                                     "(the announcement carries the size in 24 bits)")
                          .arg(path, bytes, over, limit),
                      phrase(QT_TR_NOOP("包文件 %1 将有 %2 字节，比上限 %4 字节多 %3 字节"
                         "（通告以 24 位携带大小）"), {path, bytes, over, limit}));
    }

    // Written beside the target and moved into place only when complete, so
    // a failed pack leaves no partial package and an older one stays intact.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        LOG_BARE << "open package failed: " << path << out.errorString();
        // The fault is put on the word that holds the package path.
        return fail(arguments.size() - 2, cannot_write(path, out.errorString()));
    }
    if (out.write(reinterpret_cast<const char *>(file_head), file_head_size) != file_head_size)
        return fail(-1, write_failure(out));

    for (const Image &image : qAsConst(images)) {
        // The head is reused, and a short name would otherwise keep the tail of a longer one
        // before it.
        std::memset(item_head, 0, sizeof item_head);
        const bool head_ok = fill_item_head(image);
        if (out.write(reinterpret_cast<const char *>(item_head), item_head_size)
            != item_head_size)
            return fail(-1, write_failure(out));
        LOG_BARE << "path=" << image.data << " ver=" << image.version;
        // The reason was set by whichever of the two calls failed. Leaving here destroys out
        // without a commit, which discards what was written.
        if (!head_ok || !copy_image(out, image))
            return -1;
    }

    // Until this succeeds the target keeps its old content, so output_path is set only afterwards.
    if (!out.commit())
        return fail(-1, write_failure(out));
    output_path = path;
    return 0;
}
