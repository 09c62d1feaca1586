#include "configs.h"

#include "log.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

Configs *Configs::get_instance()
{
    static Configs *instance = nullptr;
    if (instance == nullptr) {
        LOG_AT << "create a config";
        instance = new Configs(nullptr);
    }
    return instance;
}

Configs::Configs(QObject *parent) : QObject(parent)
{
    const QString path = QDir::currentPath() + QStringLiteral("/ini/7K30A_upgrader.ini");
    if (QFileInfo::exists(path)) {
        settings = new QSettings(path, QSettings::IniFormat);
        settings->setIniCodec("UTF-8");
    } else {
        LOG_AT << "Configs::Configs(QObject *parent) : QObject(parent): file not exist";
    }
}

Configs::~Configs()
{
    delete settings;
}

quint32 Configs::get_number(const QString &key, const char *getter, bool *ok)
{
    if (ok != nullptr)
        *ok = false;
    if (settings == nullptr) {
        LOG_AT << getter << "setting is null";
        return no_settings;
    }
    const QVariant value = settings->value(key);
    bool converted = false;
    const quint32 number = value.toUInt(&converted);
    if (!converted) {
        LOG_AT << getter << "value wrong =" << value;
        return wrong_value;
    }
    if (ok != nullptr)
        *ok = true;
    return number;
}

quint32 Configs::get_uart_baud()
{
    return get_number(QStringLiteral("serial/baud"), "quint32 Configs::get_uart_baud():");
}

quint32 Configs::get_uart_databit()
{
    return get_number(QStringLiteral("serial/databit"), "quint32 Configs::get_uart_databit():");
}

quint32 Configs::get_uart_stop_bit()
{
    return get_number(QStringLiteral("serial/stopbit"), "quint32 Configs::get_uart_stop_bit():");
}

QString Configs::get_uart_partitry()
{
    bool ok = false;
    const quint32 code = get_number(QStringLiteral("serial/partitry"),
                                    "quint32 Configs::get_uart_partitry():", &ok);
    if (!ok)
        return QString();
    return QString(QChar::fromLatin1(char(quint8(code))));
}

QString Configs::get_last_path()
{
    if (settings == nullptr) {
        LOG_AT << "QString Configs::get_last_path(): setting is null";
        return QString("");
    }
    return settings->value(QStringLiteral("app/last_path")).toString();
}

void Configs::set_last_path(const QString &path)
{
    if (settings == nullptr)
        return;
    settings->setValue(QStringLiteral("app/last_path"), path);
}

QString Configs::get_sn_pair(quint8 index, int unit)
{
    static const char *const groups[] = {"sn_pair_tx/", "sn_pair_rx/", "sn_pair_box/"};
    if (unit < 0 || unit > 2)
        return QString();
    if (settings == nullptr)
        return QString("");
    return settings->value(QLatin1String(groups[unit]) + QString::number(index)).toString();
}

QString Configs::get_msg(const QString &key)
{
    if (settings == nullptr)
        return QString("");
    return settings->value(QStringLiteral("msg/") + key).toString();
}

QStringList Configs::get_ban_port_list()
{
    if (settings == nullptr) {
        LOG_AT << "quint32 Configs::get_ban_port_list(): setting is null";
        return QStringList();
    }
    const QStringList list =
        settings->value(QStringLiteral("app/ban_ports")).toString().split(QLatin1Char('%'));
    LOG_BARE << "ban port " << list;
    return list;
}

QStringList Configs::get_extra_port_list()
{
    if (settings == nullptr)
        return QStringList();
    const QStringList parts = settings->value(QStringLiteral("app/extra_ports"))
                                  .toString()
                                  .split(QLatin1Char('%'), Qt::SkipEmptyParts);
    QStringList ports;
    for (const QString &part : parts) {
        const QString port = part.trimmed();
        if (!port.isEmpty() && !ports.contains(port))
            ports << port;
    }
    return ports;
}
