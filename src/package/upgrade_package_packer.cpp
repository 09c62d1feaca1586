#include "upgrade_package_packer.h"

#include "log.h"
#include "utilities/checksum_xor.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace {

const QString tx2app = QStringLiteral("tx2app");
const QString txapp = QStringLiteral("txapp");
const QString logo_bin = QStringLiteral("logo.bin");

// Images are read from disk this much at a time.
constexpr qint64 read_block = 64 * 1024;

// XOR-8 a word at a time; images run to megabytes.
quint8 xor_block(const char *data, qint64 len, quint8 seed)
{
    quint64 acc = 0;
    qint64 i = 0;
    for (; i + 8 <= len; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        acc ^= word;
    }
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
    return Upgrade_package_packer::utf8_prefix(text, Upgrade_package_packer::logo_field_size);
}

QByteArray logo_field(const QString &version)
{
    QByteArray field = logo_text(version);
    field.append(Upgrade_package_packer::logo_field_size - field.size(), '\0');
    return field;
}

void put_le32(quint8 *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = quint8(value >> (8 * i));
}

} // namespace

Upgrade_package_packer::Upgrade_package_packer(QObject *parent) : QObject(parent) {}

int Upgrade_package_packer::pack(const QStringList &args)
{
    const int n = args.size();
    if (n == 0 || n % 2 != 0)
        return -1;

    arguments = args;
    item_count = n / 2 - 1;
    std::memset(file_head, 0, sizeof file_head);
    init_file_head();
    return write_package();
}

QString Upgrade_package_packer::get_output_path() const
{
    return output_path;
}

QString Upgrade_package_packer::package_path_for(const QStringList &args)
{
    const int n = args.size();
    if (n == 0 || n % 2 != 0)
        return QString();
    return args.at(n - 2) + QLatin1Char('_') + args.at(n - 1) + QStringLiteral(".img");
}

QString Upgrade_package_packer::base_name(const QString &path)
{
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(cut + 1);
    if (cut < 0 && name.size() >= 2 && name.at(1) == QLatin1Char(':')) {
        const ushort drive = name.at(0).unicode();
        if ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))
            name.remove(0, 2);
    }
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

void Upgrade_package_packer::read_version(const QString &text, quint8 out[4])
{
    QString digits = text.mid(1);
    digits.remove(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const ushort c = i < digits.size() ? digits.at(i).unicode() : 0;
        out[i] = (c >= '0' && c <= '9') ? quint8(c - '0') : 0;
    }
}

QByteArray Upgrade_package_packer::utf8_prefix(const QString &text, int width)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= width)
        return utf8;
    int cut = width;
    // A continuation byte right after the cut means a character would be split.
    while (cut > 0 && (quint8(utf8.at(cut)) & 0xC0) == 0x80)
        --cut;
    return utf8.left(cut);
}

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
    file_head[23] = quint8(item_count & 0xFF);
}

QString Upgrade_package_packer::make_output_path() const
{
    return package_path_for(arguments);
}

bool Upgrade_package_packer::fill_item_head(const QString &image_path, const QString &version)
{
    const QString name = base_name(image_path);
    const QByteArray name_bytes = utf8_prefix(name, name_size);
    std::memcpy(item_head, name_bytes.constData(), size_t(name_bytes.size()));

    QString path = image_path;
    path.replace(tx2app, txapp);

    // A missing image reads as empty here; the copy step refuses it.
    bool ok = true;
    QFile image(path);
    const bool present = QFileInfo(path).isFile();
    if (present && !image.open(QIODevice::ReadOnly)) {
        LOG_BARE << "open image failed: " << path << image.errorString();
        ok = false;
    }

    read_version(version, item_head + 8);

    const bool logo = path.contains(logo_bin);
    const qint64 size = image.isOpen() ? image.size() : 0;
    const qint64 front = logo ? logo_field_size : 0;
    if (size + front > qint64(0xFFFFFFFF)) {
        LOG_BARE << "image too large for a package: " << path << size;
        ok = false;
    }
    put_le32(item_head + 12, ok ? quint32(size + front) : 0);

    quint8 crc = 0;
    if (logo) {
        // The checksum covers the version field exactly as the copy writes it.
        const QByteArray field = logo_field(version);
        crc = xor_block(field.constData(), field.size(), 0);
        LOG_BARE << "logo front crc =" << uint(crc) << path;
    }

    image_size = 0;
    image_xor = 0;
    if (ok && image.isOpen()) {
        QByteArray buffer(int(read_block), Qt::Uninitialized);
        for (;;) {
            const qint64 got = image.read(buffer.data(), read_block);
            if (got < 0) {
                LOG_BARE << "read image failed: " << path << image.errorString();
                ok = false;
                break;
            }
            if (got == 0)
                break;
            image_xor = xor_block(buffer.constData(), got, image_xor);
            image_size += got;
        }
        if (ok && image_size != size) {
            LOG_BARE << "image changed while packing: " << path;
            ok = false;
        }
    }
    crc ^= image_xor;
    item_head[16] = crc;

    if (path.contains(QLatin1String("logo")))
        LOG_BARE << "logo crc =" << uint(crc);
    LOG_BARE << " target = " << name << "item version is = "
             << QByteArray(reinterpret_cast<const char *>(item_head + 8), 4).toHex()
             << " crc = " << uint(crc);
    return ok;
}

