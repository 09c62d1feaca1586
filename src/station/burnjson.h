#ifndef BURNJSON_H
#define BURNJSON_H

#include "utilities/jsonline.h"

#include <QString>

struct FoundDevice;
struct JobResult;
class HistoryModel;

// The objects the command line's --json lines and the station's event stream
// share, so that a line system reads one format whichever it follows.
namespace burn_json {
// A case as list finds it, under this event name.
JsonLine device(const QString &event, const FoundDevice &device);
// A case plugged in (attached) or pulled out (only its port is known then).
JsonLine case_attached(const FoundDevice &device);
JsonLine case_detached(const QString &port);
JsonLine progress(const QString &port, int percent);
JsonLine result(const FoundDevice &target, const JobResult &result);
// Row `row` of the history as history --json gives it.
JsonLine history_row(const HistoryModel &model, int row);
} // namespace burn_json

#endif // BURNJSON_H
