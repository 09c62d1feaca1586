#ifndef HISTORYSTATUS_H
#define HISTORYSTATUS_H

#include <QString>

// What a history operation came to: ok, or a detail that names what failed
// and where (the database, the file, the key).
struct HistoryStatus
{
    bool ok = true;
    QString detail;

    static HistoryStatus failure(const QString &detail) { return HistoryStatus{false, detail}; }
};

#endif // HISTORYSTATUS_H
