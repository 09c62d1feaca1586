#ifndef UPGRADE_PACKAGE_PACKER_H
#define UPGRADE_PACKAGE_PACKER_H

#include <QObject>
#include <QStringList>

// Writes an upgrade package: a 24-byte file head, then per image a 17-byte
// item head and the image data. Input: pairs "image-path version", the last
// pair being "package-path package-version".
class Upgrade_package_packer : public QObject
{
    Q_OBJECT
public:
    static constexpr int file_head_size = 24;
    static constexpr int item_head_size = 17;

    explicit Upgrade_package_packer(QObject *parent = nullptr);

    // 0 when the package was written, -1 otherwise.
    int pack(const QStringList &args);
    QString get_output_path() const;

private:
    void init_file_head();
    QString make_output_path() const;
    bool fill_item_head(const QString &image_path, const QString &version);
    int write_package();

    quint8 file_head[file_head_size] = {};
    quint8 item_head[item_head_size] = {};
    QStringList arguments;
    int item_count = 0;
    QString output_path;
};

#endif // UPGRADE_PACKAGE_PACKER_H
