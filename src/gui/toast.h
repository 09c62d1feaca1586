#ifndef TOAST_H
#define TOAST_H

#include <QDialog>

class QTimer;

namespace Ui {
class Toast;
}

// The tool's one message box: a frameless rounded panel placed relative to the
// main window, run with exec() by its creator. Closes on "×", on a click into
// the text, or after its display time when it has one.
class Toast : public QDialog
{
    Q_OBJECT
public:
    // x, y: top-left corner of the main window on the screen.
    Toast(int x, int y, const QString &message, QWidget *parent = nullptr);
    Toast(int x, int y, const QString &message, int display_msec, QWidget *parent = nullptr);
    Toast(int x, int y, const QString &title, const QString &message, QWidget *parent = nullptr);
    ~Toast() override;

private slots:
    void on_pushButton_clicked();
    void on_pte_show_msg_cursorPositionChanged();

private:
    void set_up(int x, int y, const QString &title, const QString &message);
    void fit_title(const QString &title);

    Ui::Toast *ui = nullptr;
    QTimer *close_timer = nullptr;
};

#endif // TOAST_H
