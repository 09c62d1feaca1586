#ifndef TRANSLATION_H
#define TRANSLATION_H

#include <QString>

// The interface's texts are written in Chinese, the source language; English
// comes from the translation compiled into the program. Installs the
// translation for language ("zh_CN" needs none, "en") on the application.
// False, with why, for a language the program does not carry.
bool install_translation(const QString &language, QString *error = nullptr);

// The language last installed; "zh_CN" before any.
QString interface_language();

// The languages install_translation() knows.
QStringList known_languages();

#endif // TRANSLATION_H
