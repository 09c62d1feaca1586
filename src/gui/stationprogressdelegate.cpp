/*
 * Draws one progress cell from the index alone: the silent role decides whether there is a bar,
 * the display value sets its length and the state role its fill, with nothing kept between calls.
 */
#include "stationprogressdelegate.h"

#include "stationmodel.h"

#include <QPainter>

void StationProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    // Nothing answered on the port: nothing will be burned there.
    if (index.data(StationModel::silent_role).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Values out of range are clamped, so the fill cannot run past the frame.
    const int per_mille = qBound(0, index.data().toInt(), 1000);
    const auto state = StationModel::State(index.data(StationModel::state_role).toInt());
    QColor fill(5, 184, 204); // the first page's progress colour
    if (state == StationModel::State::failed)
        fill = QColor(214, 72, 72);
    else if (state == StationModel::State::cancelled)
        fill = QColor(150, 150, 150);
    else if (state == StationModel::State::succeeded)
        fill = QColor(46, 160, 90);
    else if (state == StationModel::State::current)
        fill = QColor(70, 90, 160);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // As tall as in a one-line row, in the middle of a taller one.
    QRectF frame = QRectF(option.rect).adjusted(4.5, 5.5, -4.5, -5.5);
    constexpr qreal bar_height = 19;
    // In a cell 38 high the frame is 27, so 4 come off top and bottom to leave 19.
    if (frame.height() > bar_height)
        frame.adjust(0, (frame.height() - bar_height) / 2, 0, -(frame.height() - bar_height) / 2);
    painter->setPen(QColor(160, 160, 160));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(frame, 3, 3);
    if (per_mille > 0) {
        QRectF done = frame.adjusted(1, 1, -1, -1);
        done.setWidth(done.width() * per_mille / 1000.0);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(done, 2, 2);
    }
    // The fill, when drawn, leaves NoPen set, which would hide the text.
    painter->setPen(option.palette.color(QPalette::Text));
    // Integer division rounds down: 999 shows 99%, and 100% appears only at 1000.
    painter->drawText(frame, Qt::AlignCenter, QStringLiteral("%1%").arg(per_mille / 10));
    painter->restore();
}
