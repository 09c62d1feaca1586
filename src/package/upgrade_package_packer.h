#ifndef UPGRADE_PACKAGE_PACKER_H
#define UPGRADE_PACKAGE_PACKER_H

#include "device/wire.h"
#include "text/phrase.h"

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
    // The case learns of a package from its announcement (see wire.h), which
    // limits the package's size and the length of its name.
    static constexpr qint64 max_package_size = wire::max_announced_size;
    static constexpr int max_name_bytes = wire::max_announced_name_bytes;
    static constexpr int escape_name_bytes = wire::escaped_announced_name_bytes;

    explicit Upgrade_package_packer(QObject *parent = nullptr);

    // Every image read and the package written must then lie inside folder
    // once links are followed. Empty (the default): no confinement.
    void confine_to(const QString &folder);

    // 0 when the package was written, -1 otherwise. Paths, limits and images
    // are checked before anything is written.
    int pack(const QStringList &args);
    QString get_output_path() const;
    // Why the last pack() failed, in the interface's language: what, where,
    // and for a limit by how much; empty after a success.
    QString last_error() const;
    // The same as a phrase with its values, for the history.
    Phrase last_error_phrase() const;
    // The word of the last list the failure is about: an image path, or the
    // package path for the package itself; -1 when none.
    int last_error_word() const;

    // The file pack(args) writes: package path, "_", package version, ".img";
    // empty for a list pack() refuses.
    static QString package_path_for(const QStringList &args);

    // Where a package goes when its bundle's folder cannot be written:
    // $STATE_DIRECTORY under systemd, else the user's cache folder; empty
    // when neither can be made.
    static QString own_package_folder();

    // File name up to its first ".", without folders or drive.
    static QString base_name(const QString &path);
    // "v1.0.0.3" -> 01 00 00 03; one decimal digit per byte, 0 where none.
    static void read_version(const QString &text, quint8 out[4]);

private:
    // One image as the checks before writing found it.
    struct Image
    {
        int word = 0;    // position of its path in the list
        QString listed;  // the path as listed; names the item
        QString data;    // the file whose bytes go in (a tx2app item carries txapp)
        QString source;  // data as checked: the file that is opened
        QString version;
        qint64 size = 0;
        bool logo = false;
    };

    // Both -1: fail() records a detail whose cause is logged already,
    // refuse() logs its English line as well.
    int fail(int word, const Phrase &detail);
    int refuse(int word, const QString &logged, const Phrase &detail);
    // A detail in this class's translation context, its source marked QT_TR_NOOP.
    static Phrase phrase(const char *source, const QVector<Phrase> &values = QVector<Phrase>())
    {
        return Phrase("Upgrade_package_packer", source, values);
    }
    void init_file_head();
    // The path to write the package to, or empty (with the error set).
    QString package_target(const QString &path, const QString &real_folder);
    bool check_image(int word, const QString &real_folder, Image &image);
    bool fill_item_head(const Image &image);
    int write_package();
    bool copy_image(QFileDevice &out, const Image &image);

    quint8 file_head[file_head_size] = {};
    quint8 item_head[item_head_size] = {};
    QStringList arguments;
    int item_count = 0;
    QString output_path;
    QString bundle_folder;
    Phrase error_phrase;
    int error_word = -1;

    // What fill_item_head saw of the current image, so the copy can tell
    // when the file changed between the two reads.
    qint64 image_size = 0;
    quint8 image_xor = 0;
};

#endif // UPGRADE_PACKAGE_PACKER_H
