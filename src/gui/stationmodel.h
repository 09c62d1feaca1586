#ifndef STATIONMODEL_H
#define STATIONMODEL_H

#include "station/stationcases.h"

#include <QAbstractTableModel>

// The station's cases as a table, one row each, in the order of the
// station's list, which it follows as that changes.
class StationModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        port_column,
        model_column,
        serial_column,
        flash_column,
        tx1_column,
        tx2_column,
        rx_column,
        box_column,
        state_column,
        progress_column,
        message_column,
        seconds_column,
        // Whether the case came back carrying the bundle's versions; empty
        // when the burn was not verified.
        verified_column,
        // The four unit versions in one cell, two lines in a small font:
        // the view shows it instead of their four columns, so that it fits.
        versions_column,
        column_count
    };
    // current: left alone, it carries the bundle's versions already.
    using State = StationCases::State;
    // The row's State as an int, for the progress delegate's colours.
    static constexpr int state_role = Qt::UserRole + 1;
    // True on the row of a probed port where no case answered.
    static constexpr int silent_role = Qt::UserRole + 2;

    // cases: not owned; it outlives the model.
    explicit StationModel(const StationCases *cases, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    FoundDevice device(int row) const { return cases->device(row); }
    State state(int row) const { return cases->state(row); }
    int count(State state) const { return cases->count(state); }

    static QString state_text(State state);
    static QString verification_text(StationCases::Verification verification);
    // What the state column says of a port where no case answered.
    static QString silent_text();
    // The version columns, in the order of their units.
    static bool is_version_column(int column);

signals:
    // A row changed its state, or the rows were replaced or added to.
    void counts_changed();

private:
    void row_changed(int row, Column first, Column last);
    // What the result column shows: a failure's reason, else the message.
    static QString result_text(const StationCases::Case &row);
    // What a silent row shows in this role and column.
    QVariant silent_data(const StationCases::Case &row, int column, int role) const;
    // What a version column shows beyond its text: the units that came back
    // without the bundle's versions are marked.
    QVariant version_data(int row, int column, int role) const;
    // What the versions column shows in this role.
    QVariant versions_data(int row, int role) const;

    const StationCases *const cases;
};

#endif // STATIONMODEL_H
