#include "burnrequest.h"

#include "station/stationevents.h"

namespace burn_request {
Station::BurnAnswer burn(Station *station, const StationEvents *events, const QStringList &ports,
                         bool stopping)
{
    using Refusal = Station::BurnRefusal;
    Station::BurnAnswer answer;
    // Checked before the ports: while discovery runs, the list of cases is
    // not yet the truth, and an empty one must not read as "nothing to do".
    if (stopping) {
        answer.refusal = Refusal::stopping;
        return answer;
    }
    if (station->is_refreshing()) {
        answer.refusal = Refusal::refreshing;
        return answer;
    }
    if (station->config_path().isEmpty()) {
        answer.refusal = Refusal::no_config;
        return answer;
    }
    for (const QString &port : ports) {
        if (!events->is_attached(port)) {
            answer.refusal = Refusal::not_a_case;
            answer.port = port;
            return answer;
        }
    }
    QStringList wanted = ports;
    if (wanted.isEmpty()) {
        const StationCases *cases = station->cases();
        for (int row = 0; row < cases->size(); ++row) {
            const QString port = cases->device(row).port;
            if (events->is_attached(port) && cases->state(row) != StationCases::State::burning)
                wanted << port;
        }
        if (wanted.isEmpty())
            return answer;
    }
    return station->burn_ports(wanted);
}
} // namespace burn_request
