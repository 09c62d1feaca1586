/*
 * Presents the station's cases as a Qt table with one row per case and keeps no copy of them: cell
 * contents are worked out from the StationCases object whenever a view asks. That object's signals
 * drive the model, which passes them on as row insertions, removals and changes so that views ask
 * again. data() is the hub: it sends silent rows off early, lets the version helpers answer next,
 * and then falls through tooltip, colour and alignment down to the display text. The order of
 * those checks decides which answer a cell gives.
 */
#include "stationmodel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>

namespace {
// The unit a version column shows.
QString column_unit(int column)
{
    switch (column) {
    case StationModel::tx1_column:
        return QStringLiteral("TX1");
    case StationModel::tx2_column:
        return QStringLiteral("TX2");
    case StationModel::rx_column:
        return QStringLiteral("RX");
    case StationModel::box_column:
        return QStringLiteral("BOX");
    default:
        return QString();
    }
}

// Only the four version columns have an offset of their own; anything else comes out as box_ver,
// so callers must pass a version column.
VerInfo::Offset column_offset(int column)
{
    switch (column) {
    case StationModel::tx1_column:
        return VerInfo::tx1_ver;
    case StationModel::tx2_column:
        return VerInfo::tx2_ver;
    case StationModel::rx_column:
        return VerInfo::rx_ver;
    default:
        return VerInfo::box_ver;
    }
}
} // namespace

// The pointer is kept and read on every call, so cases must stay alive for as long as a view uses
// the model.
StationModel::StationModel(const StationCases *cases, QObject *parent)
    : QAbstractTableModel(parent), cases(cases)
{
    // Qt wants the begin call before the data changes and the matching end call after it. The
    // signals of StationCases therefore have to come in pairs around each change, on the same
    // thread; a missing or late one leaves views with wrong row numbers.
    connect(cases, &StationCases::about_to_reset, this, &StationModel::beginResetModel);
    connect(cases, &StationCases::reset_done, this, &StationModel::endResetModel);
    connect(cases, &StationCases::about_to_add, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(cases, &StationCases::added, this, &StationModel::endInsertRows);
    connect(cases, &StationCases::about_to_remove, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(cases, &StationCases::removed, this, &StationModel::endRemoveRows);
    // The ranges here and below are spans of the Column enumeration, so reordering it changes
    // which cells are redrawn. The combined versions cell is announced as well, because it is
    // built from the same data as the single version columns.
    connect(cases, &StationCases::case_updated, this, [this](int row) {
        row_changed(row, port_column, seconds_column);
        row_changed(row, versions_column, versions_column);
    });
    connect(cases, &StationCases::burn_changed, this, [this](int row) {
        row_changed(row, tx1_column, box_column);
        row_changed(row, state_column, versions_column);
    });
    connect(cases, &StationCases::progress_changed, this,
            [this](int row) { row_changed(row, progress_column, progress_column); });
    connect(cases, &StationCases::seconds_changed, this,
            [this](int row) { row_changed(row, seconds_column, seconds_column); });
    connect(cases, &StationCases::counts_changed, this, &StationModel::counts_changed);
}

int StationModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent, which is a cell, gets 0.
    return parent.isValid() ? 0 : cases->size();
}

int StationModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : column_count;
}

