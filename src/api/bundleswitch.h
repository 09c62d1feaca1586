#ifndef BUNDLESWITCH_H
#define BUNDLESWITCH_H

#include <QByteArray>
#include <QString>

#include <functional>

class Station;

// PUT /api/v1/config: another bundle for the station, chosen by a client.
namespace bundle_switch {
// Why a configuration cannot be burned; empty when it can.
using ConfigCheck = std::function<QString(const QString &path)>;

struct Answer
{
    int status = 200;
    QString error;   // what was wrong, naming the path, when status is not 200
    QString config;  // the canonical path of the configuration, when 200
    QByteArray body; // the JSON answer
};

// The configuration a request body {"config": "<path>"} names, when it lies
// inside the folder of bundles (as its canonical path says, so that no link
// leads out of it): 400 for a bad body, 403 outside the folder or without
// one, 404 for a path that is not there, 422 for a configuration that cannot
// be burned (with check's reason). A relative path is taken inside the folder.
Answer choose(const QByteArray &body, const QString &bundles_folder, const ConfigCheck &check);

// Switches the station to the chosen configuration, on the station's
// thread: 409 while a burn runs, else 200 with {"bundle": ...}.
Answer apply(Station *station, const QString &config);

// The answer's body: {"bundle": ...} or {"error": ...}.
QByteArray body_of(const Answer &answer);
} // namespace bundle_switch

#endif // BUNDLESWITCH_H
