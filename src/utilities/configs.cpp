/*
 * Reads the settings through QSettings but changes them by editing the bytes of the ini file, so
 * that comments, order and line ends around a value survive. A write reads the file afresh, finds
 * the key with a small line scanner, puts in the escaped value and replaces the file whole. The
 * text is then remembered in written, which the getters of writable settings ask before QSettings.
 * One recursive mutex covers reads and writes. Without a file at construction settings stays null:
 * getters return their fallbacks and writes are refused.
 */
#include "configs.h"

#include "log.h"
#include "text/qtcompat.h"
#include "text/utf8text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QVector>

namespace {

const QByteArray utf8_bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray app_section = QByteArrayLiteral("app");
const QByteArray last_path_key = QByteArrayLiteral("last_path");
const QByteArray station_section = QByteArrayLiteral("station");
const QByteArray skip_current_key = QByteArrayLiteral("skip_current");
const QByteArray verify_after_s_key = QByteArrayLiteral("verify_after_s");
const QByteArray restart_window_s_key = QByteArrayLiteral("restart_window_s");
const QByteArray column_widths_key = QByteArrayLiteral("column_widths");
// Wider than any screen: not a width a user gave.
constexpr int max_column_width = 10000;

// The value as QSettings reads it back: "\" and quotes escaped, control
// characters as escapes, quoted where a separator or an end blank would be
// lost, a leading "@" doubled (it marks Qt's typed values).
QByteArray ini_value(const QString &value)
{
    const QString text = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    QString escaped;
    bool quote = text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '));
    // "\x" reads every hex digit that follows, so one right after it is escaped too.
    bool after_hex_escape = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Character 1 followed by "b" is written as "\x1\x62"; left alone, the "b" would make it
        // "\x1b", another character. The flag stays set, since the escape just written ends in hex
        // digits as well.
        if (after_hex_escape && u < 128 && isxdigit(u)) {
            escaped += QStringLiteral("\\x") + QString::number(u, 16);
            continue;
        }
        after_hex_escape = false;
        switch (u) {
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '"': escaped += QLatin1String("\\\""); break;
        case '\a': escaped += QLatin1String("\\a"); break;
        case '\b': escaped += QLatin1String("\\b"); break;
        case '\f': escaped += QLatin1String("\\f"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        case '\v': escaped += QLatin1String("\\v"); break;
        case ',':
        case ';':
        case '=':
            // Unquoted, a comma would make QSettings read a list and a semicolon would start a
            // comment.
            quote = true;
            escaped += c;
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                escaped += QStringLiteral("\\x") + QString::number(u, 16);
                after_hex_escape = true;
            } else {
                escaped += c;
            }
        }
    }
    if (quote)
        escaped = QLatin1Char('"') + escaped + QLatin1Char('"');
    return escaped.toUtf8();
}

// One line as QSettings reads it; a key line runs on over line ends escaped
// with a backslash.
struct IniLine
{
    // Blank lines, comments and lines without an equals sign stay "other".
    enum Kind { other, section, key };
    Kind kind = other;
    QByteArray name;   // of the section or the key
    // The offsets count from the start of the whole text, not of the line, and hold only until
    // that text is changed.
    int begin = 0;     // first byte
    int end = 0;       // after the text, before the line end
    int next = 0;      // after the line end
    int value = 0;     // key lines: where the value starts
};

// Where the line from `from` ends, and (in next) where the following one starts.
int physical_end(const QByteArray &text, int from, int *next)
{
    int end = from;
    while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
        ++end;
    *next = end;
    // "\r\n" is one line end of two bytes, a lone "\r" or "\n" one of a single byte. At the end of
    // the text next equals its size, which stops the callers' loops.
    if (end < text.size())
        *next += (text.at(end) == '\r' && end + 1 < text.size() && text.at(end + 1) == '\n') ? 2 : 1;
    return end;
}

