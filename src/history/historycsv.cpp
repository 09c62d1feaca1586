/*
 * Exports the history model's rows as CSV, to a file that is replaced as a whole or to an open
 * device. Both entry points share write_rows(), which writes the header, then the rows of the page
 * the model holds, then fetches the next page until the last. Each row goes through csv_line() and
 * csv_field(), which decide by column position and content whether a cell is a raw number or text
 * to be guarded from spreadsheets. The model is moved along by this, so it must stand on its first
 * page at the start for a full export.
 */
#include "historycsv.h"

#include "burnrecord.h"
#include "historyfilter.h"
#include "historymodel.h"

#include <QDateTime>

#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

namespace {

// The result code's column, after the model's.
const int code_column = HistoryModel::column_count;

// Column numbers here are positions in the written line. They match the model's because
// write_rows() puts the model's columns first and the code right after them.
bool numeric_column(int column)
{
    return column == HistoryModel::seconds || column == HistoryModel::package_size
           || column == HistoryModel::id || column == code_column;
}

// What the tool writes in a numeric column; anything else there came from
// elsewhere (another program's row) and is treated as text.
bool plain_number(const QString &text)
{
    // Takes "12", "-11" and "1.5"; "+3", ".5", "1e5" and an empty text do not match and are
    // handled as text.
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

// The apostrophe goes in before the quoting, so it ends up inside the quotes: =A1,B1 becomes
// "'=A1,B1".
QByteArray csv_field(const QString &text, bool text_cell)
{
    QString field = text;
    if (text_cell && formula_like(field))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer pair is added, or the outer ones would be
        // doubled as well: a"b becomes "a""b".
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
        // A cell skips the formula guard when its column is numeric and its text is a plain
        // number. So -11 stays raw in the code column, while the same text in a message column
        // becomes '-11.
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
    // A path that does not exist passes, as the export will create it. QFileInfo follows symbolic
    // links, so a link is judged by what it points to.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return HistoryStatus::failure(
            QStringLiteral("%1 is not a regular file (a folder, a FIFO or a device); "
                           "nothing was written")
                .arg(path));
    return {};
}

namespace {

// A stored UTC time as the local time with its offset: 2026-12-18T15:37:56+08:00.
QString offset_time_text(const QVariant &stored)
{
    const QDateTime time = history_time_from_text(stored.toString());
    if (!time.isValid())
        return QString();
    // The offset is the one in force at that instant, not today's, so rows on either side of a
    // daylight saving change can carry different offsets.
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is taken off before dividing and put back in the text: -12600 seconds gives 210
    // minutes, written -03:30.
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QStringLiteral("-") : QStringLiteral("+"),
                      QStringLiteral("%1").arg(minutes / 60, 2, 10, QLatin1Char('0')),
                      QStringLiteral("%1").arg(minutes % 60, 2, 10, QLatin1Char('0')));
}

// The rows to `out`; false from `cancelled` when the progress said stop.
HistoryStatus write_rows(QIODevice &out, HistoryModel &model, qint64 &written,
                         const HistoryCsvProgress &progress, HistoryCsvHeader header,
                         const QString &where, bool *cancelled)
{
    const bool keys = header == HistoryCsvHeader::Keys;
    const int columns = model.columnCount();
    QStringList fields;
    for (int column = 0; column < columns; ++column)
        fields << (keys ? HistoryModel::column_name(column)
                        : model.headerData(column, Qt::Horizontal).toString());
    // These two headers must stay in the order in which the row loop appends code and outcome.
    fields << (keys ? QStringLiteral("code") : HistoryModel::tr("代码"));
    fields << (keys ? QStringLiteral("outcome") : HistoryModel::tr("结果键"));
    out.write("\xEF\xBB\xBF");
    out.write(csv_line(fields, true));
    written = 0;
    for (;;) {
        for (int row = 0; row < model.rowCount(); ++row) {
            fields.clear();
            // Reads the stored value, not the shown text. It is null for a burn without a result,
            // and the cell must then stay empty: toInt() would make it 0, a success.
            const QVariant code =
                model.data(model.index(row, HistoryModel::result), HistoryModel::stored_role);
            const QString outcome = history_outcome_key(code, model.running(row));
            for (int column = 0; column < columns; ++column) {
                const QModelIndex item = model.index(row, column);
                if (column == HistoryModel::started_at || column == HistoryModel::finished_at)
                    fields << offset_time_text(model.data(item, HistoryModel::stored_role));
                else if (keys && column == HistoryModel::result)
                    fields << outcome;
                else if (keys && column == HistoryModel::reason)
                    fields << model.data(item, HistoryModel::stored_role).toString();
                else
                    fields << model.data(item).toString();
            }
            fields << (code.isNull() ? QString() : QString::number(code.toInt()));
            fields << outcome;
            // written grows by whole pages, so the count in this message leaves out rows already
            // written from the current page.
            if (out.write(csv_line(fields, false)) < 0)
                return HistoryStatus::failure(QStringLiteral("cannot write %1 after %2 rows: %3")
                                                  .arg(where, QString::number(written),
                                                       out.errorString()));
        }
        written += model.rowCount();
        // Asked after the last page too, and once with 0 when nothing matched, so a cancel at that
        // point still fails the export.
        if (progress && !progress(written)) {
            *cancelled = true;
            return HistoryStatus::failure(
                QStringLiteral("export to %1 cancelled after %2 rows; the file was not written")
                    .arg(where, QString::number(written)));
        }
        // Tested after the page is written, so the last page is included and no fetch is tried
        // beyond it.
        if (model.at_last_page())
            break;
        const HistoryStatus fetched = model.fetch_next_page();
        if (!fetched.ok)
            return HistoryStatus::failure(
                QStringLiteral("%1 not written, the rows cannot be read: %2")
                    .arg(where, fetched.detail));
    }
    return {};
}

} // namespace

HistoryStatus write_history_csv(const QString &path, HistoryModel &model, qint64 *rows_written,
                                const HistoryCsvProgress &progress, HistoryCsvHeader header)
{
    // Zeroed first and set again only after commit(), so a failed export to a file reports 0 rows
    // even when some had been written to the temporary one.
    if (rows_written != nullptr)
        *rows_written = 0;
    const HistoryStatus target = check_history_csv_target(path);
    if (!target.ok)
        return target;

    // QSaveFile writes to a temporary file and commit() puts it in the target's place, so the old
    // export survives a failure on the way.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return HistoryStatus::failure(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    qint64 written = 0;
    bool cancelled = false;
    const HistoryStatus status = write_rows(file, model, written, progress, header, path, &cancelled);
    if (!status.ok) {
        file.cancelWriting();
        return status;
    }
    // commit() also fails when an earlier write had an error, which catches those that
    // write_rows() did not report.
    if (!file.commit())
        return HistoryStatus::failure(QStringLiteral("cannot write %1 (%2 rows): %3")
                                          .arg(path, QString::number(written), file.errorString()));
    if (rows_written != nullptr)
        *rows_written = written;
    return {};
}

HistoryStatus write_history_csv(QIODevice &device, HistoryModel &model, qint64 *rows_written,
                                const HistoryCsvProgress &progress, HistoryCsvHeader header)
{
    qint64 written = 0;
    bool cancelled = false;
    const HistoryStatus status = write_rows(device, model, written, progress, header,
                                            QStringLiteral("standard output"), &cancelled);
    // Set on failure as well, unlike the file version, because rows already sent to the device
    // cannot be taken back. The device is neither opened nor closed here.
    if (rows_written != nullptr)
        *rows_written = written;
    return status;
}
