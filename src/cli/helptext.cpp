/*
 * Lays out a subcommand's help so that its columns line up in a terminal even where Chinese and
 * Latin text mix. Widths are counted in terminal cells, not characters: display_width() sums the
 * 0, 1 or 2 cells of each character, and wrapped() fills lines by that sum with the unbreakable
 * pieces that pieces() cuts. columns() builds the two-column lists on top of this, and
 * command_help() joins usage, description and lists. The parser is fed from the same OptionList,
 * so help and parsing agree.
 */
#include "helptext.h"

#include <QCommandLineParser>
#include <QCoreApplication>

void OptionList::apply_to(QCommandLineParser &parser) const
{
    parser.addOptions(option_list);
    for (const Argument &argument : argument_list)
        parser.addPositionalArgument(argument.name, argument.description, argument.syntax);
}

namespace help_text {
namespace {

bool is_wide(uint code)
{
    // East Asian Wide and Fullwidth (UAX #11), the blocks a help text can meet.
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E)
        || (code >= 0x3041 && code <= 0x33FF) || (code >= 0x3400 && code <= 0x4DBF)
        || (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xA000 && code <= 0xA4CF)
        || (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF)
        || (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60)
        || (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
}

int char_width(uint code)
{
    // Tested before the width, because some combining marks lie inside the wide blocks: U+3099 is
    // in one, yet takes no cell of its own.
    const QChar::Category category = QChar::category(code);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing
        || category == QChar::Other_Format)
        return 0;
    return is_wide(code) ? 2 : 1;
}

// A line may not start with it: it belongs to what comes before.
bool trails(uint code)
{
    static const QString closing = QStringLiteral("，。、；：！？）》」』】,.;:!?)]}”’…");
    // The range test comes before the cast, which keeps only the low 16 bits: 0x2FF0C would
    // otherwise pass for 0xFF0C, the fullwidth comma.
    return code < 0x10000 && closing.contains(QChar(ushort(code)));
}

// A line may not end with it: it belongs to what comes after.
bool leads(uint code)
{
    static const QString opening = QStringLiteral("（《「『【([{“‘");
    return code < 0x10000 && opening.contains(QChar(ushort(code)));
}

struct Piece
{
    // Never empty, since a piece is created with its first character; pieces() relies on that when
    // it looks at the last one.
    QString text;
    bool space_before = false; // a blank separated it from the piece before
};

// The pieces a line may be broken between: words, and each wide character
// with the punctuation around it.
QList<Piece> pieces(const QString &text)
{
    QList<Piece> list;
    bool blank = false;
    bool glued = false; // the next character joins the last piece
    const QVector<uint> codes = text.toUcs4();
    for (const char32_t code : codes) {
        const QString character = QString::fromUcs4(&code, 1);
        if (QChar::isSpace(code)) {
            // A run of blanks, line breaks included, shrinks to this one flag, so the text's own
            // line breaks do not survive wrapping.
            blank = true;
            glued = false;
            continue;
        }
        const bool wide = is_wide(code) && !trails(code);
        // A character joins the last piece after an opening mark, when it is a closing mark, or
        // when it and its neighbour are both narrow; a blank prevents all three. "用法 --help，见"
        // becomes 用, 法, "--help，" and 见.
        const bool joins = !list.isEmpty() && !blank
            && (glued || trails(code) || (!wide && !is_wide(list.last().text.toUcs4().last())));
        if (joins)
            list.last().text += character;
        else
            list << Piece{character, blank};
        blank = false;
        glued = leads(code);
    }
    return list;
}

} // namespace

int display_width(const QString &text)
{
    int width = 0;
    for (const uint code : text.toUcs4())
        width += char_width(code);
    return width;
}

