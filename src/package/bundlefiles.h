#ifndef BUNDLEFILES_H
#define BUNDLEFILES_H

#include <QFileInfo>
#include <QString>
#include <QStringList>

// Which files the tool takes from a technician, wherever they are chosen
// (the window, the direct-burn dialog, the command line).
namespace bundle_files {

// The upgrade configuration of an unpacked bundle; a bundle's other ini
// files are not taken.
inline const QString config_name = QStringLiteral("7K30A_upg.ini");
inline bool is_upgrade_config(const QString &path)
{
    return QFileInfo(path).fileName().contains(config_name);
}

// A hand-picked file for the direct burn must be one of this kit's: its path
// names the kit.
inline const QString kit_marker = QStringLiteral("7K30");
inline bool is_kit_file(const QString &path)
{
    return path.contains(kit_marker);
}

// The direct burn takes firmware as image or binary, by suffix.
inline const QStringList direct_suffixes{QStringLiteral("img"), QStringLiteral("bin")};

} // namespace bundle_files

#endif // BUNDLEFILES_H
