#ifndef HISTORYSTATS_H
#define HISTORYSTATS_H

#include "historyfilter.h"
#include "historysettings.h"
#include "historystatus.h"
#include "historysummary.h"

#include <QString>

// Any: from the counts the database keeps where they answer the filter
// exactly; Rows: from the burns alone, as a check on the counts.
enum class HistorySummarySource { Any, Rows };

// Computes the summary of the rows `filter` selects (its result choice is
// ignored: the summary is about all outcomes) on the open connection.
// Times are counted to the tenth of a second.
HistoryStatus summarize_history(const QString &connection_name, const HistoryFilter &filter,
                                HistorySummary &summary,
                                HistorySummarySource source = HistorySummarySource::Any);

// The same on a connection of its own, opened and closed for the call.
HistoryStatus summarize_history(const HistorySettings &settings, const HistoryFilter &filter,
                                HistorySummary &summary,
                                HistorySummarySource source = HistorySummarySource::Any);

#endif // HISTORYSTATS_H
