#ifndef BURNREQUEST_H
#define BURNREQUEST_H

#include "station/station.h"

class StationEvents;

// A request from outside (the line's API) to burn cases: only cases
// attached now may be burned, since a row stays after its case was pulled
// out, to show how its burn ended.
namespace burn_request {
enum class Refusal { accepted, stopping, refreshing, no_config, not_a_case, burning };
struct Answer
{
    Refusal refusal = Refusal::accepted;
    QString port;         // the port refused
    QStringList accepted; // the ports whose burns started
};
// ports empty: every attached case that is not burning. stopping: the
// process is ending and starts nothing more.
Answer burn(Station *station, const StationEvents *events, const QStringList &ports, bool stopping);
} // namespace burn_request

#endif // BURNREQUEST_H
