#include "historycsv.h"

#include "historymodel.h"

#include <QSaveFile>
#include <QStringList>

namespace {

QByteArray csv_field(const QString &text)
{
    QString field = text;
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
        field.replace(QLatin1String("\""), QLatin1String("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field.toUtf8();
}

QByteArray csv_line(const QStringList &fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += csv_field(fields.at(i));
    }
    return line + "\r\n";
}

} // namespace

HistoryStatus write_history_csv(const QString &path, HistoryModel &model)
{
    const HistoryStatus fetched = model.fetch_all();
    if (!fetched.ok)
        return HistoryStatus::failure(
            QStringLiteral("%1 not written, the rows cannot be read: %2")
                .arg(path, fetched.detail));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return HistoryStatus::failure(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    const int columns = model.columnCount();
    QStringList fields;
    for (int column = 0; column < columns; ++column)
        fields << model.headerData(column, Qt::Horizontal).toString();
    file.write("\xEF\xBB\xBF");
    file.write(csv_line(fields));
    for (int row = 0; row < model.rowCount(); ++row) {
        fields.clear();
        for (int column = 0; column < columns; ++column)
            fields << model.data(model.index(row, column)).toString();
        file.write(csv_line(fields));
    }
    if (!file.commit())
        return HistoryStatus::failure(QStringLiteral("cannot write %1 (%2 rows): %3")
                                          .arg(path)
                                          .arg(model.rowCount())
                                          .arg(file.errorString()));
    return {};
}