// An odd run of backslashes escapes the line end; in an even run they escape each other. A line
// ending in one or three runs on, one ending in two does not.
bool ends_in_escape(const QByteArray &text, int begin, int end)
{
    int backslashes = 0;
    while (end - backslashes > begin && text.at(end - backslashes - 1) == '\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

QVector<IniLine> ini_lines(const QByteArray &text, int from)
{
    QVector<IniLine> lines;
    int at = from;
    while (at < text.size()) {
        IniLine line;
        line.begin = at;
        line.end = physical_end(text, at, &line.next);
        const QByteArray trimmed = text.mid(line.begin, line.end - line.begin).trimmed();
        if (trimmed.startsWith('[')) {
            line.kind = IniLine::section;
            const int close = trimmed.indexOf(']');
            // For "[app]" the bracket is at 4, so 3 bytes from 1 give "app". Without a closing
            // bracket the rest of the line is the name.
            line.name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
        } else if (!trimmed.isEmpty() && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
            // Takes the following lines into this one, so a "[" at the start of a continued value
            // is not mistaken for a section header. The test on next ends the loop when the text
            // itself ends in a backslash.
            while (ends_in_escape(text, line.begin, line.end) && line.next < text.size())
                line.end = physical_end(text, line.next, &line.next);
            const int equals = text.indexOf('=', line.begin);
            // indexOf() searches on to the end of the text; an equals sign past this line belongs
            // to a later one.
            if (equals >= 0 && equals < line.end) {
                line.kind = IniLine::key;
                line.name = text.mid(line.begin, equals - line.begin).trimmed();
                line.value = equals + 1;
                while (line.value < line.end
                       && (text.at(line.value) == ' ' || text.at(line.value) == '\t'))
                    ++line.value;
            }
        }
        lines << line;
        at = line.next;
    }
    return lines;
}

// Where a key line's value ends: before a ";" comment outside quotes and
// the blanks ahead of it.
int value_end(const QByteArray &text, const IniLine &line)
{
    // For the value "a;b" in quotes followed by a comment, the first semicolon is inside the
    // quotes and is passed over, and the value ends right after the closing quote.
    bool quoted = false;
    for (int i = line.value; i < line.end; ++i) {
        const char c = text.at(i);
        if (c == '\\') {
            // Skips the escaped character, so that an escaped quote does not count as opening or
            // closing.
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            int end = i;
            while (end > line.value && (text.at(end - 1) == ' ' || text.at(end - 1) == '\t'))
                --end;
            return end;
        }
    }
    // Without a comment, blanks at the end of the line belong to the range and are replaced with
    // the value.
    return line.end;
}

// The file's own line end; the system's for a file without one.
QByteArray line_end_of(const QByteArray &text)
{
    // The first line end found decides, also for a file that mixes them.
    const int at = text.indexOf('\n');
    const int cr = text.indexOf('\r');
    if (cr >= 0 && (at < 0 || cr < at))
        return cr + 1 < text.size() && text.at(cr + 1) == '\n' ? QByteArrayLiteral("\r\n")
                                                               : QByteArrayLiteral("\r");
    if (at >= 0)
        return QByteArrayLiteral("\n");
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

// text with the key's value in section set to value, every other byte kept.
QByteArray with_value(QByteArray text, const QByteArray &section, const QByteArray &key,
                      const QByteArray &value)
{
    // The scan starts after the byte order mark; otherwise a header on the first line would not
    // begin with "[" and its section would be missed.
    const int body = text.startsWith(utf8_bom) ? utf8_bom.size() : 0;
    const QVector<IniLine> lines = ini_lines(text, body);
    const QByteArray eol = line_end_of(text);

    // Every such key of the section is replaced, so whichever QSettings keeps is the new one.
    QVector<QPair<int, int>> values;
    int insert_at = -1; // after the header or the last key of the first such section
    int sections = 0;
    bool in_section = false;
    for (const IniLine &line : lines) {
        if (line.kind == IniLine::section) {
            in_section = line.name == section;
            // Only the first section of that name sets the place for a new key; keys to replace
            // are collected from later ones too.
            if (in_section && ++sections == 1)
                insert_at = line.next;
        } else if (line.kind == IniLine::key && in_section) {
            if (line.name == key)
                values.append({line.value, value_end(text, line)});
            else if (sections == 1)
                insert_at = line.next;
        }
    }

    if (!values.isEmpty()) {
        // From the last to the first: a value of another length moves the bytes behind it, so the
        // offsets still to be used stay right.
        for (int i = values.size() - 1; i >= 0; --i)
            text.replace(values[i].first, values[i].second - values[i].first, value);
        return text;
    }
    const bool empty = text.size() == body;
    const bool open_line = !empty && !text.endsWith('\n') && !text.endsWith('\r');
    const QByteArray entry = key + '=' + value + eol;
    if (insert_at >= 0) {
        // If the place is the end of an unfinished last line, that line is ended first, or the new
        // key would run into it.
        text.insert(insert_at, (insert_at == text.size() && open_line ? eol : QByteArray()) + entry);
        return text;
    }
    // A new section at the end, a blank line apart from what is there.
    if (open_line)
        text += eol;
    if (!empty)
        text += eol;
    // With "[msg]" and "ok=1" in the file and no line end after them, the result is those two
    // lines, a blank one, the new header and the key. An empty file, or one with only a byte order
    // mark, gets no blank line.
    return text + '[' + section + ']' + eol + entry;
}

} // namespace

Configs *Configs::get_instance()
{
    // A function-local static is made exactly once, whichever thread asks
    // first; the others wait for it.
    static Configs *const instance = []() {
        LOG_AT << "create a config";
        // Made without a parent, because moveToThread() refuses an object that has one. The
        // QSettings is a child and moves along.
        auto *configs = new Configs(nullptr);
        // Made on a worker, it would belong to a thread that ends.
        if (QCoreApplication::instance() != nullptr
            && QThread::currentThread() != QCoreApplication::instance()->thread())
            configs->moveToThread(QCoreApplication::instance()->thread());
        return configs;
    }();
    return instance;
}

// Relative to the working directory at the time of the call, not to the program's own place.
QString Configs::default_path()
{
    return QDir::currentPath() + QStringLiteral("/ini/7K30A_upgrader.ini");
}

Configs::Configs(QObject *parent) : Configs(default_path(), parent) {}

Configs::Configs(const QString &file_path, QObject *parent)
    : QObject(parent), file_path(file_path)
{
    // Asked once, here: a file that appears later is not picked up by this object.
    if (!QFileInfo::exists(file_path)) {
        LOG_AT << "Configs::Configs(QObject *parent) : QObject(parent): file not exist";
        return;
    }
    settings = new QSettings(file_path, QSettings::IniFormat, this);
    qtcompat::read_ini_as_utf8(*settings);
    // Said at the start: the values read from such a file are garbled as well.
    QFile file(file_path);
    // The answer is not needed here; the call is made for its log line.
    if (file.open(QIODevice::ReadOnly))
        writable_text(file.readAll());
}

// Tells whether the file may be edited. Putting UTF-8 bytes into a text of another encoding would
// mix the two, so such a file is left alone. The flag keeps the log to one line per object,
// however many writes are refused.
bool Configs::writable_text(const QByteArray &bytes)
{
    if (is_utf8_text(bytes))
        return true;
    if (!refusal_logged) {
        LOG_AT << "settings file is not UTF-8 text; it is read, but never written:" << file_path;
        refusal_logged = true;
    }
    return false;
}

// Reads an unsigned number. ok is cleared first, so both failure returns leave it false; a caller
// that passes no ok can tell failure only by comparing with no_settings and wrong_value. A missing
// key fails the conversion just as a garbled one does and gives wrong_value.
quint32 Configs::get_number(const QString &key, const char *getter, bool *ok)
{
    if (ok != nullptr)
        *ok = false;
    if (settings == nullptr) {
        LOG_AT << getter << "setting is null";
        return no_settings;
    }
    QVariant value;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        value = settings->value(key);
    }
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

// QSettings splits an unquoted value at its commas and returns a list. Joining puts the text
// together again: with ", " as the joiner, both "x,y" and "x, y" come out as "x, y".
QString settings_text(const QSettings &settings, const QString &key, const QString &joiner)
{
    const QVariant value = settings.value(key);
    if (qtcompat::is_string_list(value))
        return value.toStringList().join(joiner);
    return value.toString();
}

// Uses settings without a test, so callers check it for null first. stored_text() calls this with
// the lock already held, which is why the mutex has to be recursive.
QString Configs::get_text(const QString &key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return settings_text(*settings, key, QStringLiteral(", "));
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
    // The file holds the character's code, not the character: 78 gives "N". Only the low byte
    // counts.
    return QString(QChar::fromLatin1(char(quint8(code))));
}

QString Configs::get_last_path()
{
    if (settings == nullptr) {
        LOG_AT << "QString Configs::get_last_path(): setting is null";
        return QString("");
    }
    return stored_text(app_section, last_path_key);
}

void Configs::set_last_path(const QString &path)
{
    // A failed write is only logged; the path known before stays in force.
    write_value(app_section, last_path_key, path);
}

// A value written through this object is returned exactly as it was given, without the splitting
// and joining at commas. From then on a change made to that key in the file by others is not seen
// here.
QString Configs::stored_text(const QByteArray &section, const QByteArray &key) const
{
    const QString name = QString::fromLatin1(section + '/' + key);
    std::lock_guard<std::recursive_mutex> guard(lock);
    const auto kept = written.constFind(name);
    return kept != written.constEnd() ? kept.value() : get_text(name);
}

// Returns true only when the file holds the value. Reading, editing and replacing happen under one
// lock, so two threads writing different keys cannot undo each other's change.
bool Configs::write_value(const QByteArray &section, const QByteArray &key, const QString &value)
{
    // The file is never created here.
    if (settings == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const QString name = QString::fromLatin1(section + '/' + key);
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_AT << "settings file cannot be read; not kept:" << name << file_path
               << file.errorString();
        return false;
    }
    // Taken from the file, not from QSettings, so that edits made by others since the start are
    // kept.
    const QByteArray before = file.readAll();
    file.close();
    if (!writable_text(before))
        return false;

    const QByteArray after = with_value(before, section, key, ini_value(value));
    if (after != before) {
        // Replaced whole or not at all: a crash mid-write leaves the old file.
        QSaveFile out(file_path);
        // A short write counts as a failure too. Until commit() succeeds the old file stays in
        // place.
        if (!out.open(QIODevice::WriteOnly) || out.write(after) != after.size() || !out.commit()) {
            LOG_AT << "settings file cannot be written; not kept:" << name << file_path
                   << out.errorString();
            return false;
        }
        // Makes QSettings read the replaced file, so that get_text() gives the new value as well.
        settings->sync();
    }
    // Reached only after success, also when the file already held the value; after a failure the
    // getters keep the former one.
    written.insert(name, value);
    return true;
}

// Widths stand in one value, parted by blanks: "120 80" gives 120 and 80, while "120 x" gives an
// empty list.
QList<int> Configs::get_station_column_widths()
{
    QList<int> widths;
    if (settings == nullptr)
        return widths;
    const QStringList parts = stored_text(station_section, column_widths_key)
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool number = false;
        const int width = part.toInt(&number);
        // A list with a bad entry is no list: the table fits itself.
        if (!number || width < 0 || width > max_column_width)
            return QList<int>();
        widths << width;
    }
    return widths;
}

bool Configs::set_station_column_widths(const QList<int> &widths)
{
    QStringList parts;
    // Clamped to the range the getter accepts, so one odd width cannot make it reject the whole
    // list: -5 is kept as 0, 20000 as 10000.
    for (int width : widths)
        parts << QString::number(qBound(0, width, max_column_width));
    return write_value(station_section, column_widths_key, parts.join(QLatin1Char(' ')));
}

bool Configs::get_station_skip_current()
{
    if (settings == nullptr)
        return false;
    const QString text = stored_text(station_section, skip_current_key).trimmed();
    // Compared exactly, so "True" or "yes" counts as false, like a missing key.
    return text == QLatin1String("true") || text == QLatin1String("1");
}

bool Configs::set_station_skip_current(bool skip)
{
    return write_value(station_section, skip_current_key,
                       skip ? QStringLiteral("true") : QStringLiteral("false"));
}

int Configs::get_station_verify_after_s()
{
    if (settings == nullptr)
        return 0;
    bool number = false;
    const int seconds = stored_text(station_section, verify_after_s_key).trimmed().toInt(&number);
    // Missing, garbled and negative values all read as 0, so the caller cannot tell them from a 0
    // that was set.
    return number && seconds > 0 ? seconds : 0;
}

bool Configs::set_station_verify_after_s(int seconds)
{
    return write_value(station_section, verify_after_s_key, QString::number(qMax(0, seconds)));
}

int Configs::get_station_restart_window_s(int fallback)
{
    if (settings == nullptr)
        return fallback;
    bool number = false;
    const int seconds =
        stored_text(station_section, restart_window_s_key).trimmed().toInt(&number);
    // Here 0 is a setting of its own and is returned; only a missing, garbled or negative value
    // gives the fallback.
    return number && seconds >= 0 ? seconds : fallback;
}

QString Configs::get_sn_pair(quint8 index, int unit)
{
    // unit is the index into this table, so the order matters: unit 1 with index 5 reads
    // "sn_pair_rx/5".
    static const char *const groups[] = {"sn_pair_tx/", "sn_pair_rx/", "sn_pair_box/"};
    if (unit < 0 || unit > 2)
        return QString();
    if (settings == nullptr)
        return QString("");
    return get_text(QLatin1String(groups[unit]) + QString::number(index));
}

QString Configs::get_msg(const QString &key)
{
    if (settings == nullptr)
        return QString("");
    return get_text(QStringLiteral("msg/") + key);
}

QStringList Configs::get_ban_port_list()
{
    if (settings == nullptr) {
        LOG_AT << "quint32 Configs::get_ban_port_list(): setting is null";
        return QStringList();
    }
    // Empty parts are kept: with the key missing, the list holds one empty string and is not
    // itself empty. Blanks around a name stay as well.
    const QStringList list = get_text(QStringLiteral("app/ban_ports")).split(QLatin1Char('%'));
    LOG_BARE << "ban port " << log_list(list);
    return list;
}

// Unlike the ban list, this one drops empty parts, trims blanks and keeps the first of equal
// names: "COM7% COM8%COM7" gives COM7 and COM8.
QStringList Configs::get_extra_port_list()
{
    if (settings == nullptr)
        return QStringList();
    const QStringList parts =
        get_text(QStringLiteral("app/extra_ports")).split(QLatin1Char('%'), Qt::SkipEmptyParts);
    QStringList ports;
    // The set answers "seen before?" in constant time; the list keeps the order.
    QSet<QString> seen;
    seen.reserve(parts.size());
    for (const QString &part : parts) {
        const QString port = part.trimmed();
        if (port.isEmpty() || seen.contains(port))
            continue;
        seen.insert(port);
        ports << port;
    }
    return ports;
}

QString Configs::get_language()
{
    if (settings == nullptr)
        return QStringLiteral("zh_CN");
    const QString language = get_text(QStringLiteral("app/language")).trimmed();
    // A key that is missing or holds only blanks gives the same language as a missing file.
    return language.isEmpty() ? QStringLiteral("zh_CN") : language;
}
