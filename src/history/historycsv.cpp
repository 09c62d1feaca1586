#include "historycsv.h"

#include "historymodel.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

namespace {

// The result code's column, after the model's.
const int code_column = HistoryModel::column_count;

bool numeric_column(int column)
{
    return column == HistoryModel::seconds || column == HistoryModel::package_size
           || column == HistoryModel::id || column == code_column;
}

// What the tool writes in a numeric column; anything else there came from
// elsewhere (another program's row) and is treated as text.
bool plain_number(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    return number.match(text).hasMatch();
}

// A spreadsheet runs a cell that starts like this as a formula.
bool formula_like(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.at(0);
    return first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
           || first == QLatin1Char('@') || first == QLatin1Char('\t')
           || first == QLatin1Char('\r');
}

QByteArray csv_field(const QString &text, bool text_cell)
{
    QString field = text;
    if (text_cell && formula_like(field))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
        field.replace(QLatin1String("\""), QLatin1String("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field.toUtf8();
}

QByteArray csv_line(const QStringList &fields, bool header)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += csv_field(fields.at(i),
                          header || !numeric_column(i) || !plain_number(fields.at(i)));
    }
    return line + "\r\n";
}

} // namespace

HistoryStatus check_history_csv_target(const QString &path)
{
    if (path.isEmpty())
        return HistoryStatus::failure(QStringLiteral("no CSV file was named"));
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return HistoryStatus::failure(
            QStringLiteral("%1 is not a regular file (a folder, a FIFO or a device); "
                           "nothing was written")
                .arg(path));
    return {};
}

HistoryStatus write_history_csv(const QString &path, HistoryModel &model, qint64 *rows_written,
                                const HistoryCsvProgress &progress, HistoryCsvHeader header)
{
    if (rows_written != nullptr)
        *rows_written = 0;
    const HistoryStatus target = check_history_csv_target(path);
    if (!target.ok)
        return target;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return HistoryStatus::failure(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    const int columns = model.columnCount();
    QStringList fields;
    for (int column = 0; column < columns; ++column)
        fields << (header == HistoryCsvHeader::Keys
                       ? HistoryModel::column_name(column)
                       : model.headerData(column, Qt::Horizontal).toString());
    fields << (header == HistoryCsvHeader::Keys ? QStringLiteral("code")
                                                : HistoryModel::tr("代码"));
    file.write("\xEF\xBB\xBF");
    file.write(csv_line(fields, true));
    qint64 written = 0;
    for (;;) {
        for (int row = 0; row < model.rowCount(); ++row) {
            fields.clear();
            for (int column = 0; column < columns; ++column)
                fields << model.data(model.index(row, column)).toString();
            const QVariant code =
                model.data(model.index(row, HistoryModel::result), HistoryModel::stored_role);
            fields << (code.isNull() ? QString() : QString::number(code.toInt()));
            file.write(csv_line(fields, false));
        }
        written += model.rowCount();
        if (progress && !progress(written)) {
            file.cancelWriting();
            return HistoryStatus::failure(
                QStringLiteral("export to %1 cancelled after %2 rows; the file was not written")
                    .arg(path)
                    .arg(written));
        }
        if (model.at_last_page())
            break;
        const HistoryStatus fetched = model.fetch_next_page();
        if (!fetched.ok) {
            file.cancelWriting();
            return HistoryStatus::failure(
                QStringLiteral("%1 not written, the rows cannot be read: %2")
                    .arg(path, fetched.detail));
        }
    }
    if (!file.commit())
        return HistoryStatus::failure(QStringLiteral("cannot write %1 (%2 rows): %3")
                                          .arg(path)
                                          .arg(written)
                                          .arg(file.errorString()));
    if (rows_written != nullptr)
        *rows_written = written;
    return {};
}