QString StationModel::state_text(State state)
{
    // Without a default label the compiler can warn when a new State has no text; the empty string
    // after the switch covers values outside the enumeration.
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
    // A view may still hold an index to a row that has gone; it gets an empty answer instead of a
    // read past the end.
    if (!index.isValid() || index.row() >= cases->size())
        return QVariant();
    const StationCases::Case &row = cases->at(index.row());
    // Both custom roles are answered for the whole row, whatever the column, and before the silent
    // branch, so they work for silent rows too.
    if (role == state_role)
        return int(row.state);
    if (role == silent_role)
        return row.silent;

    const int column = index.column();
    // Nothing below is reached for a silent row, so leftover versions, results or duplicate marks
    // do not show on it.
    if (row.silent)
        return silent_data(row, column, role);
    if (column == versions_column)
        return versions_data(index.row(), role);
    if (is_version_column(column) || column == flash_column) {
        // An invalid answer means that the helper has no say for this role, and the general rules
        // below apply. Display text always takes that path; for the flash column the helper
        // supplies only the font.
        const QVariant version = version_data(index.row(), column, role);
        if (version.isValid())
            return version;
    }
    // The result and the verification may be cut short in their columns;
    // the code's message and the detail say the rest.
    if (role == Qt::ToolTipRole && (column == message_column || column == verified_column)) {
        QStringList lines;
        if (column == message_column) {
            lines << result_text(row);
            if (row.message != lines.first())
                lines << row.message;
        } else {
            lines << verification_text(row.verification);
        }
        // With no detail the join ends in a bare line break, which trimmed() removes. When the
        // first line is empty there is no tooltip, even if a detail exists.
        if (!lines.first().isEmpty())
            return (lines << row.detail).join(QLatin1Char('\n')).trimmed();
    }
    // Another case reports the same serial number: marked, and burned all the same.
    if (row.duplicate_serial && column == serial_column) {
        if (role == Qt::ToolTipRole)
            return tr("另一个收纳盒也报告此序列号");
        if (role == Qt::ForegroundRole)
            return QBrush(QColor(200, 40, 40));
    }
    if (role == Qt::ToolTipRole && column == port_column)
        return row.device.port;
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
    // The result text is left out, so it falls to the next check and keeps the view's default
    // alignment.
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
        return row.duplicate_serial ? duplicate_serial_text(device.dev_info.serial_number_text())
                                    : device.dev_info.serial_number_text();
    case flash_column:
        return device.dev_info.flash_version_text();
    case tx1_column:
    case tx2_column:
    case rx_column:
    case box_column:
        return cases->shown_version(index.row(), column_offset(column));
    case state_column:
        // Left to the technician: whether it is the burned case cannot be told.
        return row.held && row.state == State::waiting ? StationCases::held_text()
                                                       : state_text(row.state);
    case progress_column:
        return row.per_mille;
    case message_column:
        return result_text(row);
    case verified_column:
        return verification_text(row.verification);
    case seconds_column: {
        const qint64 msec = row.elapsed_msec();
        // A negative time shows as an empty cell; otherwise 12340 ms becomes "12.3".
        return msec < 0 ? QString() : QString::number(double(msec) / 1000.0, 'f', 1);
    }
    default:
        return QVariant();
    }
}

QString StationModel::result_text(const StationCases::Case &row)
{
    // A failure's row says why: the state column already says that it failed.
    if (row.state == State::failed && !row.reason.isEmpty()) {
        // The units that came back without the bundle's versions are named here,
        // not only in the tooltip.
        if (!row.differing_units.isEmpty())
            return tr("%1：%2").arg(burn_reason_text(row.reason),
                                   row.differing_units.join(tr("、")));
        return burn_reason_text(row.reason);
    }
    return row.message;
}

QString StationModel::silent_text()
{
    return tr("无应答");
}

bool StationModel::is_version_column(int column)
{
    return column == tx1_column || column == tx2_column || column == rx_column
        || column == box_column;
}

// Answers for a row whose port gave no reply: only the port and state columns have text, and every
// column is grey.
QVariant StationModel::silent_data(const StationCases::Case &row, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        if (column == port_column)
            return row.device.port;
        if (column == state_column)
            return silent_text();
        return QVariant();
    case Qt::ForegroundRole:
        return QBrush(QColor(150, 150, 150));
    case Qt::ToolTipRole:
        if (column == port_column)
            return row.device.port;
        return tr("此端口上没有收纳盒应答；不会烧录");
    case Qt::TextAlignmentRole:
        return column == message_column ? QVariant() : QVariant(int(Qt::AlignCenter));
    default:
        return QVariant();
    }
}

