#ifndef FITTED_H
#define FITTED_H

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QStringList>

// Whether shown is whole, cut at its end or in its middle, as elided from the
// first line of tip.
inline bool elided_from(const QString &shown, const QString &tip)
{
    const QChar ellipsis(0x2026);
    const int at = shown.indexOf(ellipsis);
    const QString whole = tip.section(QLatin1Char('\n'), 0, 0);
    return at >= 0 && whole.size() > shown.size() - 1 && whole.startsWith(shown.left(at))
        && whole.endsWith(shown.mid(at + 1));
}

// The whole text a label stands for: its text, or, when the text did not fit
// and shows elided (at its end or in its middle), the first line of its
// tooltip, provided the shown parts begin and end it. A null string when an
// elided text has no such tooltip.
inline QString whole_text(const QLabel *label)
{
    const QString shown = label->text();
    const QChar ellipsis(0x2026);
    if (!shown.contains(ellipsis))
        return shown;
    return elided_from(shown, label->toolTip()) ? label->toolTip().section(QLatin1Char('\n'), 0, 0)
                                                 : QString();
}

// Labels and buttons whose shown text is wider than their place, or elided
// without the whole text in the tooltip.
inline QStringList badly_fitted(QWidget *root)
{
    QStringList bad;
    const QChar ellipsis(0x2026);
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->wordWrap() || !label->isVisibleTo(root) || label->text().isEmpty()
            || label->parentWidget()->layout() != nullptr)
            continue;
        const int room = label->contentsRect().width();
        if (label->fontMetrics().horizontalAdvance(label->text()) > room)
            bad << label->objectName() + ": " + label->text();
        if (label->text().contains(ellipsis) && !elided_from(label->text(), label->toolTip()))
            bad << label->objectName() + " elided without its text in the tooltip";
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty())
            continue;
        if (button->fontMetrics().horizontalAdvance(button->text()) > button->width())
            bad << button->objectName() + ": " + button->text();
    }
    return bad;
}

// What is wrong with a caption placed by hand at form_place (empty: nothing):
// it shows its whole text, stands where the form put it, at least as wide, and
// what it took beside it reaches no sibling that was clear of it.
inline QString caption_problem(const QLabel *label, const QRect &form_place, const QString &text)
{
    const QRect now = label->geometry();
    if (label->text() != text)
        return QStringLiteral("%1 shows \"%2\", not \"%3\"").arg(label->objectName(), label->text(), text);
    if (label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width())
        return label->objectName() + QStringLiteral(" is narrower than its text");
    if (now.topLeft() != form_place.topLeft() || now.height() != form_place.height()
        || now.width() < form_place.width())
        return label->objectName() + QStringLiteral(" left the place of the form");
    for (const QObject *object : label->parentWidget()->children()) {
        const auto *sibling = qobject_cast<const QWidget *>(object);
        if (sibling == nullptr || sibling == label || sibling->geometry().contains(form_place))
            continue;
        if (!sibling->geometry().intersects(form_place) && sibling->geometry().intersects(now))
            return label->objectName() + QStringLiteral(" grew into ") + sibling->objectName();
    }
    return QString();
}

#endif // FITTED_H
