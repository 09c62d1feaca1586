#ifndef CONFIGS_H
#define CONFIGS_H

#include <QHash>
#include <QObject>
#include <QStringList>

#include <mutex>

class QSettings;

// A value as its file spells it: Qt reads an unquoted comma as a list
// separator, so a list is joined back with joiner.
QString settings_text(const QSettings &settings, const QString &key, const QString &joiner);

// The tool's own settings, an ini file (by default ini/7K30A_upgrader.ini
// under the current directory). The file is never created here; without it
// every getter reports "nothing". The values written, app/last_path,
// station/skip_current and station/verify_after_s, are changed in place:
// every other byte of the file stays as it was.
class Configs : public QObject
{
    Q_OBJECT
public:
    // Process-wide instance on default_path(), created on first use and never deleted.
    static Configs *get_instance();
    // ini/7K30A_upgrader.ini under the current directory.
    static QString default_path();

    explicit Configs(QObject *parent = nullptr);
    explicit Configs(const QString &file_path, QObject *parent = nullptr);

    static constexpr quint32 no_settings = 0xFFFFFFFF;
    static constexpr quint32 wrong_value = 0xFFFFFFFE;

    quint32 get_uart_baud();
    quint32 get_uart_databit();
    quint32 get_uart_stop_bit();
    QString get_uart_partitry();

    QString get_last_path();
    // Rewrites only the last_path line of [app] (adding it, or the section,
    // when absent). A file that is not UTF-8 text is never written.
    void set_last_path(const QString &path);

    // station/skip_current: the station leaves cases alone that carry the
    // bundle's versions already. Off when missing. Set writes that one line
    // as set_last_path does; false when the file could not take it.
    bool get_station_skip_current();
    bool set_station_skip_current(bool skip);
    // station/verify_after_s: seconds a burned case has to come back carrying
    // the bundle's versions; 0 (also when missing or not a number): no
    // verification. Set writes that one line, as above.
    int get_station_verify_after_s();
    bool set_station_verify_after_s(int seconds);
    // station/restart_window_s: seconds after its burn within which a case
    // that comes back is its own restart, not a new plug-in; fallback when
    // missing or not a number of 0 or more. Read only.
    int get_station_restart_window_s(int fallback);

    // unit 0: transmitter, 1: receiver, 2: charging case.
    QString get_sn_pair(quint8 index, int unit);
    QString get_msg(const QString &key);
    QStringList get_ban_port_list();
    // The interface's language, app/language: "zh_CN" (the default) or "en".
    QString get_language();

    // Device paths the system does not enumerate (pseudo-terminals, network
    // serial bridges), from app/extra_ports, "%"-separated.
    QStringList get_extra_port_list();

private:
    // The value, or no_settings / wrong_value; ok tells a stored number that
    // happens to equal a sentinel apart from a failure.
    quint32 get_number(const QString &key, const char *getter, bool *ok = nullptr);
    // A value as text, a list joined with ", ".
    QString get_text(const QString &key) const;
    // section/key as this object last wrote it, else as the file has it.
    QString stored_text(const QByteArray &section, const QByteArray &key) const;
    // Sets section/key in place, every other byte kept, and keeps the value
    // for stored_text(); false (and logged) when the file is missing, not
    // UTF-8 text or cannot be written.
    bool write_value(const QByteArray &section, const QByteArray &key, const QString &value);
    // Whether the file may be written; says once in the log when it may not.
    bool writable_text(const QByteArray &bytes);

    QString file_path;
    QSettings *settings = nullptr;
    // Burns on worker threads read the pairing values while the window may
    // write the last path: QSettings itself is not thread-safe.
    mutable std::recursive_mutex lock;
    // What write_value wrote, by "section/key": QSettings may not see a
    // rewrite within the same millisecond that keeps the file's size.
    QHash<QString, QString> written;
    bool refusal_logged = false;
};

#endif // CONFIGS_H
