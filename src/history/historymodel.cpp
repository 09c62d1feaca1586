/*
 * Reads burn history from the database a page at a time and turns the stored values into cells for
 * a table view. select() empties the model, connects where needed, builds the filter's condition
 * with its values and fetches a page; later pages reuse both and continue from the last row held.
 * A model built without settings gets its pages through show_rows() and add_rows() instead, and
 * answers a scrolling view with a signal. Both ways share the rows, the at_end flag and the reset
 * and insert helpers. A failed read ends the paging until the next select().
 */
#include "historymodel.h"

#include "burnrecord.h"
#include "historydatabase.h"
#include "historysql.h"
#include "process/burnresult.h"
#include "device/devicerecords.h"
#include "text/phrase.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// A few screens of rows: the first page is all an opening window reads.
constexpr int page_rows = 500; // the LIMIT of rows_first_page and rows_next_page

// In the order of HistoryModel::Column.
const char *const column_names[] = {
    "started_at", "station", "port", "model", "serial", "flash_version", "mode", "package",
    "result", "message", "seconds", "detail", "package_size", "package_sha256",
    "unit_versions", "unit_versions_after", "finished_at", "id", "reason",
};
// Catches a column added to the enum without a name here, but not two names swapped: the order
// must be kept by hand, since column_name() looks names up by enum value.
static_assert(sizeof(column_names) / sizeof(column_names[0]) == HistoryModel::column_count,
              "one name per column");


QString local_time_text(const QVariant &stored)
{
    const QDateTime time = history_time_from_text(stored.toString());
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                          : QString();
}

// The word the window shows for a stored result (NULL: the burn has not
// ended, and is still running or never will).
QString result_text(const QVariant &result, const QVariant &verified_after, bool running)
{
    // Null has to be tested before toInt(), which turns a null into 0, the code for success.
    if (result.isNull())
        return running ? HistoryModel::tr("烧录中") : HistoryModel::tr("中断");
    const int code = result.toInt();
    if (code == 0)
        return HistoryModel::tr("成功");
    if (code == burn_cancelled)
        return HistoryModel::tr("取消");
    if (code == burn_current)
        return HistoryModel::tr("已是最新");
    if (code == 0 && !verified_after.toString().isEmpty())
        return HistoryModel::tr("成功，已验证");
    return HistoryModel::tr("失败 (%1)").arg(code);
}

} // namespace

// Two hex digits make one byte, so text with fewer than twice VerInfo::size digits cannot fill the
// block. It is then shown as stored behind a question mark, and empty text stays empty.
QString history_unit_versions_text(const QString &stored_hex)
{
    const QByteArray raw = QByteArray::fromHex(stored_hex.toLatin1());
    if (raw.size() < VerInfo::size)
        return stored_hex.isEmpty() ? QString() : QStringLiteral("?") + stored_hex;
    const VerInfo info = VerInfo::from_bytes(raw);
    const auto unit = [&info](const char *name, VerInfo::Offset offset) {
        return QLatin1String(name) + QLatin1Char(' ') + unit_version_text(info.field(offset));
    };
    QStringList parts{unit("TX1", VerInfo::tx1_ver), unit("TX2", VerInfo::tx2_ver),
                      unit("RX", VerInfo::rx_ver), unit("BOX", VerInfo::box_ver)};
    if (info.raw[VerInfo::rtx_flag] != 0)
        parts << unit("TX1-RTX", VerInfo::tx1_rtx) << unit("TX2-RTX", VerInfo::tx2_rtx)
              << unit("RX-RTX", VerInfo::rx_rtx);
    return parts.join(QLatin1Char(' '));
}

// Qt keeps connections by name for the whole process, so the object's address goes into the name:
// two models alive at once never share a connection.
HistoryModel::HistoryModel(const HistorySettings &settings, QObject *parent)
    : QAbstractTableModel(parent),
      config(settings),
      connection_name(QStringLiteral("burn_history_reader_%1").arg(quintptr(this), 0, 16))
{
}

// connected stays false here, so the destructor has nothing to close. at_end starts out true, so a
// view asks for nothing before show_rows() has said that more rows follow.
HistoryModel::HistoryModel(QObject *parent) : QAbstractTableModel(parent), fed(true) {}

// Rows given here need at least column_count values in Column order, because data() indexes them
// unchecked; the running flag after them may be missing. at_end is set before the reset, as a view
// may call canFetchMore() while it handles the reset signal.
void HistoryModel::show_rows(const HistoryRows &first_page, bool last)
{
    at_end = last;
    more_pending = false;
    replace_rows(first_page);
}

