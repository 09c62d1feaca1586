#ifndef HISTORYMODEL_H
#define HISTORYMODEL_H

#include "historyfilter.h"
#include "historysettings.h"
#include "historystatus.h"

#include <QAbstractTableModel>
#include <QVector>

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
        message, seconds, detail, package_size, package_sha256, unit_versions, finished_at, id,
        column_count
    };

    // data() with this role: the value as stored (UTC ISO times, a null
    // result for a burn that never ended, bytes as hex), for machine output.
    static constexpr int stored_role = Qt::UserRole;

    HistoryModel(const HistorySettings &settings, QObject *parent);
    ~HistoryModel() override;

    // Runs the filter and fetches the first page. Connects on first use, and
    // again when a kept connection fails (a server restart).
    HistoryStatus select(const HistoryFilter &filter);
    // How many rows the last select() matched; they are fetched as needed.
    int matching_rows() const { return matches; }
    // Fetches the rest of the rows that select() matched.
    HistoryStatus fetch_all();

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

private:
    HistoryStatus connect_and_fetch();
    HistoryStatus count_matches();
    HistoryStatus fetch_page();
    void stop_after_failure();
    void disconnect_database();

    const HistorySettings config;
    const QString connection_name;
    bool connected = false;

    QString where;              // the filter's condition, " WHERE ..." or empty
    QVariantList where_values;  // its bound values
    int matches = 0;
    bool at_end = true;
    QVector<QVector<QVariant>> rows; // stored values, in Column order
};

#endif // HISTORYMODEL_H
