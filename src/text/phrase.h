#ifndef PHRASE_H
#define PHRASE_H

#include <QJsonValue>
#include <QString>
#include <QVector>

// A text kept as what it says rather than in one language: a translatable
// template (its tr() context and source text) with the values for its %1, %2,
// ..., each a plain value or a phrase of its own. The history stores burns'
// details this way, so a reader gets them in the reader's language.
class Phrase
{
public:
    Phrase() = default;
    // A value shown as it is: a port, a path, an error text of the system.
    Phrase(const QString &value); // NOLINT: values read best as plain arguments
    Phrase(qint64 number);        // NOLINT
    Phrase(int number) : Phrase(qint64(number)) {} // NOLINT
    // context and source as QT_TRANSLATE_NOOP / QT_TR_NOOP mark them.
    Phrase(const char *context, const char *source);
    Phrase(const char *context, const char *source, const QVector<Phrase> &values);

    // The parts one after the other, separator between each two; not a text
    // of its own to translate.
    static Phrase joined(const QVector<Phrase> &parts);
    static Phrase joined(const QVector<Phrase> &parts, const Phrase &separator);

    bool isEmpty() const;

    // In the interface's language (the translators installed now). The values
    // are put in at once, so a '%' inside one never changes the text around it.
    QString text() const;
    // Untranslated, for the log.
    QString source_text() const;

    // {"context": ..., "text": ..., "values": [...]}; a plain value as a string
    // or a number.
    QJsonValue to_json() const;
    static Phrase from_json(const QJsonValue &json);

    // The form a text column keeps: a template as compact JSON, a plain value as
    // itself. stored_text() renders either; a text stored before phrases were
    // kept reads as it was written.
    QString stored() const;
    static Phrase from_stored(const QString &stored);
    static QString stored_text(const QString &stored);

private:
    QString rendered(bool translated) const;

    enum class Kind { empty, value, number, templated };
    Kind kind = Kind::empty;
    QString value_text;     // value: the value; templated: the source text
    qint64 value_number = 0;
    QString context;
    QVector<Phrase> values;
};

// Puts values[k - 1] for each %k (1 to 99) of text in one pass; a marker with
// no value stays as it is.
QString fill_markers(const QString &text, const QStringList &values);

#endif // PHRASE_H
