/*
 * Keeps a text as a tree: the leaves are strings or numbers, the inner nodes templates with a
 * context, a source text and values. Rendering goes through the tree from the leaves up and fills
 * each template's markers, translated for the interface or in the source language for the log. The
 * same tree goes to JSON and back, and stored() and from_stored() fit it into one text column
 * beside plain values. Those two have to agree on the opening characters that tell a template from
 * a plain text.
 */
#include "phrase.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {
const QString context_key = QStringLiteral("context");
const QString text_key = QStringLiteral("text");
const QString values_key = QStringLiteral("values");
} // namespace

// An empty string makes the empty kind, not an empty value, so joined() leaves it out.
Phrase::Phrase(const QString &value) : kind(value.isEmpty() ? Kind::empty : Kind::value), value_text(value)
{
}

Phrase::Phrase(qint64 number) : kind(Kind::number), value_number(number)
{
}

Phrase::Phrase(const char *context, const char *source) : Phrase(context, source, {})
{
}

Phrase::Phrase(const char *context, const char *source, const QVector<Phrase> &values)
    : kind(Kind::templated), value_text(QString::fromUtf8(source)),
      context(QString::fromUtf8(context)), values(values)
{
}

Phrase Phrase::joined(const QVector<Phrase> &parts)
{
    return joined(parts, Phrase());
}

// Builds a template of nothing but markers: two parts and a separator give three values and the
// text "%1%2%3". Its context stays empty, which keeps rendered() from looking this glue up in the
// translations.
Phrase Phrase::joined(const QVector<Phrase> &parts, const Phrase &separator)
{
    Phrase whole;
    whole.kind = Kind::templated;
    for (const Phrase &part : parts) {
        if (part.isEmpty())
            continue;
        if (!whole.values.isEmpty() && !separator.isEmpty()) {
            whole.values << separator;
            // arg() fills the "%1" and leaves the "%" ahead of it, so a third value adds "%3". The
            // value has to go in first: the new size is its number.
            whole.value_text += QStringLiteral("%%1").arg(whole.values.size());
        }
        whole.values << part;
        whole.value_text += QStringLiteral("%%1").arg(whole.values.size());
    }
    if (whole.values.isEmpty())
        return Phrase();
    // A single part is returned as itself, so a lone plain value is still stored as plain text.
    return whole.values.size() == 1 ? whole.values.first() : whole;
}

bool Phrase::isEmpty() const
{
    return kind == Kind::empty;
}

QString Phrase::text() const
{
    return rendered(true);
}

QString Phrase::source_text() const
{
    return rendered(false);
}

QString Phrase::rendered(bool translated) const
{
    switch (kind) {
    case Kind::empty:
        return QString();
    case Kind::value:
        return value_text;
    case Kind::number:
        return QString::number(value_number);
    case Kind::templated:
        break;
    }
    QStringList filled;
    filled.reserve(values.size());
    for (const Phrase &value : values)
        filled << value.rendered(translated);
    if (!translated || context.isEmpty())
        return fill_markers(value_text, filled);
    // The lookup comes before the filling: translators know the source text with its markers still
    // in it.
    return fill_markers(QCoreApplication::translate(context.toUtf8().constData(),
                                                    value_text.toUtf8().constData()),
                        filled);
}

QJsonValue Phrase::to_json() const
{
    switch (kind) {
    case Kind::empty:
        return QString();
    case Kind::value:
        return value_text;
    case Kind::number:
        // A JSON number is a double: larger values keep their digits as text.
        return qAbs(value_number) < (qint64(1) << 53) ? QJsonValue(double(value_number))
                                                        : QJsonValue(QString::number(value_number));
    case Kind::templated:
        break;
    }
    QJsonArray list;
    for (const Phrase &value : values)
        list.append(value.to_json());
    return QJsonObject{{context_key, context}, {text_key, value_text}, {values_key, list}};
}

// Anything but a number, a string or an object with a text gives the empty phrase. A missing
// context reads as an empty one, so that template is shown untranslated.
Phrase Phrase::from_json(const QJsonValue &json)
{
    if (json.isDouble())
        return Phrase(qint64(json.toDouble()));
    if (json.isString())
        return Phrase(json.toString());
    const QJsonObject object = json.toObject();
    if (!object.value(text_key).isString())
        return Phrase();
    Phrase phrase;
    phrase.kind = Kind::templated;
    phrase.context = object.value(context_key).toString();
    phrase.value_text = object.value(text_key).toString();
    const QJsonArray list = object.value(values_key).toArray();
    // An unreadable entry becomes an empty phrase and keeps its place; dropping it would shift the
    // numbers of the values behind it.
    for (const QJsonValue &value : list)
        phrase.values << from_json(value);
    return phrase;
}

QString Phrase::stored() const
{
    const QString plain = source_text();
    if (kind != Kind::templated && !plain.startsWith(QLatin1String("{\"")))
        return plain;
    // A plain value that could be taken for a phrase is stored as one.
    Phrase whole = *this;
    if (kind != Kind::templated) {
        whole = Phrase();
        whole.kind = Kind::templated;
        whole.value_text = QStringLiteral("%1");
        // The value {"a":1} becomes the template "%1" with itself as the only value, which renders
        // to the same text again.
        whole.values = {*this};
    }
    return QString::fromUtf8(
        QJsonDocument(whole.to_json().toObject()).toJson(QJsonDocument::Compact));
}

Phrase Phrase::from_stored(const QString &stored)
{
    // Plain texts (every detail written before phrases were kept) never start
    // a JSON object with the template's keys.
    if (stored.startsWith(QLatin1String("{\""))) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
        // Both keys must hold strings; other JSON falls through and stays the plain text it was.
        if (error.error == QJsonParseError::NoError && document.isObject()
            && document.object().value(text_key).isString()
            && document.object().value(context_key).isString())
            return from_json(document.object());
    }
    return Phrase(stored);
}

QString Phrase::stored_text(const QString &stored)
{
    return from_stored(stored).text();
}

namespace {
int ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : -1;
}
} // namespace

QString fill_markers(const QString &text, const QStringList &values)
{
    QString out;
    out.reserve(text.size());
    const int length = text.size();
    for (int at = 0; at < length; ++at) {
        const QChar c = text.at(at);
        if (c != QLatin1Char('%') || at + 1 >= length || ascii_digit(text.at(at + 1)) < 0) {
            out += c;
            continue;
        }
        // Two digits where they name a value.
        int number = ascii_digit(text.at(at + 1));
        int digits = 1;
        if (at + 2 < length && ascii_digit(text.at(at + 2)) >= 0) {
            const int two = number * 10 + ascii_digit(text.at(at + 2));
            // With 12 values "%12" is the twelfth; with 3 it is the first value followed by a "2".
            if (two >= 1 && two <= values.size()) {
                number = two;
                digits = 2;
            }
        }
        if (number >= 1 && number <= values.size()) {
            out += values.at(number - 1);
            // Skips the digits; the loop's own step passes the "%".
            at += digits;
        } else {
            // Only the "%" is copied here, its digits follow as ordinary characters: "%7" with two
            // values stays "%7".
            out += c;
        }
    }
    return out;
}
