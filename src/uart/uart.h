#ifndef UART_H
#define UART_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>

// One serial port at the device's fixed line settings (115200 8N1), with a
// receive buffer of its own that the frame decoder reads byte by byte.
// It lives on the thread of the job that created it and reports trouble
// through port_error; what to show is the caller's business.
class Uart : public QObject
{
    Q_OBJECT
public:
    Uart(const QString &port_name, quint32 baud, quint8 data_bits, const QString &parity,
         quint8 stop_bits, QObject *parent = nullptr);
    ~Uart() override;

    void set_port_param(quint32 baud, quint8 data_bits, const QString &parity, quint8 stop_bits);

    // Candidate ports: the ones the system lists, then extra_ports (paths the
    // system does not enumerate) that exist now, each once, in that order. A refresh logs
    // what the system says of each port; a watcher asking every second must not.
    enum PortLog { DescribePorts, Quietly };
    static QStringList get_port_list(const QStringList &extra_ports, PortLog log = DescribePorts);
    // The device a port name stands for: what a link points to, else the
    // port as named. Tells a script which device a link reached.
    static QString resolved_device(const QString &port);
    // The system lists the port as a USB adapter (it has a vendor id), where
    // a case on a hub is; a board's own serial port is none.
    static bool is_usb_adapter(const QString &port);

    bool write_data(const quint8 *data, int len);
    int get_rx_size() const;
    int read_byte(quint8 *byte);
    QByteArray get_rx_buffer() const;
    void clear_rx_buffer();

    bool is_open() const;
    QString port_name() const;
    // Why the port did not open; empty when it did.
    QString open_error() const { return open_error_text; }

    // Test and fuzzing seam: feeds bytes as if the port had received them.
    void inject_rx(const QByteArray &bytes);

signals:
    // New bytes are in the receive buffer.
    void bytes_received();
    // The port failed; closed says whether it was shut because of it.
    void port_error(const QString &port, int error, bool closed);

public slots:
    void do_uart_ready_read();
    void do_timeout_read();
    void do_uart_error(QSerialPort::SerialPortError error);

private:
    bool read_available();
    void shut_port();

    QSerialPort port;
    // Bytes before rx_pos have been read; they are dropped in bulk so that
    // reading byte by byte stays linear in the amount received.
    QByteArray rx_buffer;
    int rx_pos = 0;
    QString open_error_text;
};

#endif // UART_H
