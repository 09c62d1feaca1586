#ifndef UART_H
#define UART_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>

// One serial port at the device's fixed line settings (115200 8N1), with a
// receive buffer of its own that the frame decoder reads byte by byte.
class Uart : public QObject
{
    Q_OBJECT
public:
    Uart(const QString &port_name, quint32 baud, quint8 data_bits, const QString &parity,
         quint8 stop_bits, QObject *parent = nullptr);
    ~Uart() override;

    void set_port_param(quint32 baud, quint8 data_bits, const QString &parity, quint8 stop_bits);

    // Candidate ports: the ones the system lists, then app/extra_ports.
    static QStringList get_port_list();

    bool write_data(const quint8 *data, int len);
    int get_rx_size() const;
    int read_byte(quint8 *byte);
    QByteArray get_rx_buffer() const;
    void clear_rx_buffer();

    bool is_open() const;
    QString port_name() const;

    // Test and fuzzing seam: feeds bytes as if the port had received them.
    void inject_rx(const QByteArray &bytes);

public slots:
    void do_uart_ready_read();
    void do_timeout_read();
    void do_uart_error(QSerialPort::SerialPortError error);

private:
    bool read_available();
    void shut_port();

    QSerialPort port;
    QByteArray *rx_buffer = nullptr;
};

#endif // UART_H
