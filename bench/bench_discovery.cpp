// Times a discovery of two simulated cases (wire emulation on) against the
// protocol's own floor: one information and one version request per device,
// each followed by the fixed 200 ms wait.

#include "process/devicecheck.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "tempworkdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPortInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    BoxSim sim;
    if (!sim.start({"--wire-time", "--device", "--model", "7K30A", "--device", "--model", "7K30B"})) {
        std::fprintf(stderr, "box-sim did not start\n");
        return 1;
    }
    TempWorkDir work;
    work.write_settings("[app]\nextra_ports=" + sim.device_paths().join('%').toUtf8() + "\n");
    Configs::get_instance();

    // Ports of this machine are examined too; a silent one costs the 1 s time-out.
    const int system_ports = QSerialPortInfo::availablePorts().size();
    const double floor_s = 2 * 2 * 0.200 + system_ports * 1.0;
    std::printf("system serial ports examined as well: %d\n", system_ports);
    for (int run = 1; run <= 3; ++run) {
        DeviceCheck check;
        QElapsedTimer clock;
        clock.start();
        const QStringList entries = check.check_7K30_devices();
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("discovery run %d: %d devices in %.3f s (protocol floor %.3f s, ratio %.2f)\n",
                    run, int(entries.size()), seconds, floor_s, seconds / floor_s);
    }
    return 0;
}
