/*
 * Scans an INI file line by line for one key's raw text, and checks a token byte by byte for
 * blanks and control characters.
 */
#include "rawsetting.h"

#include <QFile>

RawSetting raw_ini_value(const QString &path, const QString &group, const QString &key)
{
    RawSetting setting;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return setting;
    const QByteArray wanted_group = '[' + group.toUtf8() + ']';
    const QByteArray wanted_key = key.toUtf8();
    bool in_group = false;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            in_group = trimmed == wanted_group;
            continue;
        }
        const int equals = line.indexOf('=');
        // Names match exactly, case included; a line ;key=1 has the name ;key and is passed over.
        if (!in_group || equals < 0 || line.left(equals).trimmed() != wanted_key)
            continue;
        // The scan goes on, so a later duplicate replaces this value.
        setting.found = true;
        setting.value = line.mid(equals + 1).trimmed();
    }
    return setting;
}

QString token_problem(const QByteArray &token)
{
    for (const char c : token) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly
        // reported.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return QStringLiteral("U+") + QStringLiteral("%1").arg(uint(byte), 4, 16, QLatin1Char('0')).toUpper();
    }
    return QString();
}
