// Burns 1, 4 and 8 simulated cases at once from the station page, with the
// 115200-baud wire emulated, and compares the time of 4 and 8 with that of
// one (goals 1.15x and 1.3x). Meanwhile a 10 ms timer on the GUI thread
// measures how long the window ever went without its events (goal 50 ms).
// Every burn is recorded in an SQLite history, as in the tool. The package is
// about 100 KB, so one burn takes about 9 s.

#include "history/historystore.h"
#include "stationmodel.h"
#include "stationview.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

struct Run
{
    double seconds = 0;
    double longest_gap_ms = 0;
    double longest_gap_at = 0;   // s after the click on burn all
};

// One burn all of n cases; false when anything but n successes came out.
bool burn_all(TempWorkDir &work, const QString &config, int n, Run *run)
{
    BoxSim sim;
    if (!sim.start(QStringList{"--wire-time"} + BoxSim::cases(n))) {
        std::fprintf(stderr, "box-sim did not start\n%s\n", qPrintable(sim.output()));
        return false;
    }
    work.write_settings(test_files::extra_ports_ini(sim.device_paths()));
    Configs configs(Configs::default_path(), nullptr);
    HistorySettings where;
    where.database = work.file_path(QStringLiteral("burn_history_%1.db").arg(n));
    HistoryStore history(where, work.path(), nullptr);
    StationView view(&configs, &history);
    view.resize(1030, 500);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    view.set_config_path(config);
    QAbstractItemModel *rows = view.findChild<QTableView *>(QStringLiteral("tv_station_cases"))->model();
    auto *refresh = view.findChild<QPushButton *>(QStringLiteral("btn_station_refresh"));

    refresh->click();
    if (!QTest::qWaitFor([&]() { return refresh->isEnabled() && rows->rowCount() == n; }, 20000)) {
        std::fprintf(stderr, "refresh found %d of %d cases\n", rows->rowCount(), n);
        return false;
    }

    QElapsedTimer since_tick;
    QElapsedTimer clock;
    double longest = 0;
    double longest_at = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        const double gap = since_tick.nsecsElapsed() / 1e6;
        if (gap > longest) {
            longest = gap;
            longest_at = clock.nsecsElapsed() / 1e9;
        }
        since_tick.restart();
    });
    auto succeeded = [&]() {
        int count = 0;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->index(row, StationModel::state_column).data().toString()
                == StationModel::state_text(StationModel::State::succeeded))
                ++count;
        return count;
    };

    since_tick.start();
    ticker.start(10);
    clock.start();
    view.findChild<QPushButton *>(QStringLiteral("btn_station_burn_all"))->click();
    const bool ended = QTest::qWaitFor([&]() { return refresh->isEnabled(); }, 600000);
    run->seconds = clock.nsecsElapsed() / 1e9;
    ticker.stop();
    run->longest_gap_ms = longest;
    run->longest_gap_at = longest_at;
    if (!ended || succeeded() != n) {
        std::fprintf(stderr, "%d of %d cases burned\n", succeeded(), n);
        return false;
    }
    for (int device = 0; device < n; ++device) {
        if (sim.count_events(QStringLiteral("%1 verdict ok").arg(device)) != 1) {
            std::fprintf(stderr, "case %d got no valid package\n", device);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The tool's log is not what is measured here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    TempWorkDir work;
    const QString config = test_bundle::write(work.file_path("bundle"), 100 * 1024);
    if (config.isEmpty())
        return 1;

    const int counts[] = {1, 4, 8};
    const double goals[] = {1.0, 1.15, 1.3};
    Run runs[3];
    for (int i = 0; i < 3; ++i) {
        if (!burn_all(work, config, counts[i], &runs[i]))
            return 1;
        std::printf("burn all of %d case(s): %.2f s, longest GUI gap %.1f ms (%.2f s in)\n", counts[i],
                    runs[i].seconds, runs[i].longest_gap_ms, runs[i].longest_gap_at);
        std::fflush(stdout);
    }
    const qint64 package = QFileInfo(work.file_path("bundle/7K30A_v1.0.0.3.img")).size();
    std::printf("package %lld bytes\n", package);
    for (int i = 1; i < 3; ++i)
        std::printf("%d cases take %.3fx the time of one (goal %.2fx, ratio to goal %.2f)\n", counts[i],
                    runs[i].seconds / runs[0].seconds, goals[i],
                    runs[i].seconds / runs[0].seconds / goals[i]);
    double gap = 0;
    for (const Run &run : runs)
        gap = qMax(gap, run.longest_gap_ms);
    std::printf("longest gap between 10 ms ticks on the GUI thread: %.1f ms (goal under 50 ms, "
                "ratio %.2f)\n",
                gap, gap / 50.0);
    return 0;
}