// Answers more_wanted(). An empty page counts as an answer too: it clears more_pending and can set
// at_end, though no row is inserted.
void HistoryModel::add_rows(const HistoryRows &page, bool last)
{
    more_pending = false;
    at_end = last;
    append_rows(page);
}

void HistoryModel::replace_rows(const HistoryRows &page)
{
    beginResetModel();
    rows = page;
    endResetModel();
}

void HistoryModel::append_rows(const HistoryRows &page)
{
    // With no rows the last index below would come out smaller than the first, a range
    // beginInsertRows() does not accept. With 500 rows held and 20 new ones the range is 500 to
    // 519.
    if (page.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rows.size(), rows.size() + page.size() - 1);
    rows += page;
    endInsertRows();
}

void HistoryModel::set_matching_rows(qint64 count)
{
    matches = count;
}

HistoryModel::~HistoryModel()
{
    disconnect_database();
}

// A read failed: no more pages, and the next select() connects afresh (the
// server may have restarted).
void HistoryModel::stop_after_failure()
{
    // Makes canFetchMore() false, so that scrolling does not repeat the failing query.
    at_end = true;
    disconnect_database();
}

void HistoryModel::disconnect_database()
{
    if (connected)
        close_history_database(connection_name);
    connected = false;
}

HistoryStatus HistoryModel::select(const HistoryFilter &filter)
{
    // at_end is true during the reset, so a view reacting to it cannot fetch a page with the
    // previous filter's condition.
    beginResetModel();
    rows.clear();
    matches = 0;
    at_end = true;
    endResetModel();
    current_filter = filter;
    current_filter.running_msec = config.running_msec; // one bound for the list and its filter

    // Noted beforehand, because a failure clears connected. A kept connection may have gone stale
    // and earns a second try on a new one; a connection that failed when fresh is not tried again.
    const bool reused = connected;
    HistoryStatus status = connect_and_fetch();
    if (!status.ok && reused)
        status = connect_and_fetch();
    return status;
}

HistoryStatus HistoryModel::connect_and_fetch()
{
    HistoryStatus status;
    if (!connected) {
        status = open_history_reader(config, connection_name);
        connected = status.ok;
        if (connected) {
            QSqlDatabase db = QSqlDatabase::database(connection_name, false);
            // Found out once per connection and kept with it, since conditions() needs it for each
            // select(). The db handle ends with this block, so it is gone before a failure closes
            // the connection.
            search = history_search(db);
        }
    }
    if (status.ok) {
        where_values.clear();
        where = current_filter.conditions(where_values, search);
        // The statements have a fixed place for a condition, and an empty one would leave them
        // malformed.
        if (where.isEmpty())
            where = QStringLiteral("1 = 1");
        at_end = false;
        status = fetch_page();
    }
    if (status.ok && count_wanted)
        status = count_matches();
    if (!status.ok)
        stop_after_failure();
    return status;
}

// Uses the condition and values left by the last select(), so count() makes sense only after one
// that succeeded.
HistoryStatus HistoryModel::count_matches()
{
    QSqlQuery query(QSqlDatabase::database(connection_name, false));
    query.prepare(history_sql(QStringLiteral("rows_count")).replace(QLatin1String("{filter}"), where));
    bind_history_values(query, where_values);
    if (!query.exec() || !query.next())
        return history_query_failure(query, config.describe());
    matches = query.value(0).toLongLong();
    return {};
}

