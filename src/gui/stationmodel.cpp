#include "stationmodel.h"

#include <QBrush>
#include <QColor>

StationModel::StationModel(QObject *parent) : QAbstractTableModel(parent) {}

int StationModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int StationModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : column_count;
}

QString StationModel::state_text(State state)
{
    switch (state) {
    case State::waiting:
        return tr("等待");
    case State::burning:
        return tr("烧录中");
    case State::succeeded:
        return tr("成功");
    case State::failed:
        return tr("失败");
    case State::cancelled:
        return tr("已取消");
    case State::current:
        return tr("已是最新");
    }
    return QString();
}

QVariant StationModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const Row &row = rows.at(index.row());
    if (role == state_role)
        return int(row.state);

    const int column = index.column();
    // The message and the verification may be cut short in their columns;
    // the detail says where it failed.
    if (role == Qt::ToolTipRole && (column == message_column || column == verified_column)) {
        const QString &text = column == message_column ? row.message : row.verified;
        if (!text.isEmpty())
            return row.detail.isEmpty() ? text : text + QLatin1Char('\n') + row.detail;
    }
    if (role == Qt::ForegroundRole && column == state_column) {
        switch (row.state) {
        case State::succeeded:
            return QBrush(QColor(20, 130, 60));
        case State::failed:
            return QBrush(QColor(200, 40, 40));
        case State::burning:
            return QBrush(QColor(5, 120, 150));
        case State::current:
            return QBrush(QColor(70, 90, 160));
        default:
            return QVariant();
        }
    }
    if (role == Qt::TextAlignmentRole && column != message_column)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return QVariant();

    const FoundDevice &device = row.device;
    switch (column) {
    case port_column:
        return device.port;
    case model_column:
        return device.dev_info.model_text();
    case serial_column:
        return device.dev_info.serial_number_text();
    case flash_column:
        return device.dev_info.flash_version_text();
    case tx1_column:
        return device.unit_version(VerInfo::tx1_ver);
    case tx2_column:
        return device.unit_version(VerInfo::tx2_ver);
    case rx_column:
        return device.unit_version(VerInfo::rx_ver);
    case box_column:
        return device.unit_version(VerInfo::box_ver);
    case state_column:
        return state_text(row.state);
    case progress_column:
        return row.per_mille;
    case message_column:
        return row.message;
    case verified_column:
        return row.verified;
    case seconds_column: {
        const qint64 msec = row.state == State::burning ? row.clock.elapsed() : row.msec;
        return msec < 0 ? QString() : QString::number(double(msec) / 1000.0, 'f', 1);
    }
    default:
        return QVariant();
    }
}

QVariant StationModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case port_column:
        return tr("端口");
    case model_column:
        return tr("型号");
    case serial_column:
        return tr("序列号");
    case flash_column:
        return tr("flash版本");
    case tx1_column:
        return QStringLiteral("TX1");
    case tx2_column:
        return QStringLiteral("TX2");
    case rx_column:
        return QStringLiteral("RX");
    case box_column:
        return QStringLiteral("BOX");
    case state_column:
        return tr("状态");
    case progress_column:
        return tr("进度");
    case message_column:
        return tr("结果");
    case seconds_column:
        return tr("耗时(秒)");
    case verified_column:
        return tr("验证");
    default:
        return QVariant();
    }
}

void StationModel::set_cases(const QList<FoundDevice> &cases)
{
    beginResetModel();
    rows.clear();
    for (const FoundDevice &device : cases)
        rows << Row{device};
    endResetModel();
    emit counts_changed();
}

int StationModel::row_of(const FoundDevice &device) const
{
    const QString wanted = device.case_key();
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).device.case_key() == wanted)
            return i;
    return -1;
}

int StationModel::put_case(const FoundDevice &device)
{
    const int i = row_of(device);
    if (i >= 0) {
        rows[i] = Row{device};
        row_changed(i, port_column, seconds_column);
        emit counts_changed();
        return i;
    }
    const int index = rows.size();
    beginInsertRows(QModelIndex(), index, index);
    rows << Row{device};
    endInsertRows();
    emit counts_changed();
    return index;
}

int StationModel::count(State state) const
{
    int n = 0;
    for (const Row &row : rows)
        if (row.state == state)
            ++n;
    return n;
}

void StationModel::burn_started(int row)
{
    Row &r = rows[row];
    r = Row{r.device};
    r.state = State::burning;
    r.clock.start();
    row_changed(row, state_column, verified_column);
    emit counts_changed();
}

void StationModel::burn_progress(int row, int per_mille)
{
    Row &r = rows[row];
    if (r.state != State::burning || r.per_mille == per_mille)
        return;
    r.per_mille = per_mille;
    row_changed(row, progress_column, progress_column);
}

void StationModel::burn_finished(int row, const JobResult &result)
{
    Row &r = rows[row];
    if (result.ok())
        r.state = State::succeeded;
    else if (result.code == burn_cancelled)
        r.state = State::cancelled;
    else if (result.code == burn_current)
        r.state = State::current;
    else
        r.state = State::failed;
    if (result.ok())
        r.per_mille = 1000;
    r.message = result.message();
    r.detail = result.detail;
    r.msec = result.msec;
    if (result.verified)
        r.verified = tr("已验证");
    else if (result.code == burn_versions_unchanged)
        r.verified = tr("版本未更新");
    else if (result.code == burn_case_not_back)
        r.verified = tr("未找到");
    row_changed(row, state_column, verified_column);
    emit counts_changed();
}

void StationModel::tick()
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).state == State::burning)
            row_changed(i, seconds_column, seconds_column);
}

void StationModel::row_changed(int row, Column first, Column last)
{
    emit dataChanged(index(row, first), index(row, last));
}
