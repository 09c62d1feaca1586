// Burns one bundle (a package of about 150 KB) on 1, 4 and 8 simulated cases
// at once through the real command line, with box-sim's emulation of the
// 115200-baud wire, and compares each run's time with the time of one case:
// goals 1.15x for 4 cases and 1.3x for 8. The time is the whole run as a
// station sees it: discovery, package, transfers, history rows.

#include "boxsim.h"
#include "clirun.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {
constexpr int package_bytes = 150 * 1024;

struct Run
{
    int cases;
    double goal; // the most this run may take, as a multiple of one case
};
constexpr Run runs[] = {{1, 1.0}, {4, 1.15}, {8, 1.3}};

// Seconds of one burn --all on `cases` cases; negative when it failed.
double burn_all(TempWorkDir &work, const QString &config, int cases)
{
    BoxSim sim;
    QStringList args{QStringLiteral("--wire-time")};
    for (int i = 0; i < cases; ++i)
        args << QStringLiteral("--device") << QStringLiteral("--serial")
             << QStringLiteral("BENCH-%1").arg(i);
    if (!sim.start(args)) {
        std::fprintf(stderr, "box-sim did not start: %s\n", qPrintable(sim.output()));
        return -1;
    }
    const QString settings = work.file_path(QStringLiteral("station.ini"));
    test_files::write(settings, test_files::extra_ports_ini(sim.device_paths()));

    CliRun cli(work.path());
    QElapsedTimer clock;
    clock.start();
    const int status = cli.run({QStringLiteral("burn"), QStringLiteral("--all"),
                                QStringLiteral("--config"), config, QStringLiteral("--json"),
                                QStringLiteral("--settings"), settings, QStringLiteral("--log"),
                                work.file_path(QStringLiteral("bench.log"))},
                               600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const int results = cli.events(QStringLiteral("result"), sim.device_paths()).size();
    if (status != 0 || results != cases || sim.count_events(QStringLiteral("verdict ok")) != cases) {
        std::fprintf(stderr, "burn on %d cases: exit %d, %d results, %d valid packages\n%s", cases,
                     status, results, sim.count_events(QStringLiteral("verdict ok")),
                     qPrintable(cli.standard_error()));
        return -1;
    }
    return seconds;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TempWorkDir work;
    const QString config = test_bundle::write(work.file_path(QStringLiteral("bundle")), package_bytes);
    if (config.isEmpty())
        return 1;

    std::printf("burn --all with wire emulation, package of about %d KB\n", package_bytes / 1024);
    double one_case = 0;
    for (const Run &run : runs) {
        const double seconds = burn_all(work, config, run.cases);
        if (seconds < 0)
            return 1;
        if (run.cases == 1)
            one_case = seconds;
        const double ratio = seconds / one_case;
        std::printf("  %d case%s  total %6.2f s  ratio to one case %.3f  ratio to goal (%.2fx) %.2f\n",
                    run.cases, run.cases == 1 ? " " : "s", seconds, ratio, run.goal,
                    ratio / run.goal);
    }
    return 0;
}
