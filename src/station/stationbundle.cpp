/*
 * Reads the versions of a bundle from its ini file and renders them as JSON. read() takes a
 * snapshot that units() and to_json() only format, so a later edit of the file shows only after
 * another read(). The package hash is not filled by read() and stays empty until a caller sets it.
 */
#include "station/stationbundle.h"

#include "text/qtcompat.h"
#include "utilities/configs.h"

#include <QJsonValue>
#include <QSettings>

namespace {
QJsonValue version_value(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}
} // namespace

StationBundle StationBundle::read(const QString &path)
{
    StationBundle bundle;
    bundle.config = path;
    bundle.loaded = QDateTime::currentDateTimeUtc();
    // Without a path the bundle still has its read time, but its versions stay empty, so units()
    // gives null for all four.
    if (path.isEmpty())
        return bundle;
    QSettings settings(path, QSettings::IniFormat);
    qtcompat::read_ini_as_utf8(settings);
    // QSettings parses an ini value with unquoted commas as a list, so a joiner is passed along.
    const QString joiner = QStringLiteral(",");
    bundle.tx = settings_text(settings, QStringLiteral("upgrade/TX_VER"), joiner);
    bundle.rx = settings_text(settings, QStringLiteral("upgrade/RX_VER"), joiner);
    bundle.box = settings_text(settings, QStringLiteral("upgrade/BOX_VER"), joiner);
    return bundle;
}

QJsonObject StationBundle::units() const
{
    return QJsonObject{{QStringLiteral("tx1"), version_value(tx)},
                       {QStringLiteral("tx2"), version_value(tx)},
                       {QStringLiteral("rx"), version_value(rx)},
                       {QStringLiteral("box"), version_value(box)}};
}

QJsonObject StationBundle::to_json() const
{
    return QJsonObject{
        {QStringLiteral("config"), config},
        {QStringLiteral("units"), units()},
        {QStringLiteral("package_sha256"),
         package_sha256.isEmpty() ? QJsonValue(QJsonValue::Null)
                                  : QJsonValue(QString::fromLatin1(package_sha256.toHex()))},
        {QStringLiteral("loaded"), loaded.toString(Qt::ISODateWithMs)},
    };
}
