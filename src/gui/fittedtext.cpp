#include "fittedtext.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

const char *const full_text_property = "fitted_full_text";
const char *const own_tip_property = "fitted_own_tip";
const char *const shown_property = "fitted_shown";
const char *const watched_property = "fitted_watched";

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

void show_fitted(QWidget *widget)
{
    // Text set directly since the last fit (the form retranslated, a plain
    // setText) is the new whole text.
    const QString now = current_text(widget);
    if (now != widget->property(shown_property).toString())
        widget->setProperty(full_text_property, now);
    const QString text = widget->property(full_text_property).toString();
    const QString own_tip = widget->property(own_tip_property).toString();
    const int room = text_room(widget);
    const QFontMetrics metrics = widget->fontMetrics();
    const bool fits = room <= 0 || metrics.horizontalAdvance(text) <= room;
    const QString shown = fits ? text : metrics.elidedText(text, Qt::ElideRight, room);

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
    fit(label, text, tip);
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
            && !label->property(watched_property).toBool())
            set_fitted_text(label, label->text(), label->toolTip());
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty() && !button->property(watched_property).toBool())
            set_fitted_text(button, button->text());
    }
}
