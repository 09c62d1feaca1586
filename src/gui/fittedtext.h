#ifndef FITTEDTEXT_H
#define FITTEDTEXT_H

#include <QString>

class QAbstractButton;
class QComboBox;
class QFontMetrics;
class QLabel;
class QWidget;

// Texts in widgets whose size is fixed: a text wider than its widget is shown
// elided at its end and whole in the tooltip, in every language, and again
// whenever the widget is resized. A caption (a form's own text, fitted by
// fit_texts) on a label placed by hand, not in a layout, first takes the free
// room beside it, up to its next sibling, on the side its text runs to; only
// what still does not fit is elided. Values keep their labels' places.

// tip: a tooltip of the text's own (a result's detail), shown below the whole text.
void set_fitted_text(QLabel *label, const QString &text, const QString &tip = QString());
void set_fitted_text(QAbstractButton *button, const QString &text);

// A label whose text has its news at both ends (a status line, a serial
// number): cut in its middle when it does not fit, not at its end. Whole in
// the tooltip as ever. With min_point_size, the font first shrinks down to
// that size for the text to fit whole.
void elide_in_the_middle(QLabel *label, qreal min_point_size = 0);

// Fits the texts that every label and button below root has now (the form's
// own texts, once translated). Labels that wrap their words are left alone.
void fit_texts(QWidget *root);

// A label whose place runs under a sibling (a button drawn over its end):
// its text ends where the sibling begins, the place itself stays.
void keep_clear_of(QLabel *label, const QWidget *sibling);

// A list of "port : model" entries: the chosen entry is drawn with a long
// port elided in its middle, so that the model stays in sight; the whole
// entry shows on hover. The popup elides its entries the same way.
void fit_entries(QComboBox *combo, const QString &separator);
// The entry as fit_entries shows it in width pixels.
QString elided_entry(const QFontMetrics &metrics, const QString &entry, const QString &separator,
                     int width);

#endif // FITTEDTEXT_H
