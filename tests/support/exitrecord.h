#ifndef EXITRECORD_H
#define EXITRECORD_H

#include <QList>

// Stands in for the end of the process in the window tests
// (MainWindowWidget::process_exit = record_exit): the codes asked for, in order.
inline QList<int> exit_codes;
inline void record_exit(int code)
{
    exit_codes << code;
}

#endif // EXITRECORD_H
