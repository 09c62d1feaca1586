// Times a refresh of 8 simulated cases (wire emulation on) and 2 silent
// ports, every port probed at once. Goal: 1.3 s; a silent port alone costs
// the 1 s query time-out, which the probes now spend side by side.

#include "process/devicecheck.h"
#include "uart/uart.h"

#include "boxsim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QStringList args{"--wire-time"};
    for (int i = 0; i < 8; ++i)
        args << "--device" << "--model" << "7K30A" << "--serial" << QString("SN-%1").arg(i);
    args << "--device" << "--silent" << "--device" << "--silent";
    BoxSim sim;
    if (!sim.start(args)) {
        std::fprintf(stderr, "box-sim did not start\n%s\n", qPrintable(sim.output()));
        return 1;
    }

    const double goal_s = 1.3;
    double best = 1e9;
    for (int run = 1; run <= 3; ++run) {
        DeviceCheck check;
        QSignalSpy finished(&check, &DeviceCheck::finished);
        QElapsedTimer clock;
        clock.start();
        check.start(sim.device_paths());
        if (!finished.wait(10000))
            return 1;
        const double seconds = clock.nsecsElapsed() / 1e9;
        best = qMin(best, seconds);
        std::printf("refresh run %d: %d devices (%d distinct cases) on %d ports in %.3f s "
                    "(goal %.1f s, ratio %.2f)\n",
                    run, int(check.get_devices().size()),
                    int(distinct_cases(check.get_devices()).size()), int(sim.device_paths().size()),
                    seconds, goal_s, seconds / goal_s);
    }
    std::printf("refresh best: %.3f s, ratio to goal %.2f\n", best, best / goal_s);

    // One device behind 1 MiB of line noise against the same device quiet, in
    // a refresh as the window does it: the machine's own ports are walked too.
    double seconds[2] = {0, 0};
    for (int noisy = 0; noisy < 2; ++noisy) {
        BoxSim one;
        QStringList one_args{"--serial", "SN-N"};
        if (noisy)
            one_args << "--noise-burst" << "1048576";
        if (!one.start(one_args))
            return 1;
        DeviceCheck check;
        QSignalSpy finished(&check, &DeviceCheck::finished);
        QElapsedTimer clock;
        clock.start();
        check.start(Uart::get_port_list(one.device_paths()));
        if (!finished.wait(10000) || check.get_devices().isEmpty())
            return 1;
        seconds[noisy] = clock.nsecsElapsed() / 1e9;
    }
    std::printf("refresh quiet %.3f s, behind 1 MiB of noise %.3f s, ratio %.2f (goal 2)\n",
                seconds[0], seconds[1], seconds[1] / seconds[0]);
    return 0;
}
