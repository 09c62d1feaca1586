// Feeds arbitrary byte streams through the real receive buffer into the
// frame decoder, in chunks whose sizes the input chooses.

#include "process/communication.h"
#include "device/wire.h"
#include "uart/uart.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstring>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Fixture
{
    Fixture()
    {
        qInstallMessageHandler(quiet);
        static int argc = 1;
        static char name[] = "fuzz_decoder";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        // No real port: bytes arrive only through the receive-buffer seam.
        uart = new Uart(QStringLiteral("fuzz-no-such-port"), 115200, 8, QStringLiteral("N"), 1);
    }
    QCoreApplication *app = nullptr;
    Uart *uart = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    Communication comm(fixture.uart);
    comm.read_data(true);

    size_t pos = 0;
    while (pos < size) {
        // First byte of each chunk: its length (0 means "decode now").
        const size_t chunk = std::min<size_t>(data[pos], size - pos - 1);
        ++pos;
        fixture.uart->inject_rx(QByteArray(reinterpret_cast<const char *>(data + pos), int(chunk)));
        pos += chunk;
        while (comm.read_data(false)) {
            const FrameData frame = comm.get_frame();
            // A length byte of 0 still takes one payload byte.
            const int expected = frame.len == 0 ? 1 : wire::device_payload_size(frame.len);
            if (frame.payload.size() != expected)
                __builtin_trap();
        }
    }
    return 0;
}
