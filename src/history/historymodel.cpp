#include "historymodel.h"

#include "burnrecord.h"
#include "historydatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// In the order of HistoryModel::Column.
const char *const column_names[] = {
    "started_at", "station", "port", "model", "serial", "flash_version", "mode", "package",
    "result", "message", "seconds", "detail", "package_size", "package_sha256",
    "unit_versions", "finished_at", "id",
};
static_assert(sizeof(column_names) / sizeof(column_names[0]) == HistoryModel::column_count,
              "one name per column");

QString select_list()
{
    QStringList names;
    for (const char *name : column_names)
        names << QLatin1String(name);
    return names.join(QStringLiteral(", "));
}

QString local_time_text(const QVariant &stored)
{
    const QDateTime time = history_time_from_text(stored.toString());
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                          : QString();
}

} // namespace

HistoryModel::HistoryModel(const HistorySettings &settings, QObject *parent)
    : QSqlQueryModel(parent),
      config(settings),
      connection_name(QStringLiteral("burn_history_reader_%1").arg(quintptr(this), 0, 16))
{
}

HistoryModel::~HistoryModel()
{
    clear(); // the query goes before its connection
    if (connected)
        close_history_database(connection_name);
}

HistoryStatus HistoryModel::select(const HistoryFilter &filter)
{
    // A connection kept from before may have gone stale (a server restart): one fresh try.
    const bool reused = connected;
    HistoryStatus status = connect_and_run(filter);
    if (!status.ok && reused)
        status = connect_and_run(filter);
    return status;
}

HistoryStatus HistoryModel::connect_and_run(const HistoryFilter &filter)
{
    if (!connected) {
        const HistoryStatus status = open_history_database(config, connection_name);
        if (!status.ok)
            return status;
        connected = true;
    }
    const HistoryStatus status = run(filter);
    if (!status.ok) {
        clear();
        close_history_database(connection_name);
        connected = false;
    }
    return status;
}

HistoryStatus HistoryModel::run(const HistoryFilter &filter)
{
    QSqlDatabase db = QSqlDatabase::database(connection_name, false);
    QVariantList values;
    const QString where = filter.where_clause(values);
    const QString where_from = config.describe();

    QSqlQuery count(db);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM burns") + where);
    for (const QVariant &value : values)
        count.addBindValue(value);
    if (!count.exec() || !count.next())
        return HistoryStatus::failure(
            QStringLiteral("%1: %2").arg(where_from, history_query_error(count)));
    matches = count.value(0).toInt();

    QSqlQuery rows(db);
    rows.prepare(QStringLiteral("SELECT %1 FROM burns%2 ORDER BY started_at DESC, id DESC")
                     .arg(select_list(), where));
    for (const QVariant &value : values)
        rows.addBindValue(value);
    if (!rows.exec())
        return HistoryStatus::failure(
            QStringLiteral("%1: %2").arg(where_from, history_query_error(rows)));
    setQuery(rows);
    if (lastError().isValid())
        return HistoryStatus::failure(
            QStringLiteral("%1: %2").arg(where_from, lastError().text()));
    return {};
}

QString HistoryModel::result_text(const QVariant &result)
{
    if (result.isNull())
        return tr("中断");
    const int code = result.toInt();
    if (code == 0)
        return tr("成功");
    if (code == burn_cancelled)
        return tr("已取消");
    return tr("失败 (%1)").arg(code);
}

QVariant HistoryModel::data(const QModelIndex &item, int role) const
{
    const QVariant stored = QSqlQueryModel::data(item, role);
    if (role != Qt::DisplayRole)
        return stored;
    switch (item.column()) {
    case started_at:
    case finished_at:
        return local_time_text(stored);
    case result:
        return result_text(stored);
    case seconds:
        return QString::number(stored.toDouble(), 'f', 2);
    default:
        return stored;
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QSqlQueryModel::headerData(section, orientation, role);
    switch (section) {
    case started_at:
        return tr("时间");
    case station:
        return tr("工位");
    case port:
        return tr("端口");
    case model:
        return tr("型号");
    case serial:
        return tr("序列号");
    case flash_version:
        return tr("固件版本");
    case mode:
        return tr("模式");
    case package:
        return tr("升级包");
    case result:
        return tr("结果");
    case message:
        return tr("信息");
    case seconds:
        return tr("用时(秒)");
    case detail:
        return tr("详情");
    case package_size:
        return tr("包大小(字节)");
    case package_sha256:
        return tr("SHA-256");
    case unit_versions:
        return tr("单元版本");
    case finished_at:
        return tr("结束时间");
    case id:
        return tr("编号");
    }
    return QSqlQueryModel::headerData(section, orientation, role);
}
