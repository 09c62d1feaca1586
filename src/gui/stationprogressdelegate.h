#ifndef STATIONPROGRESSDELEGATE_H
#define STATIONPROGRESSDELEGATE_H

#include <QStyledItemDelegate>

// Paints a station row's progress (per mille) as a bar in the colour of the
// row's state; painted by hand so it looks the same under every style.
class StationProgressDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

#endif // STATIONPROGRESSDELEGATE_H
