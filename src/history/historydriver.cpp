/*
 * Builds the translated sentence that says which Qt SQL driver is missing and what to install: the
 * platform is settled at compile time, the driver by its Qt name at run time. A file or package
 * name goes in through %1, so translators never handle it.
 */
#include "historydriver.h"

#include <QCoreApplication>

QString history_driver_missing_text(const QString &driver)
{
#ifdef Q_OS_WIN
    // Deployed beside the program, in its sqldrivers folder.
    if (driver == QLatin1String("QSQLITE"))
        return QCoreApplication::translate(
            "HistoryDriver", "Qt 的 SQLite 驱动未安装：程序目录下缺少 %1")
            .arg(QStringLiteral("sqldrivers\\qsqlite.dll"));
    if (driver == QLatin1String("QPSQL"))
        return QCoreApplication::translate(
            "HistoryDriver", "Qt 的 PostgreSQL 驱动未安装：程序目录下缺少 %1")
            .arg(QStringLiteral("sqldrivers\\qsqlpsql.dll"));
#else
    // Debian ships each driver as a package of its own.
    if (driver == QLatin1String("QSQLITE"))
        return QCoreApplication::translate("HistoryDriver", "Qt 的 SQLite 驱动未安装：请安装 %1")
            .arg(QStringLiteral("libqt5sql5-sqlite"));
    if (driver == QLatin1String("QPSQL"))
        return QCoreApplication::translate(
            "HistoryDriver", "Qt 的 PostgreSQL 驱动未安装：请安装 %1")
            .arg(QStringLiteral("libqt5sql5-psql"));
#endif
    // Reached on either platform by a name without a branch above; no file or package is known for
    // it, so the sentence carries the driver's own name.
    return QCoreApplication::translate("HistoryDriver", "Qt 的 SQL 驱动 %1 未安装").arg(driver);
}
