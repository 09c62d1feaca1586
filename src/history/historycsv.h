#ifndef HISTORYCSV_H
#define HISTORYCSV_H

#include "historystatus.h"

class QAbstractItemModel;
class QString;

// Writes every row of the model (fetching the rows not fetched yet) as CSV:
// the horizontal headers, then the display texts; RFC 4180 quoting, CRLF line
// ends, UTF-8 with a byte order mark so spreadsheet programs read the Chinese
// texts right. The file is replaced only when it was written whole.
HistoryStatus write_history_csv(const QString &path, QAbstractItemModel &model);

#endif // HISTORYCSV_H
