// The upgrade configuration side of the job: mode decision, pack command,
// package.
#include "deviceupgrade.h"

#include "log.h"
#include "process/communication.h"
#include "process/currentversions.h"
#include "text/qtcompat.h"
#include "utilities/configs.h"

#include <QSettings>

#include <cstring>

namespace {

// The same text read in base 16; only logged.
qint64 block_hex_number(const quint8 *field)
{
    return Communication::to_hex_string(field, 4).toLongLong(nullptr, 16);
}

// The placeholders of a pack template and the settings keys they come from,
// in the order they are filled: paths first, then versions and unit texts.
struct Placeholder
{
    QLatin1String text;
    // Names for error messages, not for lookups: one entry may hold several keys in one string, as
    // that of %RX_PATH% does.
    QLatin1String keys;
};
// The order must match values[] in build_pack_words(): the static_assert there compares only the
// counts, so two swapped rows would still compile and fill in the wrong text. The percent signs
// keep %TX_PATH% from matching inside %RTX_PATH%.
const Placeholder placeholders[] = {
    {QLatin1String("%LOGO_PATH%"), QLatin1String("LOGO_PATH")},
    {QLatin1String("%TX_PATH%"), QLatin1String("TXAPP_PATH")},
    {QLatin1String("%RX_PATH%"), QLatin1String("RXAPP_PATH, LANGUAGE")},
    {QLatin1String("%BOX_PATH%"), QLatin1String("BOXAPP_PATH")},
    {QLatin1String("%TX2_PATH%"), QLatin1String("TX2APP_PATH")},
    {QLatin1String("%PKG_PATH%"), QLatin1String("PKG_PATH")},
    {QLatin1String("%RTX_PATH%"), QLatin1String("RTX_PATH")},
    {QLatin1String("%RTX_BOOT_PATH%"), QLatin1String("RTX_BOOT_PATH")},
    {QLatin1String("%RX_VER%"), QLatin1String("RX_VER")},
    {QLatin1String("%TX_VER%"), QLatin1String("TX_VER")},
    {QLatin1String("%BOX_VER%"), QLatin1String("BOX_VER")},
    {QLatin1String("%RTX_VER%"), QLatin1String("RTX_VER")},
    {QLatin1String("%RTX_BOOT_VER%"), QLatin1String("RTX_BOOT_VER")},
    {QLatin1String("%RX_SN%"), QLatin1String("MAIN_VER")},
    {QLatin1String("%TX_SN%"), QLatin1String("MAIN_VER")},
    {QLatin1String("%BOX_SN%"), QLatin1String("MAIN_VER")},
    {QLatin1String("%TX2_SN%"), QLatin1String("MAIN_VER")},
};
constexpr int placeholder_count = int(sizeof placeholders / sizeof placeholders[0]);

// The settings keys behind the placeholders of one template word.
QStringList keys_of(const QString &template_word)
{
    QStringList keys;
    for (const Placeholder &p : placeholders) {
        if (template_word.contains(p.text) && !keys.contains(p.keys))
            keys << p.keys;
    }
    return keys;
}

} // namespace

// Drops the first character and every dot, then compares the rest as one number: "V1.0.66" becomes
// 1066 and passes, "V1.0.65" becomes 1065 and fails, "V0.0.0" passes as zero. Text without a
// leading letter loses its first digit, and text that is not a number fails.
bool DeviceUpgrade::check_device_version(QString version)
{
    version.remove(0, 1);
    version.remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 number = version.toLongLong(&ok, 10);
    return ok && (number == 0 || number > 1065);
}

