#ifndef STATIONMODEL_H
#define STATIONMODEL_H

#include "process/burnresult.h"
#include "process/devicecheck.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QList>

// The cases of a station, one row each: what discovery found and how the
// case's burn goes. Rows are told apart by serial number (by port when a case
// reports none); rows are only ever replaced all at once or appended.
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
        column_count
    };
    // current: left alone, it carries the bundle's versions already.
    enum class State { waiting, burning, succeeded, failed, cancelled, current };
    // The row's State as an int, for the progress delegate's colours.
    static constexpr int state_role = Qt::UserRole + 1;

    explicit StationModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Every row replaced by these cases, all waiting.
    void set_cases(const QList<FoundDevice> &cases);
    // The row of this case, updated to what discovery found now and waiting
    // again, or a new row. Returns its index.
    int put_case(const FoundDevice &device);
    // The row of this case; -1 when it has none.
    int row_of(const FoundDevice &device) const;

    FoundDevice device(int row) const { return rows.at(row).device; }
    State state(int row) const { return rows.at(row).state; }
    int count(State state) const;

    void burn_started(int row);
    void burn_progress(int row, int per_mille);
    void burn_finished(int row, const JobResult &result);
    // Burning rows show their seconds so far.
    void tick();

    static QString state_text(State state);

signals:
    // A row changed its state, or the rows were replaced or added to.
    void counts_changed();

private:
    struct Row
    {
        // A fresh row: waiting, nothing burned yet.
        explicit Row(const FoundDevice &device) : device(device) {}

        FoundDevice device;
        State state = State::waiting;
        int per_mille = 0;
        QString message;
        QString detail;
        QString verified;
        QElapsedTimer clock;   // runs while burning
        qint64 msec = -1;      // of the last burn; -1: none yet
    };

    void row_changed(int row, Column first, Column last);

    QList<Row> rows;
};

#endif // STATIONMODEL_H
