/*
 * Answers a client's wish to change the station's bundle in two steps. choose() needs no Station:
 * it turns the request body into a canonical path and refuses it at the first rule it breaks.
 * apply() then takes that path to the station, so choose() has to come first. Refusals are built
 * by refusal(), with the status, the text and the JSON body filled in together.
 */
#include "bundleswitch.h"

#include "log.h"
#include "station/station.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace bundle_switch {
namespace {
Answer refusal(int status, const QString &error)
{
    Answer answer;
    answer.status = status;
    answer.error = error;
    answer.body = body_of(answer);
    return answer;
}

// Whether path is the folder or lies below it; both are canonical or clean.
bool inside(const QString &path, const QString &folder)
{
    // The slash is part of the prefix: with the folder /srv/b, /srv/b2/x.ini is not inside
    // although it starts with /srv/b. The folder itself does not count as inside either.
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}
// Where path leads once every link is followed; for a path that is not there,
// where the part of it that is there leads, with the rest after it.
QString canonical_path(const QString &path)
{
    QString rest;
    QFileInfo part(path);
    // Moves missing names from part to rest: for /srv/b/new/x.ini with only /srv/b there, rest
    // becomes "/x.ini", then "/new/x.ini".
    while (!part.exists() && !part.isRoot() && !part.filePath().isEmpty()) {
        rest = QLatin1Char('/') + part.fileName() + rest;
        part = QFileInfo(part.path());
    }
    const QString base = part.canonicalFilePath();
    return base.isEmpty() ? path : QDir::cleanPath(base + rest);
}
} // namespace

QByteArray body_of(const Answer &answer)
{
    if (answer.status != 200)
        return QJsonDocument(QJsonObject{{QStringLiteral("error"), answer.error}})
            .toJson(QJsonDocument::Compact);
    return answer.body;
}

Answer choose(const QByteArray &body, const QString &bundles_folder, const ConfigCheck &check)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue value = document.object().value(QStringLiteral("config"));
    if (!document.isObject() || !value.isString() || value.toString().isEmpty())
        return refusal(400, QStringLiteral("give {\"config\": \"<path to 7K30A_upg.ini>\"}"));
    const QString given = value.toString();
    const QString folder = bundles_folder.isEmpty() ? QString()
                                                    : QFileInfo(bundles_folder).canonicalFilePath();
    if (folder.isEmpty())
        return refusal(403, bundles_folder.isEmpty()
                                ? QStringLiteral("no folder of bundles is set ([api] bundles=)")
                                : QStringLiteral("the folder of bundles %1 is not there").arg(bundles_folder));
    // An absolute path is kept as given by absoluteFilePath(), so this line alone does not confine
    // it; the inside() test on the canonical path does.
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(given));
    const QString canonical = canonical_path(path);
    // Tested before existence, so that a path outside gets 403 whether or not something is there.
    if (!inside(canonical, folder))
        return refusal(403, QStringLiteral("%1 is outside the folder of bundles %2").arg(given, bundles_folder));
    if (!QFileInfo::exists(path))
        return refusal(404, QStringLiteral("%1 is not there").arg(given));
    const QString problem = check ? check(canonical) : QString();
    if (!problem.isEmpty())
        return refusal(422, problem);
    Answer answer;
    answer.config = canonical;
    return answer;
}

Answer apply(Station *station, const QString &config)
{
    if (station->running_burns() > 0)
        return refusal(409, QStringLiteral("%1 burns run; the bundle changes when none does")
                                .arg(station->running_burns()));
    LOG << "api switches the bundle to" << config;
    // Must come before bundle() is read below, as the answer reports the bundle after the switch.
    station->set_config_path(config);
    Answer answer;
    answer.config = config;
    answer.body = QJsonDocument(QJsonObject{{QStringLiteral("bundle"), station->bundle().to_json()}})
                      .toJson(QJsonDocument::Compact);
    return answer;
}
} // namespace bundle_switch
