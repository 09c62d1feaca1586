#ifndef HISTORYROLLUP_H
#define HISTORYROLLUP_H

#include "historyfilter.h"
#include "historystatus.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

struct HistorySummary;

// Counts the database keeps up to date itself, by triggers on burns (schema
// step 5: sql/sqlite/05_counts.sql, sql/postgres/05_counts.sql), so that
// a month's summary reads a few thousand rows instead of every burn:
//
//   burn_counts        15-minute UTC slot, result, failure message
//   burn_station_days  UTC day, station, outcome, time in tenths of a second
//   burn_case_links    15-minute slot and outcome of each burn of a case,
//                      with the slot of that case's burn before or after it
//
// The links answer "was this the case's first (last) burn in the range"
// without reading the case's other burns: its neighbour lies before (after)
// the range. Every writer, of whatever version, keeps them right, because the
// database does it.

// True when the counts answer `filter` exactly: a range of whole local days
// (either end may be open) on a clock whose days begin on 15-minute slots,
// and no other filter. Each slot counts on the local day it begins in.
bool history_rollup_serves(const HistoryFilter &filter);

// The summary of `filter`'s range from the counts; burns of the range's
// partial UTC days are read from burns.
HistoryStatus summarize_from_rollup(QSqlDatabase &db, const HistoryFilter &filter,
                                    HistorySummary &summary);

#endif // HISTORYROLLUP_H
