#include "fittedtext.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

const char *const full_text_property = "fitted_full_text";
const char *const own_tip_property = "fitted_own_tip";
const char *const shown_property = "fitted_shown";
const char *const watched_property = "fitted_watched";
// A label placed by hand: the place it was given, and the one we gave it.
const char *const base_rect_property = "fitted_base_rect";
const char *const set_rect_property = "fitted_set_rect";
const char *const busy_property = "fitted_busy";
// A text of the form (not a value the program puts there): may take free room.
const char *const caption_property = "fitted_caption";
// Where a text that does not fit is cut (Qt::TextElideMode); unset: at its end.
const char *const elide_mode_property = "fitted_elide_mode";
// A label that may shrink its font to fit: its own size and the smallest.
const char *const base_point_property = "fitted_base_point";
const char *const min_point_property = "fitted_min_point";

// Room for text inside the widget.
int text_room(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->contentsRect().width() - 2 * label->margin();
    // A button's frame and padding come from its style (sheet).
    QStyleOptionButton option;
    option.initFrom(widget);
    const QRect contents =
        widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
    return contents.width() - 4;
}

QString current_text(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return QString();
}

bool placed_by_hand(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    return parent != nullptr && parent->layout() == nullptr && !widget->isWindow();
}

// How far a label placed by hand may grow on the side its text runs to before
// it meets a sibling (one that lies wholly under it, a background, does not
// count) or its parent's edge.
int free_room_beside(const QLabel *label, const QRect &base)
{
    const Qt::Alignment horizontal = label->alignment() & Qt::AlignHorizontal_Mask;
    if (horizontal & (Qt::AlignHCenter | Qt::AlignJustify))
        return 0;
    const bool to_the_left = (horizontal & Qt::AlignRight) != 0;
    const QWidget *parent = label->parentWidget();
    int limit = to_the_left ? 0 : parent->width();
    for (const QObject *object : parent->children()) {
        const auto *sibling = qobject_cast<const QWidget *>(object);
        if (sibling == nullptr || sibling == label || sibling->isWindow())
            continue;
        const QRect other = sibling->geometry();
        if (other.contains(base) || other.bottom() < base.top() || other.top() > base.bottom())
            continue;
        if (to_the_left) {
            if (other.left() < base.left())
                limit = qMax(limit, qMin(other.right() + 1, base.left()));
        } else if (other.right() > base.right()) {
            limit = qMin(limit, qMax(other.left(), base.right() + 1));
        }
    }
    return qMax(0, to_the_left ? base.left() - limit : limit - (base.right() + 1));
}

// A label placed by hand whose text does not fit takes the free room beside
// it, as much as the text needs; given back when the text fits again.
// Returns the room for text once placed.
int place_label(QLabel *label, int text_width)
{
    QRect base = label->property(base_rect_property).toRect();
    // Moved or resized by someone else since: that is its place now.
    if (!base.isValid() || label->geometry() != label->property(set_rect_property).toRect())
        base = label->geometry();
    label->setProperty(base_rect_property, base);
    const int frame = label->width() - text_room(label);
    const int need = text_width - (base.width() - frame);
    QRect place = base;
    if (need > 0) {
        const int grow = qMin(need, free_room_beside(label, base));
        if (label->alignment() & Qt::AlignRight)
            place.setLeft(base.left() - grow);
        else
            place.setRight(base.right() + grow);
    }
    label->setProperty(set_rect_property, place);
    if (label->geometry() != place)
        label->setGeometry(place);
    return place.width() - frame;
}

void show_fitted(QWidget *widget)
{
    // Placing a label resizes it, which fits it again: once is enough.
    if (widget->property(busy_property).toBool())
        return;
    widget->setProperty(busy_property, true);
    // Text set directly since the last fit (the form retranslated, a plain
    // setText) is the new whole text.
    const QString now = current_text(widget);
    if (now != widget->property(shown_property).toString())
        widget->setProperty(full_text_property, now);
    const QString text = widget->property(full_text_property).toString();
    const QString own_tip = widget->property(own_tip_property).toString();
    if (widget->property(min_point_property).isValid()) {
        // Back to its own size, then smaller while the text does not fit.
        QFont font = widget->font();
        const qreal least = widget->property(min_point_property).toReal();
        qreal size = widget->property(base_point_property).toReal();
        font.setPointSizeF(size);
        while (size - 0.5 >= least
               && QFontMetrics(font).horizontalAdvance(text) > text_room(widget)) {
            size -= 0.5;
            font.setPointSizeF(size);
        }
        if (font != widget->font())
            widget->setFont(font);
    }
    const QFontMetrics metrics = widget->fontMetrics();
    const int text_width = metrics.horizontalAdvance(text);
    auto *caption = qobject_cast<QLabel *>(widget);
    const bool may_grow = caption != nullptr && caption->property(caption_property).toBool()
        && placed_by_hand(caption);
    const int room = may_grow ? place_label(caption, text_width) : text_room(widget);
    const bool fits = room <= 0 || text_width <= room;
    const QVariant mode = widget->property(elide_mode_property);
    const auto elide = mode.isValid() ? Qt::TextElideMode(mode.toInt()) : Qt::ElideRight;
    const QString shown = fits ? text : metrics.elidedText(text, elide, room);

    QStringList tip;
    if (!fits)
        tip << text;
    if (!own_tip.isEmpty())
        tip << own_tip;
    widget->setToolTip(tip.join(QLatin1Char('\n')));
    widget->setProperty(shown_property, shown);
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(shown);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setText(shown);
    widget->setProperty(busy_property, false);
}

