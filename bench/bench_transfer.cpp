// Burns a 1 MiB file through box-sim, with and without the emulation of the
// 115200-baud wire, and compares the time with what the wire allows.

#include "process/deviceupgrade.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "tempworkdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {
constexpr int file_size = 1024 * 1024;
constexpr int packets = file_size / 1024;
constexpr double baud = 115200.0;
// Host data frame and the device's acknowledgement (BB DD A3 01 num xor).
constexpr int data_frame_bytes = 1031;
constexpr int ack_frame_bytes = 6;

double wire_seconds(int bytes)
{
    return bytes * 10.0 / baud;
}

bool burn_once(bool wire_time, const QString &path, double *seconds)
{
    BoxSim sim;
    QStringList args;
    if (wire_time)
        args << "--wire-time";
    if (!sim.start(args)) {
        std::fprintf(stderr, "box-sim did not start\n");
        return false;
    }
    DeviceUpgrade job(sim.device_paths().value(0) + " : 7K30A", path, Configs::get_instance());
    QElapsedTimer clock;
    clock.start();
    const int result = job.send_data_to_box(path);
    *seconds = clock.nsecsElapsed() / 1e9;
    if (result != 0) {
        std::fprintf(stderr, "burn failed with %d\n", result);
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The tool's log is not what is measured here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    TempWorkDir work;
    QByteArray bytes(file_size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7) & 0xFF);
    work.write_file("7K30A_bench.img", bytes);
    const QString path = work.file_path("7K30A_bench.img");

    const double limit = packets * wire_seconds(data_frame_bytes + ack_frame_bytes);
    std::printf("transfer of %d bytes (%d packets); wire limit %.2f s (%.1f ms per packet)\n",
                file_size, packets, limit, 1000.0 * limit / packets);
    for (bool wire_time : {false, true}) {
        double seconds = 0;
        if (!burn_once(wire_time, path, &seconds))
            return 1;
        std::printf("  %-22s total %7.2f s  per packet %6.1f ms  ratio to wire limit %.2f\n",
                    wire_time ? "with wire emulation" : "without wire emulation", seconds,
                    1000.0 * seconds / packets, seconds / limit);
    }
    return 0;
}
