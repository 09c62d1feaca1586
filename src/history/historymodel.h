#ifndef HISTORYMODEL_H
#define HISTORYMODEL_H

#include "historyfilter.h"
#include "historysettings.h"
#include "historystatus.h"

#include <QSqlQueryModel>

// The history's rows for reading, newest first, as the user sees them: local
// times, result words. A prepared query with bound values; QSqlQueryModel
// fetches its rows as they are scrolled into view. Has its own connection,
// made in the thread that uses the model.
class HistoryModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    enum Column {
        started_at, station, port, model, serial, flash_version, mode, package, result,
        message, seconds, detail, package_size, package_sha256, unit_versions, finished_at, id,
        column_count
    };

    HistoryModel(const HistorySettings &settings, QObject *parent);
    ~HistoryModel() override;

    // Runs the filter. Connects on first use, and again after a failure.
    HistoryStatus select(const HistoryFilter &filter);
    // How many rows the last select() matched (the model fetches them lazily).
    int matching_rows() const { return matches; }

    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The word the window shows for a row's result.
    static QString result_text(const QVariant &result);

private:
    HistoryStatus connect_and_run(const HistoryFilter &filter);
    HistoryStatus run(const HistoryFilter &filter);

    const HistorySettings config;
    const QString connection_name;
    bool connected = false;
    int matches = 0;
};

#endif // HISTORYMODEL_H
