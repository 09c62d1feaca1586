#ifndef MODALWATCH_H
#define MODALWATCH_H

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Plays the user in front of modal dialogs. Every modal widget that becomes
// active is recorded; the queued answers are handed out one per new modal
// widget, in order. Without a queued answer the widget is only recorded and
// left alone (a timed message then closes by its own timer).
class ModalWatch
{
public:
    using Answer = std::function<void(QWidget *)>;

    struct Seen
    {
        QString class_name;
        QString object_name;
        QString title;      // Toast heading
        QString text;       // Toast message
        bool answered = false;
        bool forced = false;    // left alone, but did not close by itself
    };

    ModalWatch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this]() { poll(); });
        timer.start();
    }

    void answer_next(const Answer &answer) { answers << Queued{answer, 0}; }
    // Leaves the next modal widget to itself (a timed message closes on its
    // own). If it is still open after fallback_msec it is closed and marked
    // forced, so a broken timer fails the test instead of hanging it.
    void leave_next(int fallback_msec = 15000) { answers << Queued{Answer(), fallback_msec}; }
    int answers_left() const { return answers.size(); }

    // How many modal widgets are open right now (nested ones count).
    int open_count()
    {
        prune();
        int count = 0;
        for (const auto &w : known)
            if (w && w->isVisible())
                ++count;
        return count;
    }

    QList<Seen> seen;

    // Waits until no modal widget is open and ready() holds: the end of a
    // flow that runs on worker threads and ends in a message.
    static bool settle(const std::function<bool()> &ready, int timeout_msec = 30000)
    {
        return QTest::qWaitFor(
            [&ready]() { return QApplication::activeModalWidget() == nullptr && ready(); },
            timeout_msec);
    }
    // The end of a refresh or burn in the main window: its worker done
    // (refresh usable again), its message closed.
    static bool settle_main_window(QWidget *window)
    {
        return settle([window]() {
            return window->findChild<QAbstractButton *>(QStringLiteral("btn_refresh_device"))->isEnabled();
        });
    }

    // Common answers.
    static void press_close_button(QWidget *w)
    {
        // The "×" of a Toast, clicked like a user would.
        if (auto *button = w->findChild<QAbstractButton *>(QStringLiteral("pushButton")))
            button->click();
        else
            w->close();
    }
    static Answer choose_file(const QString &path)
    {
        return [path](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (dialog == nullptr) {
                w->close();
                return;
            }
            // Typed into the name field like a user would: selectFile() on a
            // folder the dialog has not loaded yet selects nothing.
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            else
                dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, reached through the public base
        };
    }
    // Clicks the button of a question box that carries text.
    static Answer press_button(const QString &text)
    {
        return [text](QWidget *w) {
            for (QAbstractButton *button : w->findChildren<QAbstractButton *>()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
            w->close();
        };
    }
    static void cancel(QWidget *w)
    {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    }

private:
    void prune()
    {
        for (int i = known.size() - 1; i >= 0; --i)
            if (known.at(i).isNull())
                known.removeAt(i);
    }

    void poll()
    {
        prune();
        QWidget *w = QApplication::activeModalWidget();
        if (w == nullptr || !w->isVisible())
            return;
        for (const auto &k : known)
            if (k == w)
                return;
        known << QPointer<QWidget>(w);

        Seen s;
        s.class_name = QString::fromLatin1(w->metaObject()->className());
        s.object_name = w->objectName();
        if (auto *title = w->findChild<QLabel *>(QStringLiteral("lb_toast_title")))
            s.title = title->text();
        if (auto *text = w->findChild<QPlainTextEdit *>(QStringLiteral("pte_show_msg")))
            s.text = text->toPlainText();

        Queued next{Answer(), 15000};
        if (!answers.isEmpty())
            next = answers.takeFirst();
        const Answer answer = next.answer;
        s.answered = bool(answer);
        seen << s;
        if (!answer && next.fallback_msec > 0) {
            const int index = seen.size() - 1;
            QPointer<QWidget> target(w);
            QTimer::singleShot(next.fallback_msec, [this, target, index]() {
                if (target && target->isVisible()) {
                    seen[index].forced = true;
                    target->close();
                }
            });
        }
        if (answer) {
            // Answer from a fresh stack frame, as a user's click would come.
            QPointer<QWidget> target(w);
            QTimer::singleShot(0, [target, answer]() {
                if (target)
                    answer(target);
            });
        }
    }

    QTimer timer;
    QList<QPointer<QWidget>> known;
    struct Queued
    {
        Answer answer;
        int fallback_msec;
    };
    QList<Queued> answers;
};

#endif // MODALWATCH_H
