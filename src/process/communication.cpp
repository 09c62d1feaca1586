#include "communication.h"

#include "utilities/uart.h"

Communication::Communication(Uart *uart, QObject *parent) : QObject(nullptr), uart(uart)
{
    Q_UNUSED(parent)
}
int Communication::send_frame(const FrameData &) { return -1; }
bool Communication::read_data(bool) { return false; }
FrameData Communication::get_frame() const { return frame; }
QByteArray Communication::get_rx_buffer() const { return QByteArray(); }
QByteArray Communication::run_get_sn_code() { return QByteArray(); }
QByteArray Communication::run_get_version() { return QByteArray(); }
QString Communication::to_hex_string(const quint8 *, quint8) { return QString(); }
void Communication::delay_msec(int) {}
void Communication::reset_decoder() {}
