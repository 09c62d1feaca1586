#ifndef FITTEDTEXT_H
#define FITTEDTEXT_H

#include <QString>

class QAbstractButton;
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

// Fits the texts that every label and button below root has now (the form's
// own texts, once translated). Labels that wrap their words are left alone.
void fit_texts(QWidget *root);

#endif // FITTEDTEXT_H