HistoryStatus HistoryModel::fetch_page(bool replace)
{
    // Below the last row held, in the same order: an index range, whatever the offset.
    const QString name = rows.isEmpty() ? QStringLiteral("rows_first_page")
                                        : QStringLiteral("rows_next_page");
    const QString statement =
        history_sql_at_now(name, config.is_postgres()).replace(QLatin1String("{filter}"), where);
    // The key of the last row held follows the filter's values, in the form it was stored and not
    // as the local time shown. Replaced rows serve as well as appended ones, as only the last one
    // matters.
    QVariantList values = where_values;
    if (!rows.isEmpty())
        values << rows.last().at(started_at) << rows.last().at(id);

    QSqlQuery query(QSqlDatabase::database(connection_name, false));
    query.setForwardOnly(true);
    query.prepare(statement);
    bind_history_values(query, values);
    if (!query.exec())
        return history_query_failure(query, config.describe());
    HistoryRows page;
    while (query.next()) {
        // The columns, then whether the row is running: its liveness's age
        // by the database's clock, within the bound.
        QVector<QVariant> row(column_count + 1);
        for (int column = 0; column < column_count; ++column)
            row[column] = query.value(column);
        const QVariant age = query.value(column_count);
        // The flag is fixed when the page is read and does not age with the row on screen. With a
        // bound of 60000, an age of 59999 is running and 60000 is not; a row with a result, or
        // without an age, never is.
        row[column_count] = row.at(result).isNull() && !age.isNull()
                            && age.toLongLong() < config.running_msec;
        page << row;
    }
    // A full page cannot tell whether more follows. With 1000 matches the pages hold 500, 500 and
    // 0 rows, and the empty third one ends the reading; with 999 the second page, of 499, does.
    at_end = page.size() < page_rows;
    if (replace)
        replace_rows(page);
    else
        append_rows(page);
    return {};
}

// After a failure at_end is true as well, so a loop over pages must check the status and not just
// at_last_page(). The rows of the page before are then still held.
HistoryStatus HistoryModel::fetch_next_page()
{
    if (at_end)
        return {};
    const HistoryStatus status = fetch_page(true);
    if (!status.ok)
        stop_after_failure();
    return status;
}

// On failure the pages fetched so far stay in the model, so the rows may be an incomplete list.
HistoryStatus HistoryModel::fetch_all()
{
    while (!at_end) {
        const HistoryStatus status = fetch_page();
        if (!status.ok) {
            stop_after_failure();
            return status;
        }
    }
    return {};
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !at_end && !more_pending;
}

void HistoryModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || at_end || more_pending)
        return;
    if (fed) {
        // Set before the signal: a directly connected slot may call add_rows() at once, which
        // clears the flag, and setting it afterwards would block further requests.
        more_pending = true;
        emit more_wanted();
        return;
    }
    const HistoryStatus status = fetch_page();
    if (!status.ok) {
        stop_after_failure();
        emit fetch_failed(status.detail);
    }
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : rows.size();
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : column_count;
}

QString HistoryModel::column_name(int column)
{
    return column >= 0 && column < column_count ? QLatin1String(column_names[column]) : QString();
}

QVariant HistoryModel::data(const QModelIndex &item, int role) const
{
    // The column check also keeps the running flag, stored at index column_count, out of reach of
    // views.
    if (!item.isValid() || item.row() >= rows.size() || item.column() >= column_count)
        return QVariant();
    const QVariant &stored = rows.at(item.row()).at(item.column());
    // Comes before the display cases, so that machine output gets the value without local time,
    // translation or rounding.
    if (role == stored_role)
        return stored;
    if (role == Qt::TextAlignmentRole) {
        switch (item.column()) {
        case seconds:
        case package_size:
        case id:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return QVariant();
        }
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (item.column()) {
    case started_at:
    case finished_at:
        return local_time_text(stored);
    case result:
        return result_text(stored, rows.at(item.row()).at(unit_versions_after),
                           running(item.row()));
    case seconds:
        // Two decimals at all times: 12.5 reads 12.50, and a null, converted to 0, reads 0.00.
        return QString::number(stored.toDouble(), 'f', 2);
    case message:
        // Kept as the tool's own text; shown in the interface's language.
        return burn_result_translated(stored.toString());
    case unit_versions:
    case unit_versions_after:
        return history_unit_versions_text(stored.toString());
    case detail:
        // Kept as a phrase with its values (or, before those, as text).
        return Phrase::stored_text(stored.toString());
    case reason:
        // A key; not known for a burn not ended, nor for some written before keys were kept.
        return stored.isNull() || stored.toString().isEmpty() ? QString()
                                                                : burn_reason_text(stored.toString());
    default:
        return stored.toString();
    }
}

bool HistoryModel::running(int row) const
{
    if (row < 0 || row >= rows.size())
        return false;
    const QVector<QVariant> &stored = rows.at(row);
    // The size check lets rows without the flag, as show_rows() may receive them, count as not
    // running.
    return stored.size() > column_count && stored.at(column_count).toBool();
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles go to the base class, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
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
    case unit_versions_after:
        return tr("烧录后单元版本");
    case finished_at:
        return tr("结束时间");
    case id:
        return tr("编号");
    case reason:
        return tr("原因");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}
