#include "toast.h"

#include "fittedtext.h"
#include "ui_toast.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

Toast::Toast(int x, int y, const QString &message, QWidget *parent)
    : QDialog(parent), ui(new Ui::Toast)
{
    set_up(x, y, QString(), message);
}

Toast::Toast(int x, int y, const QString &message, int display_msec, QWidget *parent)
    : QDialog(parent), ui(new Ui::Toast)
{
    set_up(x, y, QString(), message);

    // Repeats, but the first time-out already ends the caller's exec().
    close_timer = new QTimer(this);
    connect(close_timer, &QTimer::timeout, this, &QDialog::close);
    close_timer->start(display_msec);
}

Toast::Toast(int x, int y, const QString &title, const QString &message, QWidget *parent)
    : QDialog(parent), ui(new Ui::Toast)
{
    set_up(x, y, title, message);
}

Toast::~Toast()
{
    delete ui;
    if (close_timer != nullptr) {
        close_timer->stop();
        delete close_timer;
    }
}

void Toast::set_up(int x, int y, const QString &title, const QString &message)
{
    ui->setupUi(this);
    move(x + 200, y + 100);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // Filling the text moves its cursor; that is not the user's click.
    const QSignalBlocker blocker(ui->pte_show_msg);
    fit_title(title);
    ui->pte_show_msg->setPlainText(message);
}

void Toast::fit_title(const QString &title)
{
    // A centred title wider than its label is cut on both sides: a smaller
    // font first, then an elided title, whole on hover.
    constexpr int smallest_point_size = 12;
    QLabel *label = ui->lb_toast_title;
    QFont font = label->font();
    const int room = label->contentsRect().width() - 2 * label->margin();
    while (font.pointSize() > smallest_point_size
           && QFontMetrics(font).horizontalAdvance(title) > room)
        font.setPointSize(font.pointSize() - 1);
    label->setFont(font);
    set_fitted_text(label, title);
}

void Toast::on_pushButton_clicked()
{
    close();
}

// The text is read-only, so its cursor moves only when the user clicks or
// keys into it.
void Toast::on_pte_show_msg_cursorPositionChanged()
{
    close();
}