// Fits the text again when the widget's size or font changes.
class Refitter : public QObject
{
public:
    explicit Refitter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            show_fitted(static_cast<QWidget *>(watched));
            break;
        default:
            break;
        }
        return false;
    }
};

void fit(QWidget *widget, const QString &text, const QString &tip)
{
    if (!widget->property(watched_property).toBool()) {
        widget->setProperty(watched_property, true);
        new Refitter(widget);
    }
    widget->setProperty(full_text_property, text);
    widget->setProperty(own_tip_property, tip);
    // What is on screen now is not a fitted text of ours.
    widget->setProperty(shown_property, QVariant());
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setText(text);
    widget->setProperty(shown_property, text);
    show_fitted(widget);
}

} // namespace

void set_fitted_text(QLabel *label, const QString &text, const QString &tip)
{
    // A value keeps the place the form gave its label.
    label->setProperty(caption_property, false);
    const QRect base = label->property(base_rect_property).toRect();
    if (base.isValid() && label->geometry() == label->property(set_rect_property).toRect())
        label->setGeometry(base);
    label->setProperty(base_rect_property, QVariant());
    label->setProperty(set_rect_property, QVariant());
    fit(label, text, tip);
}

void elide_in_the_middle(QLabel *label, qreal min_point_size)
{
    label->setProperty(elide_mode_property, int(Qt::ElideMiddle));
    if (min_point_size > 0 && label->font().pointSizeF() > min_point_size) {
        label->setProperty(base_point_property, label->font().pointSizeF());
        label->setProperty(min_point_property, min_point_size);
    }
    if (label->property(watched_property).toBool())
        show_fitted(label);
}

void set_fitted_text(QAbstractButton *button, const QString &text)
{
    // A tooltip given before (what the button does) stays as its own tip.
    const QString own = button->property(watched_property).toBool()
        ? button->property(own_tip_property).toString()
        : button->toolTip();
    fit(button, text, own);
}

void fit_texts(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // A label in a layout is as wide as its text asks; eliding it would
        // only shrink it further.
        const bool laid_out = label->parentWidget() != nullptr
            && label->parentWidget()->layout() != nullptr;
        if (!laid_out && !label->wordWrap() && !label->text().isEmpty()
            && label->pixmap(Qt::ReturnByValue).isNull()
            && !label->property(watched_property).toBool()) {
            label->setProperty(caption_property, true);
            fit(label, label->text(), label->toolTip());
        }
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty() && !button->property(watched_property).toBool())
            set_fitted_text(button, button->text());
    }
}

void keep_clear_of(QLabel *label, const QWidget *sibling)
{
    if (label->parentWidget() != sibling->parentWidget())
        return;
    const QRect mine = label->geometry();
    const QRect other = sibling->geometry();
    if (!mine.intersects(other) || other.left() <= mine.left())
        return;
    // A small gap, so the last glyph does not touch the button.
    constexpr int gap = 6;
    QMargins margins = label->contentsMargins();
    margins.setRight(qMax(margins.right(), mine.right() + 1 - other.left() + gap));
    label->setContentsMargins(margins);
    if (label->property(watched_property).toBool())
        show_fitted(label);
}

// The port is elided in the middle; the part from the separator on (the
// model) stays whole while it can.
QString elided_entry(const QFontMetrics &metrics, const QString &entry, const QString &separator,
                     int width)
{
    if (metrics.horizontalAdvance(entry) <= width)
        return entry;
    const int at = entry.indexOf(separator);
    if (at < 0)
        return metrics.elidedText(entry, Qt::ElideMiddle, width);
    const QString tail = entry.mid(at);
    const int room = width - metrics.horizontalAdvance(tail);
    if (room < metrics.horizontalAdvance(QStringLiteral("M…M")))
        return metrics.elidedText(entry, Qt::ElideMiddle, width);
    return metrics.elidedText(entry.left(at), Qt::ElideMiddle, room) + tail;
}

namespace {

// Paints the closed combo box itself, with the elided entry.
class EntryPainter : public QObject
{
public:
    EntryPainter(QComboBox *combo, const QString &separator)
        : QObject(combo), separator(separator)
    {
        combo->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *combo = static_cast<QComboBox *>(watched);
        if (event->type() != QEvent::Paint || combo->isEditable())
            return false;
        QStylePainter painter(combo);
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        option.iconSize = combo->iconSize();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const QString entry = combo->currentText();
        option.currentText = elided_entry(combo->fontMetrics(), entry, separator,
                                          field.width() - 8);
        combo->setToolTip(option.currentText == entry ? QString() : entry);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        return true;
    }

private:
    const QString separator;
};
} // namespace

void fit_entries(QComboBox *combo, const QString &separator)
{
    combo->view()->setTextElideMode(Qt::ElideMiddle);
    new EntryPainter(combo, separator);
}
