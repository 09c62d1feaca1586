#ifndef CONFIGS_H
#define CONFIGS_H

#include <QObject>
#include <QStringList>

class QSettings;

// The tool's own settings, ini/7K30A_upgrader.ini under the current directory.
// The file is never created here; without it every getter reports "nothing".
class Configs : public QObject
{
    Q_OBJECT
public:
    // Process-wide instance, created on first use and never deleted.
    static Configs *get_instance();

    explicit Configs(QObject *parent = nullptr);
    ~Configs() override;

    static constexpr quint32 no_settings = 0xFFFFFFFF;
    static constexpr quint32 wrong_value = 0xFFFFFFFE;

    quint32 get_uart_baud();
    quint32 get_uart_databit();
    quint32 get_uart_stop_bit();
    QString get_uart_partitry();

    QString get_last_path();
    void set_last_path(const QString &path);

    // unit 0: transmitter, 1: receiver, 2: charging case.
    QString get_sn_pair(quint8 index, int unit);
    QString get_msg(const QString &key);
    QStringList get_ban_port_list();

    // Device paths the system does not enumerate (pseudo-terminals, network
    // serial bridges), from app/extra_ports, "%"-separated.
    QStringList get_extra_port_list();

private:
    // The value, or no_settings / wrong_value; ok tells a stored number that
    // happens to equal a sentinel apart from a failure.
    quint32 get_number(const QString &key, const char *getter, bool *ok = nullptr);

    QSettings *settings = nullptr;
};

#endif // CONFIGS_H
