#ifndef FITTED_H
#define FITTED_H

#include <QLabel>
#include <QString>

// The whole text a label stands for: its text, or, when the text did not fit
// and shows elided, the first line of its tooltip, provided the shown part
// begins it. A null string when an elided text has no such tooltip.
inline QString whole_text(const QLabel *label)
{
    const QString shown = label->text();
    const QChar ellipsis(0x2026);
    if (!shown.endsWith(ellipsis))
        return shown;
    const QString whole = label->toolTip().section(QLatin1Char('\n'), 0, 0);
    return whole.startsWith(shown.chopped(1)) ? whole : QString();
}

#endif // FITTED_H
