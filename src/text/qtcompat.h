#ifndef QTCOMPAT_H
#define QTCOMPAT_H

// The few places where Qt 5.15 and Qt 6 spell the same thing differently.
// Everything else is written so that both read it alike; see the README's
// "Qt 5 and Qt 6".

#include <QLibraryInfo>
#include <QSettings>
#include <QString>
#include <QTextStream>
#include <QVariant>

namespace qtcompat {

// Ini files are UTF-8 here, as Qt 6 always reads them; Qt 5 reads their
// non-ASCII bytes as Latin-1 unless told.
inline void read_ini_as_utf8(QSettings &settings)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    settings.setIniCodec("UTF-8");
#else
    Q_UNUSED(settings)
#endif
}

// Text written as UTF-8 whatever the system's locale, as Qt 6 always does;
// Qt 5 takes the locale's encoding unless told.
inline void write_as_utf8(QTextStream &stream)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    stream.setCodec("UTF-8");
#else
    stream.setEncoding(QStringConverter::Utf8);
#endif
}

// Where Qt keeps its own translations (qtbase_*.qm).
inline QString qt_translations_path()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

// QVariant::type() and its enum are deprecated in Qt 6; the meta type id is in both.
inline bool is_string_list(const QVariant &value)
{
    return value.userType() == QMetaType::QStringList;
}

// A null of a type, as a query binds NULL to a typed column; Qt 6 names the
// type by its QMetaType.
template <typename T>
QVariant null_value()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QVariant(QVariant::Type(qMetaTypeId<T>()));
#else
    return QVariant(QMetaType::fromType<T>());
#endif
}

} // namespace qtcompat

#endif // QTCOMPAT_H
