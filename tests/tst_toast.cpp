// The message dialog: form, placement, the three kinds, and every way it closes.
#include "modalwatch.h"
#include "toast.h"

#include <QLabel>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

// Rows of placement_and_texts_data() store these as int, and the test casts them back with
// Kind(kind).
enum Kind { plain, timed, titled };

// Each kind goes through a different Toast constructor, so one test body can cover all three. The
// title is used by titled alone and msec by timed alone; the other kinds drop them silently.
std::unique_ptr<Toast> make_toast(Kind kind, int x, int y, const QString &title,
                                  const QString &message, int msec = 1000)
{
    switch (kind) {
    case plain:
        return std::make_unique<Toast>(x, y, message, nullptr);
    case timed:
        return std::make_unique<Toast>(x, y, message, msec, nullptr);
    case titled:
        return std::make_unique<Toast>(x, y, title, message, nullptr);
    }
    // Reached only when a cast from int gives a value outside the enum. Callers dereference the
    // result without checking it, so a new kind needs its own case above.
    return nullptr;
}

} // namespace

// Each test builds its own Toast, so nothing carries over. Tests that call exec() set up a
// ModalWatch first, because exec() blocks until the dialog closes and nothing after it could click
// or close it.
class TestToast : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void stacking_order();
    void window_setup();
    void slots_in_order();
    void placement_and_texts_data();
    void placement_and_texts();
    void timed_toast_closes_itself();
    void untimed_toast_waits_for_the_close_button();
    void click_into_the_text_closes();
    void long_message_scrolls_and_stays_read_only();
};

void TestToast::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // The panel spans y 50 to 400 and nearly the full width, so the rectangles of the three rows
    // below all lie inside it. That is why stacking_order() matters.
    QTest::newRow("panel") << "label_3" << "QLabel" << QRect(0, 50, 711, 351) << "";
    QTest::newRow("message") << "pte_show_msg" << "QPlainTextEdit" << QRect(20, 140, 651, 251)
                             << "hello";
    QTest::newRow("close") << "pushButton" << "QPushButton" << QRect(630, 80, 50, 50) << "×";
    QTest::newRow("title") << "lb_toast_title" << "QLabel" << QRect(30, 80, 581, 51) << "";
}

void TestToast::form()
{
    QFETCH(QString, name);
    QFETCH(QString, class_name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    Toast toast(0, 0, QStringLiteral("hello"), nullptr);
    QWidget *w = toast.findChild<QWidget *>(name);
    QVERIFY(w != nullptr);
    // className() reports the object's actual class, so replacing a child by a subclass fails here
    // even though the casts further down would still accept it.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), class_name);
    QCOMPARE(w->parentWidget(), &toast);
    QCOMPARE(w->geometry(), geometry);
    // At most one of the three casts succeeds for a row, so the text column is compared through
    // whichever accessor fits that widget.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    if (auto *edit = qobject_cast<QPlainTextEdit *>(w)) {
        QCOMPARE(edit->toPlainText(), text);
        QVERIFY(edit->isReadOnly());
        QVERIFY(!edit->isUndoRedoEnabled());
        QCOMPARE(edit->font().pointSize(), 18);
    }
}

void TestToast::stacking_order()
{
    Toast toast(0, 0, QStringLiteral("x"), nullptr);
    QStringList order;
    // For sibling widgets the order of children() is the stacking order, bottom first. The panel
    // has to come first: above the others it would cover them and take their clicks.
    for (QObject *child : toast.children())
        if (child->isWidgetType())
            order << child->objectName();
    QCOMPARE(order, QStringList({"label_3", "pte_show_msg", "pushButton", "lb_toast_title"}));
}

void TestToast::window_setup()
{
    Toast toast(0, 0, QStringLiteral("x"), nullptr);
    QCOMPARE(toast.objectName(), QStringLiteral("Toast"));
    QCOMPARE(toast.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(toast.size(), QSize(715, 405));
    // Equal minimum and maximum sizes are what make the dialog impossible to resize.
    QCOMPARE(toast.minimumSize(), QSize(715, 405));
    QCOMPARE(toast.maximumSize(), QSize(715, 405));
    QVERIFY(toast.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(toast.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(toast.parentWidget() == nullptr);

    auto *title = toast.findChild<QLabel *>(QStringLiteral("lb_toast_title"));
    QVERIFY(title->font().bold());
    QCOMPARE(title->font().pointSize(), 18);
    QCOMPARE(title->alignment(), Qt::AlignCenter);
}

void TestToast::slots_in_order()
{
    const QMetaObject &meta = Toast::staticMetaObject;
    QStringList methods;
    // Starting at methodOffset() skips everything inherited from QDialog. The exact comparison
    // then also fails if Toast gains another signal, slot or invokable method, or if the two are
    // declared in a different order.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    QCOMPARE(methods, QStringList({"on_pushButton_clicked()",
                                   "on_pte_show_msg_cursorPositionChanged()"}));
}

void TestToast::placement_and_texts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QPoint>("owner");
    QTest::addColumn<QString>("expected_title");

    // The dialog is expected 200 right of and 100 below the given point: (100, 50) gives (300,
    // 150), and (320, 240) gives (520, 340).
    QTest::newRow("message only") << int(plain) << QPoint(100, 50) << "";
    QTest::newRow("with display time") << int(timed) << QPoint(0, 0) << "";
    QTest::newRow("heading and body") << int(titled) << QPoint(320, 240) << "标题";
}

