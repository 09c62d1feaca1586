#ifndef RAWSETTING_H
#define RAWSETTING_H

#include <QByteArray>
#include <QString>

// One key of an INI file as its line has it. QSettings reads ';' as the
// start of a comment, ',' as a list and quotes and backslashes as syntax, so
// a secret holding them would come back cut or changed; this reads the
// line itself: everything after the first '=', blanks at either end dropped.
struct RawSetting
{
    bool found = false;
    QByteArray value;
};
// The last line of key in [group]; found false when the file or the key is not there.
RawSetting raw_ini_value(const QString &path, const QString &group, const QString &key);

// The first character of a token that cannot travel whole in an HTTP header
// (a control character, a blank), as "U+0009"; empty when there is none.
QString token_problem(const QByteArray &token);

#endif // RAWSETTING_H
