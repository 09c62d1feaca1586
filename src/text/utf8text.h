#ifndef UTF8TEXT_H
#define UTF8TEXT_H

#include <QByteArray>
#include <QString>

// At most width bytes of the UTF-8 form, never ending inside a character.
QByteArray utf8_prefix(const QString &text, int width);

// UTF-8 without NUL bytes: UTF-16 text, even plain ASCII, is full of them.
bool is_utf8_text(const QByteArray &bytes);

#endif // UTF8TEXT_H
