#ifndef BURNJSON_H
#define BURNJSON_H

#include "utilities/jsonline.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

struct FoundDevice;
struct JobResult;
class HistoryModel;

// The objects the command line's --json lines and the station's event stream
// share, so that a line system reads one format whichever it follows.
namespace burn_json {
// The versions of TX1, TX2, RX and the case ("tx1" … "box"); null where the
// case sent no version block.
QJsonObject units(const FoundDevice &device);
// A case as list finds it, under this event name.
JsonLine device(const QString &event, const FoundDevice &device);
// A case plugged in (attached) or pulled out (only its port is known then).
JsonLine case_attached(const FoundDevice &device);
JsonLine case_detached(const QString &port);
JsonLine progress(const QString &port, int percent);
// How one job ended. Keys are stable English; "message", "reason_text" and
// "detail" are in the interface's language, "reason" is a stable key. "port"
// is the port as the caller named it (a link stays a link), "device" what it
// resolved to.
JsonLine result(const FoundDevice &target, const JobResult &result);
// The end of a burn run: its burns counted by outcome (ok, failed,
// cancelled, current, each there, 0 when none) and the exit status it ends with.
JsonLine run_summary(const QMap<QString, int> &outcomes, int exit_status);
// Row `row` of the history as history --json gives it.
JsonLine history_row(const HistoryModel &model, int row);
} // namespace burn_json

#endif // BURNJSON_H