// Fills each line with as many pieces as fit. A piece wider than columns is not cut: it gets a
// line of its own and sticks out. With 10 columns, "abcd efgh ij" reaches 4+1+4 = 9, then 9+1+2 =
// 12 is too wide, so "ij" starts the second line.
QStringList wrapped(const QString &text, int columns)
{
    QStringList lines;
    QString line;
    int used = 0;
    for (const Piece &piece : pieces(text)) {
        const int gap = line.isEmpty() || !piece.space_before ? 0 : 1;
        const int width = display_width(piece.text);
        if (!line.isEmpty() && used + gap + width > columns) {
            lines << line;
            line.clear();
            used = 0;
        }
        // Asks about the line again instead of using gap, which was worked out before a possible
        // break; a new line must not start with a blank.
        if (!line.isEmpty() && piece.space_before) {
            line += QLatin1Char(' ');
            ++used;
        }
        line += piece.text;
        used += width;
    }
    // Empty text still gives one empty line. columns() needs it, or an entry without a description
    // would lose its name as well.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

QString columns(const QList<QPair<QString, QString>> &entries)
{
    constexpr int indent = 2;
    constexpr int gap = 2;
    // Names wider than this get their description on the next line.
    constexpr int widest_names = 32;
    int names_width = 0;
    for (const auto &entry : entries) {
        const int width = display_width(entry.first);
        // Overlong names are left out of the width, so that one of them does not push every
        // description to the right.
        if (width <= widest_names)
            names_width = qMax(names_width, width);
    }
    // With names 6 and 12 cells wide, descriptions start at 2 + 12 + 2 = 16. They get the rest of
    // the line, but at least 20 cells, even if that overruns line_columns.
    const int start = indent + names_width + gap;
    const int room = qMax(20, line_columns - start);
    QString out;
    for (const auto &entry : entries) {
        const QString names = QString(indent, QLatin1Char(' ')) + entry.first;
        const QStringList lines = wrapped(entry.second, room);
        const int width = display_width(names);
        // width includes the indent. With start at 16, a 12-cell name gives 14 + 2 = 16 and shares
        // its line, while a 40-cell name gives 44 and stands alone. This also keeps the padding
        // below at two blanks or more.
        if (width + gap > start) {
            out += names + QLatin1Char('\n');
            for (const QString &line : lines)
                out += QString(start, QLatin1Char(' ')) + line + QLatin1Char('\n');
            continue;
        }
        for (int i = 0; i < lines.size(); ++i) {
            out += i == 0 ? names + QString(start - width, QLatin1Char(' '))
                          : QString(start, QLatin1Char(' '));
            out += lines.at(i) + QLatin1Char('\n');
        }
    }
    return out;
}

QString command_help(const QString &usage, const QString &description,
                     const OptionList &options)
{
    // Qt's own texts, in Qt's words for the language, as its parser says them.
    static const char context[] = "QCommandLineParser";
    // ParserTexts answers for this context too, but knows only error messages. It returns a null
    // string for these texts, so the lookup goes on to the other translators and falls back to the
    // English source.
    QString out = QCoreApplication::translate(context, "Usage: %1").arg(usage);
    if (!options.options().isEmpty())
        out += QLatin1Char(' ') + QCoreApplication::translate(context, "[options]");
    for (const OptionList::Argument &argument : options.arguments())
        out += QLatin1Char(' ') + (argument.syntax.isEmpty() ? argument.name : argument.syntax);
    out += QLatin1Char('\n');
    if (!description.isEmpty())
        out += wrapped(description, line_columns).join(QLatin1Char('\n')) + QLatin1Char('\n');
    if (!options.options().isEmpty()) {
        QList<QPair<QString, QString>> entries;
        for (const QCommandLineOption &option : options.options()) {
            if (option.flags() & QCommandLineOption::HiddenFromHelp)
                continue;
            QStringList names;
            // The names h and help are shown as "-h, --help"; a value name follows the last of
            // them.
            for (const QString &name : option.names())
                names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            QString shown = names.join(QStringLiteral(", "));
            if (!option.valueName().isEmpty())
                shown += QLatin1Char(' ') + option.valueName();
            entries << qMakePair(shown, option.description());
        }
        out += QLatin1Char('\n') + QCoreApplication::translate(context, "Options:")
            + QLatin1Char('\n') + columns(entries);
    }
    if (!options.arguments().isEmpty()) {
        QList<QPair<QString, QString>> entries;
        for (const OptionList::Argument &argument : options.arguments())
            entries << qMakePair(argument.name, argument.description);
        // Laid out by its own columns() call, so its descriptions may start at another column than
        // those of the options.
        out += QLatin1Char('\n') + QCoreApplication::translate(context, "Arguments:")
            + QLatin1Char('\n') + columns(entries);
    }
    return out;
}

} // namespace help_text
