// The upgrade configuration side of the job: mode decision, pack command,
// package.
#include "deviceupgrade.h"

#include "log.h"
#include "process/communication.h"
#include "utilities/configs.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstring>

namespace {

// A block version field as a number: its hex text read as decimal, 0 when
// that text is no decimal number.
qint64 block_number(const quint8 *field)
{
    bool ok = false;
    const qint64 value = Communication::to_hex_string(field, 4).toLongLong(&ok, 10);
    return ok ? value : 0;
}

// The same text read in base 16; only logged.
qint64 block_hex_number(const quint8 *field)
{
    return Communication::to_hex_string(field, 4).toLongLong(nullptr, 16);
}

bool inside(const QString &path, const QString &folder)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.compare(folder, cs) == 0 || path.startsWith(prefix, cs);
}

} // namespace

bool DeviceUpgrade::check_device_version(QString version)
{
    version.remove(0, 1);
    version.remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 number = version.toLongLong(&ok, 10);
    return ok && (number == 0 || number > 1065);
}

bool DeviceUpgrade::decide_upgrade_mode()
{
    std::memset(ver_info, 0, sizeof ver_info);
    const QByteArray reply =
        communication != nullptr ? communication->run_get_sn_code() : QByteArray();
    if (reply.isEmpty()) {
        for (qint16 &code : unit_codes)
            code = 0;
        upgrade_mode = QStringLiteral("OLD");
        return false;
    }

    LOG_BARE << "sn get data : " << reply.toHex() << "ver ionfo size=" << VerInfo::size;

    std::memcpy(ver_info, reply.constData(), size_t(qMin(reply.size(), int(VerInfo::size))));
    unit_codes[0] = qint16(qint8(ver_info[VerInfo::tx1_code]));
    unit_codes[1] = qint16(qint8(ver_info[VerInfo::tx2_code]));
    unit_codes[2] = qint16(qint8(ver_info[VerInfo::rx_code]));
    unit_codes[3] = qint16(qint8(ver_info[VerInfo::box_code]));

    // A leading letter makes the wanted version unreadable, which reads as 0.
    if (upg_settings != nullptr)
        upg_settings->sync();
    QString wanted_text = setting_text(QStringLiteral("upgrade/RTX_VER"));
    wanted_text.remove(QLatin1Char('.'));
    bool ok = false;
    qint64 wanted = wanted_text.toLongLong(&ok, 10);
    if (!ok)
        wanted = 0;

    const qint64 rx_rtx = block_number(ver_info + VerInfo::rx_rtx);
    const qint64 rx_ver = block_number(ver_info + VerInfo::rx_ver);
    const qint64 tx1_rtx = block_number(ver_info + VerInfo::tx1_rtx);
    const qint64 tx1_ver = block_number(ver_info + VerInfo::tx1_ver);
    const qint64 tx2_rtx = block_number(ver_info + VerInfo::tx2_rtx);
    const qint64 tx2_ver = block_number(ver_info + VerInfo::tx2_ver);

    LOG_BARE << "all version info:";
    LOG_BARE << "rxrtx: " << rx_rtx << " rx_ver: " << block_hex_number(ver_info + VerInfo::rx_ver);
    LOG_BARE << "tx1rtx: " << tx1_rtx
             << " tx1_ver: " << block_hex_number(ver_info + VerInfo::tx1_ver);
    LOG_BARE << "tx2rtx: " << tx2_rtx << " tx2_ver: " << tx2_ver;
    LOG_BARE << "hole :"
             << QByteArray(reinterpret_cast<const char *>(ver_info), VerInfo::size).toHex();

    if (ver_info[VerInfo::rtx_flag] == 0) {
        upgrade_mode = QStringLiteral("NEW");
        return true;
    }

    // true: the unit settles the mode; false: look at the next unit.
    auto settles = [&](qint64 rtx, qint64 ver) {
        if (rtx != 0) {
            if (rtx == wanted) {
                upgrade_mode = QStringLiteral("NEW");
                return false;
            }
            upgrade_mode = QStringLiteral("NEW_RTX");
            return true;
        }
        if (ver != 0) {
            upgrade_mode = QStringLiteral("NEW_RTX");
            return true;
        }
        return false;
    };

    if (settles(rx_rtx, rx_ver))
        return true;

    LOG_BARE << "rtx tx1=" << tx1_rtx << " rtx wana burn=" << wanted;
    if (settles(tx1_rtx, tx1_ver))
        return true;

    if (tx2_rtx != 0)
        upgrade_mode = QLatin1String(tx2_rtx == wanted ? "NEW" : "NEW_RTX");
    else
        upgrade_mode = QLatin1String(tx2_ver != 0 ? "NEW_RTX" : "NEW");
    return true;
}

