#ifndef HISTORYMODEL_H
#define HISTORYMODEL_H

#include "historyfilter.h"
#include "historysettings.h"
#include "historystatus.h"

#include <QAbstractTableModel>
#include <QVector>

// Rows as stored, in HistoryModel::Column order, then whether a row
// without a result is still running (see HistoryModel::running()).
using HistoryRows = QVector<QVector<QVariant>>;

// Stored unit versions (hex of the 0xA5 block) as people read them:
// "TX1 v1.0.0.2 TX2 v1.0.0.2 RX v1.0.1.0 BOX v2.0.0.1", then the RTX units'
// versions when the block says they have them.
QString history_unit_versions_text(const QString &stored_hex);

// The history's rows for reading, newest first, as the user sees them (local
// times, result words). Rows come a page at a time as the view scrolls, each
// page a prepared query with bound values that starts below the last row
// shown. Not QSqlQueryModel: that one is lazy on SQLite only, QPSQL receives
// the whole result at exec(), which on 100,000 rows over a network takes
// seconds. Has its own connection, made in the thread that uses the model.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        started_at, station, port, model, serial, flash_version, mode, package, result,
        message, seconds, detail, package_size, package_sha256, unit_versions, unit_versions_after,
        finished_at, id, reason,
        column_count
    };

    // data() with this role: the value as stored (UTC ISO times, a null
    // result for a burn that never ended, bytes as hex), for machine output.
    static constexpr int stored_role = Qt::UserRole;

    HistoryModel(const HistorySettings &settings, QObject *parent);
    // A model that reads nothing itself: rows come through show_rows() and
    // add_rows(), and a view's fetchMore() asks for them by more_wanted().
    explicit HistoryModel(QObject *parent);
    ~HistoryModel() override;

    void show_rows(const HistoryRows &first_page, bool last);
    void add_rows(const HistoryRows &page, bool last);
    void set_matching_rows(qint64 count);
    // The rows held, as stored.
    const HistoryRows &stored_rows() const { return rows; }
    bool at_last_page() const { return at_end; }
    // select() counts the matches as well (off: the first page comes sooner).
    void set_counting(bool on) { count_wanted = on; }
    // Counts what the last select() matched, when it did not.
    HistoryStatus count() { return count_matches(); }

    // Runs the filter and fetches the first page. Connects on first use, and
    // again when a kept connection fails (a server restart).
    HistoryStatus select(const HistoryFilter &filter);
    // How many rows the last select() matched; they are fetched as needed.
    qint64 matching_rows() const { return matches; }
    // Fetches the rest of the rows that select() matched.
    HistoryStatus fetch_all();
    // Replaces the rows held by the next page: a reader that streams keeps
    // one page in memory. False at_last_page() means more may follow.
    HistoryStatus fetch_next_page();

    // The row has no result yet and its writer said it is there within
    // HistorySettings::running_msec, by the database's clock: 烧录中, not 中断.
    bool running(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The column's name in the table `burns`.
    static QString column_name(int column);

signals:
    // A page the view asked for could not be read; the rows shown stay.
    void fetch_failed(const QString &detail);
    // Fed model: the view wants the page after the last row held.
    void more_wanted();

private:
    HistoryStatus connect_and_fetch();
    HistoryStatus count_matches();
    HistoryStatus fetch_page(bool replace = false);
    void replace_rows(const HistoryRows &page);
    void append_rows(const HistoryRows &page);
    void stop_after_failure();
    void disconnect_database();

    const HistorySettings config;
    const QString connection_name;
    const bool fed = false;
    bool connected = false;
    HistoryFilter::Search search = HistoryFilter::Lower;
    bool count_wanted = true;
    bool more_pending = false;
    HistoryFilter current_filter;

    QString where;              // the filter's conditions joined with AND ("1 = 1": none)
    QVariantList where_values;  // its bound values
    qint64 matches = 0;
    bool at_end = true;
    HistoryRows rows;
};

#endif // HISTORYMODEL_H
