#include "burnrequest.h"

#include "station/stationevents.h"

namespace burn_request {
Answer burn(Station *station, const StationEvents *events, const QStringList &ports, bool stopping)
{
    Answer answer;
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
    const Station::BurnAnswer started = station->burn_ports(wanted);
    answer.port = started.port;
    answer.accepted = started.accepted;
    switch (started.refusal) {
    case Station::BurnRefusal::accepted:
        answer.refusal = Refusal::accepted;
        break;
    case Station::BurnRefusal::no_config:
        answer.refusal = Refusal::no_config;
        break;
    case Station::BurnRefusal::refreshing:
        answer.refusal = Refusal::refreshing;
        break;
    case Station::BurnRefusal::not_a_case:
        answer.refusal = Refusal::not_a_case;
        break;
    case Station::BurnRefusal::burning:
        answer.refusal = Refusal::burning;
        break;
    }
    return answer;
}
} // namespace burn_request
