#ifndef BURNREQUEST_H
#define BURNREQUEST_H

#include "station/station.h"

class StationEvents;

// A request from outside (the line's API) to burn cases: only cases
// attached now may be burned, since a row stays after its case was pulled
// out, to show how its burn ended.
namespace burn_request {
// ports empty: every attached case that is not burning. stopping: the
// process is ending and starts nothing more.
Station::BurnAnswer burn(Station *station, const StationEvents *events, const QStringList &ports,
                         bool stopping);
} // namespace burn_request

#endif // BURNREQUEST_H
