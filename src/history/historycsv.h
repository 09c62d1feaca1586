#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include "historystatus.h"

#include <QtGlobal>

#include <functional>

class HistoryModel;
class QString;

// Where an export may go: a regular file (replaced) or a new one. Anything
// else (a folder, a FIFO, a device) fails, naming it, and is left alone.
HistoryStatus check_history_csv_target(const QString &path);

// Called after each page with the rows written so far; false cancels.
using HistoryCsvProgress = std::function<bool(qint64 rows_written)>;

// Writes every row the model's last select() matched as CSV: the column
// headers, then the texts shown; RFC 4180 quoting, CRLF line ends, UTF-8
// with a byte order mark so spreadsheet programs read the Chinese texts
// right. Text cells that a spreadsheet would take for a formula get a
// leading apostrophe; the numeric columns stay numbers. Streams page by page
// (the model holds one page at a time afterwards). The file is replaced
// only when it was written whole; a cancel leaves it untouched.
HistoryStatus write_history_csv(const QString &path, HistoryModel &model,
                                qint64 *rows_written = nullptr,
                                const HistoryCsvProgress &progress = {});

#endif // HISTORYCSV_H
