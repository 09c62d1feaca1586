// box-sim: simulated 7K30A charging cases on pseudo-terminals.

#include "device.h"
#include "eventlog.h"
#include "options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler into the event loop: the handler writes to end 1 and a
// notifier watches end 0. The pair must exist before the handlers are installed.
int signal_pipe[2] = {-1, -1};

// May interrupt the program at any point, so it does nothing but write(), which is
// async-signal-safe. Qt calls such as quit() are left to the notifier in main().
void on_signal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

bool write_path_file(const QString &path, const QStringList &paths)
{
    // The temporary file sits beside the target because rename() cannot cross file systems.
    const QString tmp = path + QStringLiteral(".tmp");
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text;
    for (const QString &p : paths)
        text += p.toLocal8Bit() + '\n';
    // QFile buffers writes, so a full disk may show up only at the flush. Testing both keeps a
    // truncated list from being renamed into place.
    if (file.write(text) != text.size() || !file.flush())
        return false;
    file.close();
    // rename() replaces the target in one step, so a waiting script never
    // sees a half-written list.
    return ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    SimOptions options;
    QString error;
    bool help = false;
    // A false return also covers --help, so help is tested first: it exits with 0, a real error
    // with 2.
    if (!parse_options(args, options, error, help)) {
        if (help) {
            std::fputs(qPrintable(help_text()), stdout);
            return 0;
        }
        std::fprintf(stderr, "box-sim: %s\n", qPrintable(error));
        return 2;
    }

    if (options.out_dir.isEmpty())
        options.out_dir = QDir::currentPath();
    if (!QDir().mkpath(options.out_dir)) {
        std::fprintf(stderr, "box-sim: cannot create the output folder %s\n", qPrintable(options.out_dir));
        return 1;
    }

    EventLog events;
    if (!events.open(options.events_file)) {
        std::fprintf(stderr, "box-sim: cannot write the event log %s\n", qPrintable(options.events_file));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) {
        std::perror("box-sim: socketpair");
        return 1;
    }
    QSocketNotifier signal_notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        const ssize_t ignored = ::read(signal_pipe[0], &byte, 1);
        (void)ignored;
        app.quit();
    });
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets an interrupted system call resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A tool that closes its end must not kill us through a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);

    QList<SimDevice *> devices;
    QStringList paths;
    for (int i = 0; i < options.devices.size(); ++i) {
        auto *device = new SimDevice(i, options.devices[i], options.out_dir, &events, options.verbose, &app);
        if (!device->start(error)) {
            std::fprintf(stderr, "box-sim: device %d: %s\n", i, qPrintable(error));
            return 1;
        }
        devices << device;
        paths << device->path();
        const DeviceOptions &d = options.devices[i];
        std::fprintf(stdout, "box-sim[%d]: model %s serial %s on %s%s\n", i, d.model.constData(),
                     d.serial.constData(), qPrintable(device->path()),
                     d.attached_at_start() ? "" : " (not plugged in yet)");
    }
    // Stdout is block-buffered when it goes to a pipe or file; without this flush a reading script
    // would not see the paths while the simulator runs.
    std::fflush(stdout);
    if (!options.path_file.isEmpty() && !write_path_file(options.path_file, paths)) {
        std::fprintf(stderr, "box-sim: cannot write the path file %s\n", qPrintable(options.path_file));
        return 1;
    }

    const int rc = app.exec();
    int violations = 0;
    for (SimDevice *d : devices)
        violations += d->violation_count();
    std::fprintf(stdout, "box-sim: stopped, %d violation(s)\n", violations);
    std::fflush(stdout);
    // Deletes the devices while the event log they point to still exists. Each one leaves its
    // parent's child list as it dies, so app does not delete it a second time.
    qDeleteAll(devices);
    return rc;
}
