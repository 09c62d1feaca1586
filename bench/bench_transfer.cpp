// Burns a file through box-sim on a worker thread as the window does: 1 MiB
// without the emulation of the 115200-baud wire, against 3 s, and 256 KiB
// with it, against what the wire allows (goal 1.03x; a quarter of the
// megabyte keeps the benchmarks within minutes, and the ratio is per
// packet). The CPU time of the whole process shows whether waiting sleeps.

#include "process/devicejob.h"
#include "utilities/configs.h"

#include "boxsim.h"
#include "tempworkdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <QFile>
#include <QSignalSpy>

#include <cstdio>
#include <ctime>

namespace {
constexpr int file_size = 1024 * 1024;
constexpr int wire_file_size = 256 * 1024;
constexpr double baud = 115200.0;
// Host data frame and the device's acknowledgement (BB DD A3 01 num xor).
constexpr int data_frame_bytes = 1031;
constexpr int ack_frame_bytes = 6;

double wire_seconds(int bytes)
{
    return bytes * 10.0 / baud;
}

bool burn_once(bool wire_time, const QString &path, double *seconds, double *cpu_seconds)
{
    BoxSim sim;
    QStringList args;
    if (wire_time)
        args << "--wire-time";
    if (!sim.start(args)) {
        std::fprintf(stderr, "box-sim did not start\n");
        return false;
    }
    std::unique_ptr<DeviceJob> job(DeviceJob::direct_burn(
        FoundDevice::at_port(sim.device_paths().value(0), QStringLiteral("7K30A")), QString(), path,
        Configs::get_instance(), nullptr));
    QSignalSpy finished(job.get(), &DeviceJob::job_finished);
    QElapsedTimer clock;
    const std::clock_t cpu_start = std::clock();
    clock.start();
    job->start();
    if (!finished.wait(600000))
        return false;
    *seconds = clock.nsecsElapsed() / 1e9;
    *cpu_seconds = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    if (!job->result().ok()) {
        std::fprintf(stderr, "burn failed with %d: %s\n", job->result().code,
                     qPrintable(job->result().detail));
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
    work.write_file("7K30A_wire.img", bytes.left(wire_file_size));

    for (bool wire_time : {false, true}) {
        const int size = wire_time ? wire_file_size : file_size;
        const int packets = size / 1024;
        const double limit = packets * wire_seconds(data_frame_bytes + ack_frame_bytes);
        std::printf("transfer of %d bytes (%d packets); wire limit %.2f s (%.1f ms per packet)\n",
                    size, packets, limit, 1000.0 * limit / packets);
        double seconds = 0;
        double cpu = 0;
        if (!burn_once(wire_time, work.file_path(wire_time ? "7K30A_wire.img" : "7K30A_bench.img"),
                       &seconds, &cpu))
            return 1;
        const double goal = wire_time ? 1.03 * limit : 3.0;
        std::printf("  %-22s total %7.2f s  per packet %6.1f ms  ratio to wire limit %.3f  "
                    "ratio to goal (%.2f s) %.2f  CPU (user+system) %.2f s\n",
                    wire_time ? "with wire emulation" : "without wire emulation", seconds,
                    1000.0 * seconds / packets, seconds / limit, goal, seconds / goal, cpu);
    }
    return 0;
}