void TestToast::placement_and_texts()
{
    QFETCH(int, kind);
    QFETCH(QPoint, owner);
    QFETCH(QString, expected_title);

    const QString message = QStringLiteral("刷新成功，共刷到2个设备");
    // The minute of display time keeps the timed kind from closing before the visibility check.
    // The heading is handed in for every kind, but only the titled row expects to find it in the
    // label.
    auto toast = make_toast(Kind(kind), owner.x(), owner.y(), QStringLiteral("标题"), message, 60000);
    QCOMPARE(toast->pos(), owner + QPoint(200, 100));
    QCOMPARE(toast->findChild<QPlainTextEdit *>(QStringLiteral("pte_show_msg"))->toPlainText(),
             message);
    QCOMPARE(toast->findChild<QLabel *>(QStringLiteral("lb_toast_title"))->text(), expected_title);

    // Placement survives showing it.
    toast->show();
    // The position is compared again only once the window is really on screen, since a window
    // system may move it while mapping it.
    QVERIFY(QTest::qWaitForWindowExposed(toast.get()));
    QCOMPARE(toast->pos(), owner + QPoint(200, 100));
    // Filling in the text is no click into it.
    QVERIFY(toast->isVisible());
}

void TestToast::timed_toast_closes_itself()
{
    ModalWatch watch;
    watch.leave_next();
    bool after_exec = false;
    {
        Toast toast(10, 20, QStringLiteral("自动关闭"), 300, nullptr);
        // exec() runs its own event loop, in which the 300 ms display time can elapse. The call
        // returns only when the dialog has closed.
        toast.exec();
        after_exec = true;
        QVERIFY(!toast.isVisible());
    }
    QVERIFY(after_exec);
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("自动关闭"));
    // Neither answered nor forced: the watch did not close the dialog, so its own display time
    // did.
    QVERIFY(!watch.seen.at(0).answered);
    QVERIFY(!watch.seen.at(0).forced);
}

void TestToast::untimed_toast_waits_for_the_close_button()
{
    ModalWatch watch;
    bool stayed_open = false;
    bool closed_by_button = false;
    watch.answer_next([&stayed_open, &closed_by_button](QWidget *w) {
        // Give a display time a chance to fire if there were one, then click "×".
        QTimer::singleShot(700, w, [w, &stayed_open, &closed_by_button]() {
            stayed_open = w->isVisible();
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("pushButton")),
                              Qt::LeftButton);
            closed_by_button = !w->isVisible();
            // Without this fallback a dead button would leave exec() blocked for good. With it,
            // the test goes on and fails at closed_by_button.
            if (!closed_by_button)
                w->close();
        });
    });
    Toast toast(0, 0, QStringLiteral("请关闭"), nullptr);
    QCOMPARE(toast.exec(), int(QDialog::Rejected));
    QVERIFY(stayed_open);
    QVERIFY(closed_by_button);
    QVERIFY(!toast.isVisible());
}

void TestToast::click_into_the_text_closes()
{
    ModalWatch watch;
    bool closed_by_click = false;
    watch.answer_next([&closed_by_click](QWidget *w) {
        auto *edit = w->findChild<QPlainTextEdit *>(QStringLiteral("pte_show_msg"));
        // A click behind the end of the text moves the cursor there.
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 150));
        closed_by_click = !w->isVisible();
        if (!closed_by_click)
            w->close();
    });
    Toast toast(0, 0, QStringLiteral("短"), nullptr);
    toast.exec();
    QVERIFY(closed_by_click);
    QCOMPARE(watch.seen.size(), 1);
}

void TestToast::long_message_scrolls_and_stays_read_only()
{
    QStringList lines;
    // Forty lines of 18 point text cannot fit into an edit 251 pixels high, so a scroll range is
    // certain.
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("第%1行 使用方法和错误提示").arg(i);
    Toast toast(0, 0, QStringLiteral("帮助"), lines.join(QLatin1Char('\n')), nullptr);
    toast.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toast));

    auto *edit = toast.findChild<QPlainTextEdit *>(QStringLiteral("pte_show_msg"));
    QScrollBar *bar = edit->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The bar appears only after the layout has been processed, so its visibility is polled, while
    // the range is checked directly.
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->width(), 15);

    // Scrolling is no cursor move: the message stays open.
    bar->setValue(bar->maximum());
    // Lets a close that was queued by the scrolling take effect before the visibility check.
    QCoreApplication::processEvents();
    QVERIFY(toast.isVisible());

    const QString before = edit->toPlainText();
    edit->insertPlainText(QString()); // programmatic, harmless
    // Read-only mode blocks typed keys but not calls such as insertPlainText(), so only the
    // simulated typing proves that the user cannot change the text.
    QTest::keyClicks(edit, QStringLiteral("abc"));
    QCOMPARE(edit->toPlainText(), before);
}

// Widgets need a QApplication, which the guiless variant of this macro does not create.
QTEST_MAIN(TestToast)
#include "tst_toast.moc"