// Packs the four unit versions into one cell. Text comes straight from the case, while colour and
// tooltip are put together from what version_data() says of each unit.
QVariant StationModel::versions_data(int row, int role) const
{
    const StationCases::Case &c = cases->at(row);
    const int columns[] = {tx1_column, tx2_column, rx_column, box_column};
    switch (role) {
    case Qt::DisplayRole: {
        // Nothing was read before or after a burn, so the cell stays blank instead of listing unit
        // names without versions.
        if (c.device.ver_reply.isEmpty() && c.versions_after.isEmpty())
            return QString();
        QStringList units;
        for (const int column : columns)
            units << column_unit(column) + QLatin1Char(' ')
                    + cases->shown_version(row, column_offset(column));
        // Two units to a line: "TX1 a  TX2 b" above "RX c  BOX d".
        return units.mid(0, 2).join(QStringLiteral("  ")) + QLatin1Char('\n')
            + units.mid(2).join(QStringLiteral("  "));
    }
    case Qt::FontRole: {
        QFont font;
        font.setPointSizeF(font.pointSizeF() * 0.8);
        return font;
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
    case Qt::ToolTipRole: {
        // The units that differ are named in the result; the cell says which in its colour and tip.
        QStringList differing;
        for (const int column : columns) {
            // The colour doubles as the sign that a unit differs, so this value must equal the red
            // that version_data() returns. A unit without a colour yields a default brush, which
            // is black and does not match.
            if (version_data(row, column, Qt::ForegroundRole).value<QBrush>().color()
                == QColor(200, 40, 40))
                differing << column_unit(column);
        }
        if (role == Qt::ToolTipRole) {
            QStringList lines;
            for (const QString &unit : qAsConst(differing))
                lines << tr("%1 升级后版本与升级包不一致").arg(unit);
            if (lines.isEmpty() && !c.versions_after.isEmpty())
                lines << tr("升级后读回的版本");
            return lines.isEmpty() ? QVariant() : QVariant(lines.join(QLatin1Char('\n')));
        }
        if (!differing.isEmpty())
            return QBrush(QColor(200, 40, 40));
        // No unit differs here, so all four would get the same answer and TX1 stands for them:
        // green once versions were read back, otherwise no colour.
        return version_data(row, tx1_column, Qt::ForegroundRole);
    }
    default:
        return QVariant();
    }
}

// Gives the font, colour and tooltip of a single version cell; an invalid result leaves the role
// to the caller.
QVariant StationModel::version_data(int row, int column, int role) const
{
    // Versions take less room than the rest: the four units and the flash fit beside the result.
    if (role == Qt::FontRole) {
        QFont font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        return font;
    }
    const StationCases::Case &c = cases->at(row);
    const QString unit = column_unit(column);
    // The flash column has no unit, so it leaves here with nothing but the smaller font above.
    if (unit.isEmpty())
        return QVariant();
    // An entry may be the bare unit or the unit followed by more words. The space in the prefix
    // keeps a longer name such as "TX10" from counting as TX1.
    const bool differs = std::any_of(c.differing_units.cbegin(), c.differing_units.cend(),
                                     [&unit](const QString &name) {
                                         return name == unit || name.startsWith(unit + QLatin1Char(' '));
                                     });
    // Difference is tested before the read-back versions, since a unit that differs normally has
    // those too and must show red, not green.
    if (role == Qt::ForegroundRole) {
        if (differs)
            return QBrush(QColor(200, 40, 40));
        // Read back after the burn: the case's versions now.
        if (!c.versions_after.isEmpty())
            return QBrush(QColor(20, 130, 60));
        return QVariant();
    }
    if (role == Qt::ToolTipRole) {
        if (differs)
            return tr("%1 升级后版本与升级包不一致").arg(unit);
        if (!c.versions_after.isEmpty())
            return tr("升级后读回的版本");
    }
    return QVariant();
}

QVariant StationModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers fall to the base class, which numbers the rows from 1.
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
    case versions_column:
        return tr("版本");
    default:
        return QVariant();
    }
}

// The empty text for none matters: data() takes it as the sign to show no tooltip in the
// verification column.
QString StationModel::verification_text(StationCases::Verification verification)
{
    switch (verification) {
    case StationCases::Verification::verified:
        return tr("已验证");
    case StationCases::Verification::versions_unchanged:
        return tr("版本未更新");
    case StationCases::Verification::not_back:
        return tr("未找到");
    case StationCases::Verification::none:
        break;
    }
    return QString();
}

// Both ends are included, and no roles are named, so views treat text, colour, font and tooltip
// alike as changed.
void StationModel::row_changed(int row, Column first, Column last)
{
    emit dataChanged(index(row, first), index(row, last));
}