bool Upgrade_package_packer::copy_image(QFileDevice &out, const QString &path,
                                        const QString &version)
{
    // Large reads straight from the file; the pieces are cut from them.
    QFile image(path);
    if (!image.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        LOG_BARE << "open image failed: " << path << image.errorString();
        return false;
    }

    QByteArray front;
    if (path.contains(logo_bin)) {
        front = logo_field(version);
        LOG_BARE << version << " " << QString::fromUtf8(logo_text(version));
    }

    auto put = [&out](const char *data, qint64 len) {
        if (out.write(data, len) == len)
            return true;
        LOG_BARE << "write package failed: " << out.fileName() << out.errorString();
        return false;
    };

    QByteArray block(int(read_block), Qt::Uninitialized);
    qint64 written = 0;
    qint64 copied = 0;
    quint8 sum = 0;
    for (;;) {
        const qint64 got = image.read(block.data(), read_block);
        if (got < 0) {
            LOG_BARE << "read image failed: " << path << image.errorString();
            return false;
        }
        if (got == 0)
            break;
        sum = xor_block(block.constData(), got, sum);
        copied += got;
        for (qint64 at = 0; at < got; at += piece_size) {
            const qint64 len = qMin(piece_size, got - at);
            // The logo's version field rides in front of the first piece.
            if (!front.isEmpty()) {
                if (!put(front.constData(), front.size()))
                    return false;
                written += front.size();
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

    quint32 length = 0;
    for (int i = 0; i < 4; ++i)
        length |= quint32(item_head[12 + i]) << (8 * i);
    LOG_BARE << "read fiel size: " << written << " pack len: " << length;

    if (copied != image_size || sum != image_xor) {
        LOG_BARE << "image changed while packing: " << path;
        return false;
    }
    return true;
}

int Upgrade_package_packer::write_package()
{
    const QString path = make_output_path();
    output_path.clear();

    if (item_count > max_items) {
        LOG_BARE << "too many images for one package: " << item_count;
        return -1;
    }

    // Written beside the target and moved into place only when complete, so
    // a failed pack leaves no partial package and an older one stays intact.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        LOG_BARE << "open package failed: " << path << out.errorString();
        return -1;
    }
    if (out.write(reinterpret_cast<const char *>(file_head), file_head_size) != file_head_size) {
        LOG_BARE << "write package failed: " << path << out.errorString();
        return -1;
    }

    for (int i = 0; i < item_count; ++i) {
        QString image_path = arguments.at(2 * i);
        const QString version = arguments.at(2 * i + 1);

        std::memset(item_head, 0, sizeof item_head);
        const bool head_ok = fill_item_head(image_path, version);
        if (out.write(reinterpret_cast<const char *>(item_head), item_head_size)
            != item_head_size) {
            LOG_BARE << "write package failed: " << path << out.errorString();
            return -1;
        }

        // A TX2 item carries the transmitter image that lies beside it.
        image_path.replace(tx2app, txapp);
        LOG_BARE << "path=" << image_path << " ver=" << version;

        if (!QFileInfo(image_path).isFile()) {
            LOG_BARE << "image not found: " << image_path;
            return -1;
        }
        if (!head_ok || !copy_image(out, image_path, version))
            return -1;
    }

    if (!out.commit()) {
        LOG_BARE << "write package failed: " << path << out.errorString();
        return -1;
    }
    output_path = path;
    return 0;
}
