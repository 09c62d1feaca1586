#ifndef UPGRADE_PACKAGE_PACKER_H
#define UPGRADE_PACKAGE_PACKER_H

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QFileDevice;

// Writes an upgrade package: a 24-byte file head, then per image a 17-byte
// item head and the image data. Input: pairs "image-path version", the last
// pair being "package-path package-version".
class Upgrade_package_packer : public QObject
{
    Q_OBJECT
public:
    static constexpr int file_head_size = 24;
    static constexpr int item_head_size = 17;
    static constexpr int model_size = 12;
    static constexpr int name_size = 8;
    static constexpr int logo_field_size = 16;
    // Images are copied in pieces of this size.
    static constexpr qint64 piece_size = 1024;
    // The item count travels in one byte.
    static constexpr int max_items = 255;

    explicit Upgrade_package_packer(QObject *parent = nullptr);

    // 0 when the package was written, -1 otherwise.
    int pack(const QStringList &args);
    QString get_output_path() const;

    // The file pack(args) writes: package path, "_", package version, ".img";
    // empty for a list pack() refuses.
    static QString package_path_for(const QStringList &args);

    // File name up to its first ".", without folders or drive.
    static QString base_name(const QString &path);
    // "v1.0.0.3" -> 01 00 00 03; one decimal digit per byte, 0 where none.
    static void read_version(const QString &text, quint8 out[4]);
    // At most width bytes of the UTF-8 form, never ending inside a character.
    static QByteArray utf8_prefix(const QString &text, int width);

private:
    void init_file_head();
    QString make_output_path() const;
    bool fill_item_head(const QString &image_path, const QString &version);
    int write_package();
    bool copy_image(QFileDevice &out, const QString &path, const QString &version);

    quint8 file_head[file_head_size] = {};
    quint8 item_head[item_head_size] = {};
    QStringList arguments;
    int item_count = 0;
    QString output_path;

    // What fill_item_head saw of the current image, so the copy can tell
    // when the file changed between the two reads.
    qint64 image_size = 0;
    quint8 image_xor = 0;
};

#endif // UPGRADE_PACKAGE_PACKER_H
