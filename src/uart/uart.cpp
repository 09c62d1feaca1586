#include "uart.h"

#include "log.h"
#include "device/timeouts.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>
#include <QSignalBlocker>

namespace {
// Ports with this description belong to the machine, never to a charging case.
const QString system_port_description = QStringLiteral("通信端口");
// The size of the serial component's own buffer; our receive buffer is
// unbounded. It takes what the line holds in one go: at 64 bytes a burst of
// line noise cost an event-loop round per 64 bytes, and on a busy machine 1 MiB
// of it outlasted a query, with Qt 5 and Qt 6 alike.
constexpr qint64 port_read_buffer_size = 64 * 1024;
// Read bytes are dropped from the front of the receive buffer once this many
// have piled up, never one at a time.
constexpr int rx_compact_bytes = 4096;
} // namespace

Uart::Uart(const QString &port_name, quint32 baud, quint8 data_bits, const QString &parity,
           quint8 stop_bits, QObject *parent)
    : QObject(parent)
{
    port.setPortName(port_name);
    port.setReadBufferSize(port_read_buffer_size);
    set_port_param(baud, data_bits, parity, stop_bits);

    if (port.open(QIODevice::ReadWrite)) {
        LOG_AT << "port " << port_name << " open succeed";
    } else {
        LOG_AT << "port " << port_name << " open faild error msg:" << Qt::endl
               << int(port.error()) << Qt::endl
               << port.errorString();
        if (port.open(QIODevice::ReadWrite))
            port.clear();
        else
            open_error_text = port.errorString();
    }

    connect(&port, &QSerialPort::readyRead, this, &Uart::do_uart_ready_read);
    connect(&port, &QSerialPort::errorOccurred, this, &Uart::do_uart_error);
}

Uart::~Uart()
{
    disconnect(&port, nullptr, this, nullptr);
    if (port.isOpen())
        port.close();
    LOG_AT << "close uart com " << port.portName();
}

void Uart::set_port_param(quint32 baud, quint8 data_bits, const QString &parity, quint8 stop_bits)
{
    // The charging case only speaks 8N1; the arguments are kept for callers only.
    Q_UNUSED(data_bits)
    Q_UNUSED(parity)
    Q_UNUSED(stop_bits)
    port.setBaudRate(qint32(baud), QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

QStringList Uart::get_port_list(const QStringList &extra_ports, PortLog log)
{
    QStringList names;
    QSet<QString> seen;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (log == DescribePorts) {
            LOG_BARE << "name:" << info.portName();
            LOG_BARE << "Description:" << info.description();
            LOG_BARE << "Manufacturer:" << info.manufacturer();
            LOG_BARE << "Serial Number:" << info.serialNumber();
            LOG_BARE << "System Location" << info.systemLocation();
        }
        if (info.description() != system_port_description && !seen.contains(info.portName())) {
            names << info.portName();
            seen.insert(info.portName());
        }
    }
    for (const QString &name : extra_ports) {
        // A device path that is not there (yet) is skipped quietly, so a link
        // that appears later is found then; a bare name such as COM7 is the
        // serial component's business.
        if (name.contains(QLatin1Char('/')) && !QFileInfo::exists(name))
            continue;
        if (!seen.contains(name)) {
            names << name;
            seen.insert(name);
        }
    }
    return names;
}

bool Uart::write_data(const quint8 *data, int len)
{
    // A port that never opened or was shut after a pull swallows writes
    // quietly; the callers notice through their time-outs.
    if (!port.isOpen())
        return true;
    port.write(reinterpret_cast<const char *>(data), len);
    port.waitForBytesWritten(timeouts::write_msec);
    return true;
}

int Uart::get_rx_size() const
{
    return rx_buffer.size() - rx_pos;
}

int Uart::read_byte(quint8 *byte)
{
    if (rx_pos >= rx_buffer.size())
        return -1;
    *byte = quint8(rx_buffer.at(rx_pos++));
    if (rx_pos == rx_buffer.size()) {
        rx_buffer.clear();
        rx_pos = 0;
    } else if (rx_pos >= rx_compact_bytes && rx_pos * 2 >= rx_buffer.size()) {
        rx_buffer.remove(0, rx_pos);
        rx_pos = 0;
    }
    return 0;
}

QByteArray Uart::get_rx_buffer() const
{
    return rx_buffer.mid(rx_pos);
}

void Uart::clear_rx_buffer()
{
    rx_buffer.clear();
    rx_pos = 0;
}

bool Uart::is_open() const
{
    return port.isOpen();
}

QString Uart::resolved_device(const QString &port)
{
    const QFileInfo file(port);
    if (!file.isSymLink())
        return port;
    const QString target = file.canonicalFilePath();
    // A dangling link still says where it pointed.
    return target.isEmpty() ? file.symLinkTarget() : target;
}

bool Uart::is_usb_adapter(const QString &port)
{
    const QSerialPortInfo info(port);
    return !info.isNull() && info.hasVendorIdentifier();
}

QString Uart::port_name() const
{
    return port.portName();
}

void Uart::inject_rx(const QByteArray &bytes)
{
    rx_buffer.append(bytes);
    emit bytes_received();
}

bool Uart::read_available()
{
    if (!port.isOpen())
        return false;
    const QByteArray bytes = port.readAll();
    if (!bytes.isEmpty()) {
        rx_buffer.append(bytes);
        emit bytes_received();
    }
    return true;
}

void Uart::do_uart_ready_read()
{
    if (!port.isOpen())
        return;
    if (!read_available())
        LOG_AT << "Uart::do_uart_ready_read(): read error uart is null";
}

void Uart::do_timeout_read()
{
    read_available();
}

void Uart::shut_port()
{
    // Clearing a port whose device is gone fails and reports one more error;
    // without the blocker that report re-enters do_uart_error, endlessly.
    if (!port.isOpen())
        return;
    const QSignalBlocker blocker(port);
    port.clear();
    port.close();
}

void Uart::do_uart_error(QSerialPort::SerialPortError error)
{
    LOG_AT << port.portName() << " SerialPortError 串口异常：" << int(error);
    switch (error) {
    case QSerialPort::ResourceError:
        LOG_BARE << "ResourceError 串口被拔出!";
        shut_port();
        break;
    case QSerialPort::ReadError:
        // A hung-up line (pulled adapter, closed pseudo-terminal) reports an
        // endless stream of read errors; treat it as the device being gone.
        if (port.isOpen()) {
            LOG_BARE << "ReadError 串口读取失败, 按拔出处理";
            shut_port();
        }
        break;
    case QSerialPort::UnknownError:
        LOG_BARE << "UnknownError 未知错误";
        disconnect(&port, &QSerialPort::readyRead, this, &Uart::do_uart_ready_read);
        disconnect(&port, &QSerialPort::errorOccurred, this, &Uart::do_uart_error);
        shut_port();
        break;
    default:
        return;
    }
    emit port_error(port.portName(), int(error), !port.isOpen());
}
