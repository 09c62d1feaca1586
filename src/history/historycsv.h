#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include "historystatus.h"

#include <QtGlobal>

#include <functional>

class HistoryModel;
class QIODevice;
class QString;

// Where an export may go: a regular file (replaced) or a new one. Anything
// else (a folder, a FIFO, a device) fails, naming it, and is left alone.
HistoryStatus check_history_csv_target(const QString &path);

// The first line of an export: the column names the interface shows, or
// the column keys of the table `burns`, the same in every language.
enum class HistoryCsvHeader { Names, Keys };

// Called after each page with the rows written so far; false cancels.
using HistoryCsvProgress = std::function<bool(qint64 rows_written)>;

// Writes every row the model's last select() matched as CSV: the column
// headers, then the texts shown, the numeric result code ("code", empty for
// a burn that never ended) and the outcome's key ("outcome": ok, failed, ...,
// as history --json says it). Times are ISO 8601 local times with their UTC
// offset, 2026-12-18T15:37:56+08:00. With HistoryCsvHeader::Keys every
// header and every coded cell (result, reason) is a key, the same in every
// language. RFC 4180 quoting, CRLF line ends,
// UTF-8 with a byte order mark so spreadsheet programs read the Chinese
// texts right. A cell is written raw only when it is a number the tool
// writes (the numeric columns, when they hold one); every other cell that a
// spreadsheet would take for a formula gets a leading apostrophe. Streams page by page
// (the model holds one page at a time afterwards). The file is replaced
// only when it was written whole; a cancel leaves it untouched.
HistoryStatus write_history_csv(const QString &path, HistoryModel &model,
                                qint64 *rows_written = nullptr,
                                const HistoryCsvProgress &progress = {},
                                HistoryCsvHeader header = HistoryCsvHeader::Names);

// The same to an open device (standard output): written as it goes, so a
// failure part-way leaves what was written.
HistoryStatus write_history_csv(QIODevice &device, HistoryModel &model,
                                qint64 *rows_written = nullptr,
                                const HistoryCsvProgress &progress = {},
                                HistoryCsvHeader header = HistoryCsvHeader::Names);

#endif // HISTORYCSV_H
