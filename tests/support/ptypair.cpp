/*
 * Creates a raw pseudo-terminal pair, plays the device at its master end and describes the line
 * settings found on the slave. The master is non-blocking, so read_master() can drain it and
 * write_master() waits only when a write does not go through. If the pair cannot be made both
 * descriptors are -1, and reads, writes and settings come back empty or false.
 */
#include "ptypair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios raw{};
    // Raw mode keeps the terminal from echoing bytes or translating them, such as carriage returns
    // into newlines, which would corrupt binary data.
    cfmakeraw(&raw);
    if (openpty(&master_fd, &slave_fd, name, &raw, nullptr) != 0) {
        master_fd = slave_fd = -1;
        return;
    }
    slave = QString::fromLocal8Bit(name);
    // Keeping our own slave descriptor open means the line does not hang up
    // between the tool's opens (discovery opens and closes each port).
    fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    hang_up();
    if (slave_fd >= 0)
        ::close(slave_fd);
}

bool PtyPair::write_master(const QByteArray &bytes)
{
    if (master_fd < 0)
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A full buffer makes the write fail; up to one second is allowed for room, then sending
        // resumes at done. The limit holds for each wait, not for the whole call.
        if (n < 0) {
            pollfd p{master_fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        done += n;
    }
    return true;
}

QByteArray PtyPair::read_master(int timeout_msec)
{
    QByteArray out;
    if (master_fd < 0)
        return out;
    pollfd p{master_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_msec) <= 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_fd, buf, sizeof buf);
        // Once the line is drained the non-blocking read fails, which is the normal end of the
        // loop.
        if (n <= 0)
            break;
        out.append(buf, int(n));
    }
    return out;
}

void PtyPair::hang_up()
{
    if (master_fd >= 0) {
        ::close(master_fd);
        // Makes a second call, such as the destructor's, do nothing, and is_valid() false from
        // here on.
        master_fd = -1;
    }
}

QString PtyPair::slave_line_settings() const
{
    termios t{};
    if (slave_fd < 0 || tcgetattr(slave_fd, &t) != 0)
        return QString();
    const auto rate = [](speed_t s) -> QString {
        switch (s) {
        case B9600: return QStringLiteral("9600");
        case B19200: return QStringLiteral("19200");
        case B38400: return QStringLiteral("38400");
        case B57600: return QStringLiteral("57600");
        case B115200: return QStringLiteral("115200");
        case B230400: return QStringLiteral("230400");
        default: return QStringLiteral("other");
        }
    };
    QString out = rate(cfgetospeed(&t));
    // The input rate is added only when it differs: "9600/115200" means 9600 out and 115200 in.
    if (cfgetispeed(&t) != cfgetospeed(&t))
        out += QLatin1Char('/') + rate(cfgetispeed(&t));
    out += QLatin1Char(' ');
    switch (t.c_cflag & CSIZE) {
    case CS5: out += QLatin1Char('5'); break;
    case CS6: out += QLatin1Char('6'); break;
    case CS7: out += QLatin1Char('7'); break;
    default: out += QLatin1Char('8'); break;
    }
    // PARODD counts only when PARENB turns parity on.
    out += !(t.c_cflag & PARENB) ? QLatin1Char('N') : (t.c_cflag & PARODD) ? QLatin1Char('O') : QLatin1Char('E');
    out += (t.c_cflag & CSTOPB) ? QLatin1Char('2') : QLatin1Char('1');
    if (t.c_cflag & CRTSCTS)
        out += QStringLiteral("+rtscts");
    if (t.c_iflag & (IXON | IXOFF))
        out += QStringLiteral("+xonxoff");
    return out;
}