QString DeviceUpgrade::build_pack_command()
{
    // The technician may edit the bundle between burns: read it afresh.
    if (upg_settings != nullptr)
        upg_settings->sync();
    QString command = setting_text(QStringLiteral("upgrade/") + upgrade_mode);

    Configs *settings = configs != nullptr ? configs : Configs::get_instance();
    auto path_of = [this](const char *key) {
        return upg_dir + setting_text(QLatin1String(key));
    };

    const QString tx = path_of("upgrade/TXAPP_PATH") + settings->get_sn_pair(quint8(unit_codes[0]), 0);
    const QString tx2 = path_of("upgrade/TX2APP_PATH") + settings->get_sn_pair(quint8(unit_codes[1]), 0);
    const QString rx = path_of("upgrade/RXAPP_PATH") + settings->get_sn_pair(quint8(unit_codes[2]), 1)
        + QLatin1Char('/') + setting_text(QStringLiteral("upgrade/LANGUAGE"));
    const QString box = path_of("upgrade/BOXAPP_PATH") + settings->get_sn_pair(quint8(unit_codes[3]), 2);
    const QString logo = path_of("upgrade/LOGO_PATH");
    const QString rtx = path_of("upgrade/RTX_PATH");
    const QString rtx_boot = path_of("upgrade/RTX_BOOT_PATH");
    const QString pkg = path_of("upgrade/PKG_PATH");

    command.replace(QStringLiteral("%LOGO_PATH%"), logo);
    command.replace(QStringLiteral("%TX_PATH%"), tx);
    command.replace(QStringLiteral("%RX_PATH%"), rx);
    command.replace(QStringLiteral("%BOX_PATH%"), box);
    command.replace(QStringLiteral("%TX2_PATH%"), tx2);
    command.replace(QStringLiteral("%PKG_PATH%"), pkg);
    command.replace(QStringLiteral("%RTX_PATH%"), rtx);
    command.replace(QStringLiteral("%RTX_BOOT_PATH%"), rtx_boot);

    LOG_BARE << "box firm type = " << upgrade_mode << Qt::endl
             << "support rtx = " << int(ver_info[VerInfo::rtx_flag]) << Qt::endl
             << logo << Qt::endl
             << tx << Qt::endl
             << rx << Qt::endl
             << box << Qt::endl
             << rtx << Qt::endl
             << rtx_boot << Qt::endl
             << pkg << Qt::endl
             << tx2;

    command.replace(QStringLiteral("%RX_VER%"), setting_text(QStringLiteral("upgrade/RX_VER")));
    command.replace(QStringLiteral("%TX_VER%"), setting_text(QStringLiteral("upgrade/TX_VER")));
    command.replace(QStringLiteral("%BOX_VER%"), setting_text(QStringLiteral("upgrade/BOX_VER")));
    command.replace(QStringLiteral("%RTX_VER%"), setting_text(QStringLiteral("upgrade/RTX_VER")));
    command.replace(QStringLiteral("%RTX_BOOT_VER%"),
                    setting_text(QStringLiteral("upgrade/RTX_BOOT_VER")));

    const QString main_ver = setting_text(QStringLiteral("upgrade/MAIN_VER"));
    command.replace(QStringLiteral("%RX_SN%"), main_ver + QString::number(unit_codes[2]));
    command.replace(QStringLiteral("%TX_SN%"), main_ver + QString::number(unit_codes[0]));
    command.replace(QStringLiteral("%BOX_SN%"), main_ver + QString::number(unit_codes[3]));
    command.replace(QStringLiteral("%TX2_SN%"), main_ver + QString::number(unit_codes[1]));
    return command;
}

bool DeviceUpgrade::make_upgrade_package(const QString &command)
{
    const QStringList words = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);

    // The package goes into the bundle and nowhere else.
    const QString target = Upgrade_package_packer::package_path_for(words);
    if (!target.isEmpty() && !package_inside_bundle(target)) {
        LOG_BARE << "package path outside the upgrade folder: " << target << upg_dir;
        return false;
    }
    return packer.pack(words) == 0;
}

QString DeviceUpgrade::setting_text(const QString &key) const
{
    if (upg_settings == nullptr)
        return QString();
    const QVariant value = upg_settings->value(key);
    // An unquoted value with a comma comes back as a list.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool DeviceUpgrade::package_inside_bundle(const QString &path) const
{
    if (upg_dir.isEmpty())
        return false;
    const QString folder = QDir::cleanPath(QDir(upg_dir).absolutePath());
    const QFileInfo target(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (!inside(target.filePath(), folder) || target.filePath() == folder)
        return false;

    // Links must not lead out of the bundle either.
    const QString real_folder = QFileInfo(folder).canonicalFilePath();
    if (real_folder.isEmpty())
        return true;
    const QString real_parent = QFileInfo(target.absolutePath()).canonicalFilePath();
    if (!real_parent.isEmpty() && !inside(real_parent, real_folder))
        return false;
    if (target.exists() || target.isSymLink()) {
        const QString real_target = target.canonicalFilePath();
        if (real_target.isEmpty() || !inside(real_target, real_folder))
            return false;
    }
    return true;
}