// Queries the case, keeps its version block and unit codes for build_pack_words(), and picks the
// mode from that block and the bundle's RTX_VER. Without a reply the mode is OLD, the codes are
// zero and the result is false, so a mode is set either way.
bool DeviceUpgrade::decide_upgrade_mode()
{
    // Cleared first, so a missing or short reply leaves zeros here and not bytes of an earlier
    // query.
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
    // Each code byte is read as signed: 0xFF is kept as -1, which build_pack_words() writes as
    // "-1" after MAIN_VER but hands to get_sn_pair() as 255.
    unit_codes[0] = qint16(qint8(ver_info[VerInfo::tx1_code]));
    unit_codes[1] = qint16(qint8(ver_info[VerInfo::tx2_code]));
    unit_codes[2] = qint16(qint8(ver_info[VerInfo::rx_code]));
    unit_codes[3] = qint16(qint8(ver_info[VerInfo::box_code]));

    if (upg_settings != nullptr)
        upg_settings->sync();
    const QString wanted_text = setting_text(QStringLiteral("upgrade/RTX_VER"));
    const QByteArray block(reinterpret_cast<const char *>(ver_info), VerInfo::size);
    auto number = [&block](VerInfo::Offset offset) { return block_number(block.mid(offset, 4)); };

    LOG_BARE << "all version info:";
    LOG_BARE << "rxrtx: " << number(VerInfo::rx_rtx)
             << " rx_ver: " << block_hex_number(ver_info + VerInfo::rx_ver);
    LOG_BARE << "tx1rtx: " << number(VerInfo::tx1_rtx)
             << " tx1_ver: " << block_hex_number(ver_info + VerInfo::tx1_ver);
    LOG_BARE << "tx2rtx: " << number(VerInfo::tx2_rtx) << " tx2_ver: " << number(VerInfo::tx2_ver);
    LOG_BARE << "hole :" << block.toHex();

    // The leading :: selects the free function, which the method of the same name would otherwise
    // hide.
    const ModeDecision decision = ::decide_upgrade_mode(block, wanted_text);
    if (decision.reached_tx1)
        LOG_BARE << "rtx tx1=" << number(VerInfo::tx1_rtx)
                 << " rtx wana burn=" << wanted_rtx_number(wanted_text);
    upgrade_mode = decision.mode;
    return true;
}

BundleVersions DeviceUpgrade::bundle_versions()
{
    if (upg_settings == nullptr)
        return BundleVersions();
    upg_settings->sync();
    return versions_in(*upg_settings);
}

BundleVersions DeviceUpgrade::bundle_versions_of(const QString &config_path)
{
    QSettings settings(config_path, QSettings::IniFormat);
    qtcompat::read_ini_as_utf8(settings);
    return versions_in(settings);
}

BundleVersions DeviceUpgrade::versions_in(const QSettings &settings)
{
    // QSettings reads an unquoted ini value holding commas as a list, so each version goes through
    // settings_text() with a comma.
    const auto text = [&settings](const QString &key) {
        return settings_text(settings, key, QStringLiteral(","));
    };
    BundleVersions versions;
    versions.tx = text(QStringLiteral("upgrade/TX_VER"));
    versions.rx = text(QStringLiteral("upgrade/RX_VER"));
    versions.box = text(QStringLiteral("upgrade/BOX_VER"));
    versions.rtx = text(QStringLiteral("upgrade/RTX_VER"));
    return versions;
}

QStringList DeviceUpgrade::build_pack_words()
{
    // The technician may edit the bundle between burns: read it afresh.
    if (upg_settings != nullptr)
        upg_settings->sync();
    // Split before filling: a folder with blanks stays one word.
    QStringList words =
        setting_text(QStringLiteral("upgrade/") + upgrade_mode).split(QLatin1Char(' '));

    Configs *settings = configs != nullptr ? configs : Configs::get_instance();
    auto path_of = [this](const char *key) {
        return upg_dir + setting_text(QLatin1String(key));
    };

    // The code goes in as an unsigned byte to get the pairing suffix; both tx paths pass 0 as the
    // second argument, rx passes 1 and box 2.
    const QString tx = path_of("upgrade/TXAPP_PATH") + settings->get_sn_pair(quint8(unit_codes[0]), 0);
    const QString tx2 = path_of("upgrade/TX2APP_PATH") + settings->get_sn_pair(quint8(unit_codes[1]), 0);
    const QString rx = path_of("upgrade/RXAPP_PATH") + settings->get_sn_pair(quint8(unit_codes[2]), 1)
        + QLatin1Char('/') + setting_text(QStringLiteral("upgrade/LANGUAGE"));
    const QString box = path_of("upgrade/BOXAPP_PATH") + settings->get_sn_pair(quint8(unit_codes[3]), 2);
    const QString logo = path_of("upgrade/LOGO_PATH");
    const QString rtx = path_of("upgrade/RTX_PATH");
    const QString rtx_boot = path_of("upgrade/RTX_BOOT_PATH");
    const QString pkg = path_of("upgrade/PKG_PATH");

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

    // MAIN_VER followed by a unit code in decimal makes the four SN texts: "7." and code 3 give
    // "7.3".
    const QString main_ver = setting_text(QStringLiteral("upgrade/MAIN_VER"));
    // One value per placeholder, in the table's order.
    const QString values[] = {
        logo, tx, rx, box, tx2, pkg, rtx, rtx_boot,
        setting_text(QStringLiteral("upgrade/RX_VER")),
        setting_text(QStringLiteral("upgrade/TX_VER")),
        setting_text(QStringLiteral("upgrade/BOX_VER")),
        setting_text(QStringLiteral("upgrade/RTX_VER")),
        setting_text(QStringLiteral("upgrade/RTX_BOOT_VER")),
        main_ver + QString::number(unit_codes[2]),
        main_ver + QString::number(unit_codes[0]),
        main_ver + QString::number(unit_codes[3]),
        main_ver + QString::number(unit_codes[1]),
    };
    static_assert(sizeof values / sizeof values[0] == placeholder_count,
                  "one value per placeholder");

    // Placeholders are filled in table order over the changing text, so a value holding a later
    // placeholder would have that filled too. Filling never adds or removes list entries, which
    // lets make_upgrade_package() match words to template words by position.
    for (QString &word : words) {
        for (int i = 0; i < placeholder_count; ++i)
            word.replace(placeholders[i].text, values[i]);
    }
    pack_words = words;
    return words;
}

