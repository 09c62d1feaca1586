#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

// A raw pseudo-terminal pair. The tool opens slave_path() through QSerialPort;
// the test plays the other end through the master side.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool is_valid() const { return master_fd >= 0; }
    QString slave_path() const { return slave; }

    bool write_master(const QByteArray &bytes);
    // Reads what the tool has written, waiting up to timeout_msec for the first byte.
    QByteArray read_master(int timeout_msec = 0);
    // Closes the master side: the slave end sees a hang-up.
    void hang_up();
    // The slave's line settings as the tool left them, e.g. "115200 8N1";
    // flow control, when on, is appended ("+rtscts", "+xonxoff").
    QString slave_line_settings() const;

private:
    int master_fd = -1;
    int slave_fd = -1;
    QString slave;
};

#endif // PTYPAIR_H
