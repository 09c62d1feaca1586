#ifndef STATIONCOMMAND_H
#define STATIONCOMMAND_H

#include "command.h"

struct ApiSettings;
class Station;
class StationServer;

// station: a station without a window. It lists the cases attached, burns
// new ones in automatic mode, tells what happens as JSON lines, and with
// --listen takes commands and gives its status over HTTP.
class StationCommand : public Command
{
    Q_OBJECT
public:
    explicit StationCommand(QObject *parent);

    QString description() const override;
    void add_options(OptionList &parser) const override;
    int execute(const QCommandLineParser &parser, const Session &session) override;

private:
    // The API's tokens and folder of bundles, from the settings and
    // --token-file: at the start, and again at a hang-up. Returns what is
    // wrong with them; empty when nothing is.
    static QString read_access(const QCommandLineParser &parser, const Session &session,
                               ApiSettings *api);
    // The API at address (--listen or [api] listen=): its access and its
    // TLS files. Returns what is wrong; empty when nothing is.
    static QString read_api(const QCommandLineParser &parser, const Session &session,
                            const QString &address, ApiSettings *api);
    // Runs the station until it is interrupted and its burns have ended or
    // were cut short. Returns whether burns were cancelled to end it.
    static bool serve(const QCommandLineParser &parser, const Session &session, Station *station,
                      StationServer *server, bool listen, const QString &config);
};

#endif // STATIONCOMMAND_H
