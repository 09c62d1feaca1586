#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include "historystatus.h"

class HistoryModel;
class QString;

// Writes every row the model's last select() matched (fetching those not
// fetched yet) as CSV: the column headers, then the texts shown; RFC 4180
// quoting, CRLF line ends, UTF-8 with a byte order mark so spreadsheet
// programs read the Chinese texts right. The file is replaced only when it
// was written whole.
HistoryStatus write_history_csv(const QString &path, HistoryModel &model);

#endif // HISTORYCSV_H
