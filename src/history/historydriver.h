#ifndef HISTORYDRIVER_H
#define HISTORYDRIVER_H

#include <QString>

// What a technician reads when Qt has no SQL driver `driver` (QSQLITE,
// QPSQL, ...): which driver is missing and what to install to get it. Qt
// loads its SQL drivers as plugins at run time, so a program can start
// without the one its history needs.
QString history_driver_missing_text(const QString &driver);

#endif // HISTORYDRIVER_H
