#ifndef HISTORYFILTER_H
#define HISTORYFILTER_H

#include <QDate>
#include <QString>
#include <QVariantList>

// Which rows the history window shows. Texts match anywhere in the column,
// whatever their case; they only ever reach the database as bound values.
struct HistoryFilter
{
    enum Result { All, Succeeded, Failed, Interrupted, Current };

    QString serial, model;
    // Failed: any code but 0 and 1 (a cancel, -11, too); Interrupted: no result;
    // Current: 1, a case left alone as up to date
    Result result = All;
    QDate from, to;        // local calendar days, both included; a null date leaves that end open

    // " WHERE ..." with ? marks (empty when nothing is filtered); appends the
    // values to bind, in order.
    QString where_clause(QVariantList &values) const;
};

#endif // HISTORYFILTER_H