QString DeviceUpgrade::build_pack_command()
{
    return build_pack_words().join(QLatin1Char(' '));
}

// Confines the packer to the bundle folder, packs, and on a refusal turns the packer's word index
// into settings keys for pack_error. An earlier error is cleared first, so a success leaves none
// behind.
bool DeviceUpgrade::make_upgrade_package(const QStringList &words)
{
    pack_error = Phrase();
    // Without a bundle folder nothing could be confined.
    if (upg_dir.isEmpty()) {
        pack_error = phrase(QT_TR_NOOP("没有升级配置：升级包文件夹未知"));
        LOG_BARE << "no upgrade configuration: the bundle folder is unknown";
        return false;
    }

    // The package goes into the bundle and nowhere else, and only the
    // bundle's own files go into it.
    packer.confine_to(upg_dir);
    if (packer.pack(words) == 0)
        return true;

    // Name the settings behind the word the packer refused.
    const int word = packer.last_error_word();
    // Read again from the settings under the current mode; should it no longer have as many words
    // as were packed, positions cannot be matched and no keys are looked up.
    const QStringList template_words =
        setting_text(QStringLiteral("upgrade/") + upgrade_mode).split(QLatin1Char(' '));
    QStringList keys;
    if (word >= 0 && template_words.size() == words.size()) {
        keys = keys_of(template_words.at(word));
        // The package's file name holds its version too.
        if (word == words.size() - 2)
            keys += keys_of(template_words.at(word + 1));
        // With six words and index 4, the keys of words 4 and 5 are put together, and a key behind
        // both would appear twice.
        keys.removeDuplicates();
    }
    // A word with no placeholder has no key to name, so the mode and the position counted from one
    // are given: index 2 is reported as word 3.
    if (keys.isEmpty() && word >= 0)
        keys << tr("%1 第 %2 个词").arg(upgrade_mode, QString::number(word + 1));
    pack_error = keys.isEmpty()
        ? packer.last_error_phrase()
        : phrase(QT_TR_NOOP("%1：%2"), {keys.join(QStringLiteral(", ")), packer.last_error_phrase()});
    return false;
}

// A command equal to the last built one gets its stored words back, so "/my dir/a.bin" stays one
// word; splitting the text would make two of it.
bool DeviceUpgrade::make_upgrade_package(const QString &command)
{
    if (command == pack_words.join(QLatin1Char(' ')))
        return make_upgrade_package(pack_words);
    return make_upgrade_package(command.split(QLatin1Char(' ')));
}

// Without an upgrade configuration every key reads as empty, so callers such as build_pack_words()
// need no null check of their own.
QString DeviceUpgrade::setting_text(const QString &key) const
{
    if (upg_settings == nullptr)
        return QString();
    return settings_text(*upg_settings, key, QStringLiteral(","));
}
