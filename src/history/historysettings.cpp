/*
 * Loads the history settings from an ini file, filling gaps with defaults that depend on the
 * driver, and words them for messages.
 */
#include "historysettings.h"

#include "text/qtcompat.h"

#include <QSettings>
#include <QSysInfo>

QString HistorySettings::describe() const
{
    if (!is_postgres())
        return QStringLiteral("%1 file %2").arg(driver, database);
    return QStringLiteral("%1 database %2 on %3:%4 as %5")
        .arg(driver, database, host.isEmpty() ? QStringLiteral("(default host)") : host,
             port > 0 ? QString::number(port) : QStringLiteral("(default port)"),
             user.isEmpty() ? QStringLiteral("(default user)") : user);
}

HistorySettings HistorySettings::from_file(const QString &settings_file)
{
    QSettings file(settings_file, QSettings::IniFormat);
    // Must come before the first value is read.
    qtcompat::read_ini_as_utf8(file);
    file.beginGroup(QStringLiteral("history"));

    HistorySettings settings;
    // A value such as " qpsql " becomes "QPSQL", since is_postgres() compares exactly.
    settings.driver =
        file.value(QStringLiteral("driver"), settings.driver).toString().trimmed().toUpper();
    // Needs the driver set above: the struct's own default is a SQLite file name.
    const QString default_database =
        settings.is_postgres() ? QStringLiteral("burn_history") : settings.database;
    settings.database = file.value(QStringLiteral("database"), default_database).toString();
    settings.host = file.value(QStringLiteral("host")).toString();
    settings.port = file.value(QStringLiteral("port"), 0).toInt();
    settings.user = file.value(QStringLiteral("user")).toString();
    settings.station = file.value(QStringLiteral("station")).toString();
    // Tested after reading, so a key that is present but empty also gets the host name.
    if (settings.station.isEmpty())
        settings.station = QSysInfo::machineHostName();
    return settings;
}
