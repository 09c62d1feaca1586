// The main window without devices: form, window handling, hidden entry,
// choice of the configuration, help, and the flows that end without a device.
#include "exitrecord.h"
#include "fitted.h"
#include "fittedtext.h"
#include "logcapture.h"
#include "mainwindowwidget.h"
#include "modalwatch.h"
#include "tempworkdir.h"
#include "utilities/configs.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

namespace {

// Shown by a value label before the first refresh, and again after a refresh that finds no device.
const QString waiting = QStringLiteral("待刷新");
// Object names, looked up with findChild(). The same labels are listed row by row in
// information_column_data(), so a renamed label has to change in both.
const QStringList value_labels = {
    "lb_show_type_text", "lb_show_model_text", "lb_show_serial_text", "lb_show_version_tx1",
    "lb_show_version_tx2", "lb_show_version_rx", "lb_show_version_box", "lb_show_tx1_rtx",
    "lb_show_tx2_rtx", "lb_show_rx_rtx", "lb_show_version_text"};

// Delivers one event at once, with full control over the held buttons. A move has no button of its
// own, just the held ones. The global position is worked out at the time of the call, so the same
// local point means another screen point once the window has moved.
void send_mouse(QWidget *target, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Every test gets a new window, but the settings instance and the work folder last for the whole
// run. A folder remembered by choose_configuration() is therefore still set in the tests after it.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form_data();
    void form();
    void information_column_data();
    void information_column();
    void stacking_order();
    void texts_fit_their_places();
    void status_caption_takes_the_gap();
    void captions_take_free_room_data();
    void captions_take_free_room();
    void focus_order();
    void initial_state();
    void tooltips_data();
    void tooltips();
    void style_sheets_data();
    void style_sheets();
    void pictures_data();
    void pictures();
    void background_is_painted();
    void slots_in_order();

    void drag_moves_the_window();
    void title_buttons_do_not_drag();
    void hidden_entry_data();
    void hidden_entry();
    void close_ends_the_process();
    void minimize();
    void help_message();
    void choose_configuration_data();
    void choose_configuration();
    void refresh_without_devices();
    void burn_without_device_and_refused_entry();

private:
    // Null when no child has both this name and this type. Most callers use the result directly,
    // so a renamed control crashes the test instead of failing a check.
    template <typename T>
    T *child(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void press_background(int times);
    // The object name is spelled as in the form. This is the text as shown, so one too long for
    // its label would come back with its middle cut out.
    QString status() { return child<QLabel>("lb_show_runing_stauts")->text(); }
    // The end of a refresh or burn: its worker done, its message closed.
    bool settle() { return ModalWatch::settle_main_window(window.get()); }

    TempWorkDir work;
    // Made in initTestCase: QtTest installs its own handler when the run starts.
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<MainWindowWidget> window;
};

// The log is captured from here on, and the settings are written with a start folder and a help
// text that later tests expect word for word.
void TestMainWindow::initTestCase()
{
    log = std::make_unique<LogCapture>();
    QVERIFY(work.is_valid());
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("start")));
    // Written before the first use of the settings, which reads them once.
    QVERIFY(work.write_settings(QStringLiteral("[app]\nlast_path=%1\n\n[msg]\nmain_use_help=先刷新设备，再选择升级配置，然后开始烧录\n")
                                    .arg(work.file_path(QStringLiteral("start")))
                                    .toUtf8()));
    QCOMPARE(Configs::get_instance()->get_last_path(), work.file_path(QStringLiteral("start")));
    // Replaces the real process exit, so that clicking the close button leaves a record and the
    // test run goes on.
    MainWindowWidget::process_exit = record_exit;
}

void TestMainWindow::init()
{
    window = std::make_unique<MainWindowWidget>();
    // A fixed position gives screen coordinates that can be checked: help_message() expects its
    // message at an offset from this point.
    window->move(100, 50);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Last, so that messages from building and showing the window do not count in the test.
    log->clear();
}

void TestMainWindow::cleanup()
{
    window.reset();
}

void TestMainWindow::form_data()
{
    // Positions are relative to the parent, and the page begins at (0, 110) in the window. The
    // refresh button at (900, 90) on the page therefore lies at (900, 200) in the window, which
    // matters for tests that probe window coordinates.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("class_name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("point_size");     // 0: not set by the form
    QTest::addColumn<QString>("text");

    const QString w = QStringLiteral("MainWindowWidget");
    QTest::newRow("close") << "btn_close_window" << "QPushButton" << w << QRect(1020, 10, 30, 30) << 0 << "×";
    QTest::newRow("minimize") << "btn_minimize_window" << "QPushButton" << w << QRect(980, 10, 30, 30) << 0 << "━";
    QTest::newRow("background") << "lb_background" << "QLabel" << w << QRect(0, 0, 1061, 651) << 0 << "";
    QTest::newRow("stack") << "stackedWidget" << "QStackedWidget" << w << QRect(0, 110, 1051, 561) << 0 << "";
    QTest::newRow("page") << "page" << "QWidget" << "stackedWidget" << QRect(0, 0, 1051, 561) << 0 << "";
    QTest::newRow("status") << "lb_show_runing_stauts" << "QLabel" << "page" << QRect(340, 470, 701, 31) << 15 << "等待操作中";
    QTest::newRow("config button") << "btn_get_upg_dir" << "QPushButton" << "page" << QRect(900, 200, 111, 51) << 18 << "升级配置";
    QTest::newRow("devices") << "cb_show_valid_com" << "QComboBox" << "page" << QRect(450, 91, 431, 51) << 0 << "";
    QTest::newRow("burn button") << "btn_start_burn" << "QPushButton" << "page" << QRect(900, 290, 111, 51) << 18 << "开始烧录";
    QTest::newRow("progress") << "pgb_show_upg_status" << "QProgressBar" << "page" << QRect(440, 300, 441, 31) << 18 << "";
    QTest::newRow("progress label") << "lb_show_pro_status" << "QLabel" << "page" << QRect(300, 300, 121, 31) << 18 << "进度";
    QTest::newRow("refresh") << "btn_refresh_device" << "QPushButton" << "page" << QRect(900, 90, 111, 51) << 18 << "刷新";
    QTest::newRow("devices label") << "label" << "QLabel" << "page" << QRect(300, 100, 101, 31) << 18 << "可用设备";
    QTest::newRow("status label") << "label_2" << "QLabel" << "page" << QRect(270, 470, 51, 31) << 15 << "状态：";
    QTest::newRow("config path") << "le_show_dir_select" << "QLineEdit" << "page" << QRect(300, 200, 581, 54) << 15 << "";
    QTest::newRow("info column") << "verticalLayoutWidget" << "QWidget" << "page" << QRect(20, 100, 201, 371) << 0 << "";
    QTest::newRow("help") << "btn_show_help" << "QPushButton" << "page" << QRect(990, 460, 50, 50) << 0 << "?";
    QTest::newRow("page 2") << "page_2" << "QWidget" << "stackedWidget" << QRect(0, 0, 1051, 561) << 0 << "";
    QTest::newRow("version") << "label_3" << "QLabel" << w << QRect(800, 20, 161, 20) << 0 << "VantorelTool_V1.0.0_20201210";
    QTest::newRow("direct burn") << "btn_direct_burn" << "QPushButton" << w << QRect(700, 10, 81, 31) << 9 << "";
}

void TestMainWindow::form()
{
    QFETCH(QString, name);
    QFETCH(QString, class_name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, point_size);
    QFETCH(QString, text);

    // Looked up as a plain widget so that one test serves every class; the class name is then
    // compared separately.
    QWidget *w = window->findChild<QWidget *>(name);
    QVERIFY(w != nullptr);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), class_name);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    auto *caption = qobject_cast<QLabel *>(w);
    // Applies to labels placed by hand. Top-left corner and height must be exact while the width
    // may have grown, since fitting widens a caption into free room. Controls that are not labels
    // must match exactly.
    if (caption != nullptr && caption->parentWidget()->layout() == nullptr) {
        // A caption whose text does not fit takes the free room beside it.
        QCOMPARE(w->pos(), geometry.topLeft());
        QCOMPARE(w->height(), geometry.height());
        QVERIFY(w->width() >= geometry.width());
    } else if (name != QLatin1String("page_2")) {   // never shown, so never laid out
        QCOMPARE(w->geometry(), geometry);
    }
    // Rows with 0 skip the font check, because their size comes from elsewhere, such as a style
    // sheet or the application default.
    if (point_size != 0) {
        QCOMPARE(w->font().pointSize(), point_size);
        // Only the size is set; the family stays the default one.
        QCOMPARE(w->font().family(), QApplication::font().family());
    }
    // A text wider than its label shows elided, whole in the tooltip.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(whole_text(label), text);
    if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), text);
}

// The order of the array is the order on screen: index becomes the position in the outer layout. A
// new row also changes the count of 11 checked in information_column().
void TestMainWindow::information_column_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("row_layout");
    QTest::addColumn<QString>("name_label");
    QTest::addColumn<QString>("name_text");
    QTest::addColumn<QString>("value_label");

    const char *rows[][4] = {
        {"horizontalLayout_2", "label_13", "设备类型：", "lb_show_type_text"},
        {"horizontalLayout", "label_12", "产品型号：", "lb_show_model_text"},
        {"horizontalLayout_3", "label_11", "设备序列号：", "lb_show_serial_text"},
        {"horizontalLayout_6", "label_10", "TX1版本号：", "lb_show_version_tx1"},
        {"horizontalLayout_7", "label_9", "TX2版本号：", "lb_show_version_tx2"},
        {"horizontalLayout_8", "label_8", "RX版本号：", "lb_show_version_rx"},
        {"horizontalLayout_5", "label_7", "BOX版本号：", "lb_show_version_box"},
        {"horizontalLayout_9", "label_4", "TX1 RTX：", "lb_show_tx1_rtx"},
        {"horizontalLayout_10", "label_5", "TX2 RTX：", "lb_show_tx2_rtx"},
        {"horizontalLayout_11", "label_6", "RX RTX：", "lb_show_rx_rtx"},
        {"horizontalLayout_4", "label_14", "flash固件版本号：", "lb_show_version_text"},
    };
    int index = 0;
    for (const auto &row : rows) {
        QTest::addRow("%s", row[0]) << index << row[0] << row[1] << QString::fromUtf8(row[2]) << row[3];
        ++index;
    }
}

// Checks the nesting as well as the texts: an outer vertical layout holds one horizontal layout
// per row, and each of these holds a name label and a value label.
void TestMainWindow::information_column()
{
    QFETCH(int, row);
    QFETCH(QString, row_layout);
    QFETCH(QString, name_label);
    QFETCH(QString, name_text);
    QFETCH(QString, value_label);

    auto *column = child<QWidget>("verticalLayoutWidget");
    auto *outer = column->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout_2"));
    QVERIFY(outer != nullptr);
    QCOMPARE(column->layout(), outer);
    QCOMPARE(outer->spacing(), 6);
    QCOMPARE(outer->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(outer->count(), 11);

    // layout() is null when the item is a widget, and the cast gives null for another kind of
    // layout. The check on the next line stops the test before inner is used.
    QBoxLayout *inner = qobject_cast<QHBoxLayout *>(outer->itemAt(row)->layout());
    QVERIFY(inner != nullptr);
    QCOMPARE(inner->objectName(), row_layout);
    QCOMPARE(inner->spacing(), 6);
    QCOMPARE(inner->count(), 2);

    auto *name = qobject_cast<QLabel *>(inner->itemAt(0)->widget());
    auto *value = qobject_cast<QLabel *>(inner->itemAt(1)->widget());
    QVERIFY(name && value);
    QCOMPARE(name->objectName(), name_label);
    QCOMPARE(value->objectName(), value_label);
    QCOMPARE(name->text(), name_text);
    QCOMPARE(value->text(), waiting);
    // Nested layouts do not own the labels. Qt gives them the widget that carries the outermost
    // layout as parent.
    QCOMPARE(name->parentWidget(), column);
    QCOMPARE(value->parentWidget(), column);
    QCOMPARE(inner->stretch(0), 0);
    QCOMPARE(inner->stretch(1), 0);
    QCOMPARE(inner->itemAt(0)->alignment(), Qt::Alignment());
    // White text on the dark column.
    QCOMPARE(name->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(value->palette().color(QPalette::WindowText), QColor(Qt::white));
}

void TestMainWindow::texts_fit_their_places()
{
    // At the default font: what does not fit shows elided, whole in its tooltip.
    QCOMPARE(badly_fitted(window.get()), QStringList());
}

void TestMainWindow::status_caption_takes_the_gap()
{
    // 19 px lie between the caption and the status text: enough for the whole caption.
    auto *caption = child<QLabel>("label_2");
    // An empty result means no problem. The caption ends before x = 270 + 51 = 321 and the status
    // text starts at 340, so pixels 321 to 339 are free.
    QCOMPARE(caption_problem(caption, QRect(270, 470, 51, 31), QStringLiteral("状态：")), QString());
    QCOMPARE(caption->toolTip(), QString());
    QCOMPARE(child<QLabel>("lb_show_runing_stauts")->geometry(), QRect(340, 470, 701, 31));
    // right() is the last pixel inside the label, so a value below 340 means that the two do not
    // overlap.
    QVERIFY(caption->geometry().right() < 340);
    // The status text is a value: it keeps its place, whatever its length.
    auto *status = child<QLabel>("lb_show_runing_stauts");
    // 200 wide characters cannot fit into 701 pixels at this font size, so the text has to be cut
    // and the geometry must not react.
    set_fitted_text(status, QString(200, QChar(0x72b6)));
    QCOMPARE(status->geometry(), QRect(340, 470, 701, 31));
    // Cut in its middle: its start and its end stay.
    QVERIFY(status->text().contains(QChar(0x2026)));
    QVERIFY(status->text().startsWith(QChar(0x72b6)) && status->text().endsWith(QChar(0x72b6)));
}

// The rows cover full growth, no growth and partial growth. The last one turns the direction
// round: right-aligned text has to grow to the left so that its right edge stays in place.
void TestMainWindow::captions_take_free_room_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("gap");      // px to the next sibling; -1: as much as the text needs
    QTest::addColumn<QString>("align");

    QTest::newRow("room enough") << "状态：" << -1 << "left";
    QTest::newRow("no room") << "状态：" << 0 << "left";
    QTest::newRow("some room, not enough") << "状态状态状态：" << 19 << "left";
    QTest::newRow("fits its own place") << "态" << 0 << "left";
    QTest::newRow("right-aligned grows to the left") << "状态状态：" << -1 << "right";
}

void TestMainWindow::captions_take_free_room()
{
    QFETCH(QString, text);
    QFETCH(int, gap);
    QFETCH(QString, align);

    const bool right = align == QLatin1String("right");
    QWidget parent;
    parent.resize(600, 60);
    auto *label = new QLabel(text, &parent);
    QFont font = label->font();
    font.setPointSize(15);
    label->setFont(font);
    label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    const QRect place(right ? 400 : 100, 10, 51, 31);
    label->setGeometry(place);
    // Measured with the font in use, because the width of these characters differs between
    // systems. The expected values below derive from it and not from fixed pixel numbers.
    const int need = QFontMetrics(font).horizontalAdvance(text);
    // For a gap of -1 the room is what the text lacks plus 7 spare pixels. A text of 80 pixels in
    // the 51 pixel label lacks 29 and gets 36.
    const int room = gap < 0 ? qMax(0, need - place.width()) + 7 : gap;
    // A neighbour on the side the text runs to, and a background under both.
    auto *background = new QLabel(&parent);
    background->setGeometry(0, 0, 600, 60);
    // Lies below the label and covers the whole parent. It must not count as a neighbour, or no
    // caption on a background could ever grow.
    background->lower();
    auto *neighbour = new QLabel(QStringLiteral("x"), &parent);
    // Leaves exactly room pixels between the two. On the right the neighbour starts at 151 + room;
    // on the left its 80 pixels end room pixels before x = 400.
    neighbour->setGeometry(right ? place.left() - room - 80 : place.right() + 1 + room, 10, 80, 31);
    fit_texts(&parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    // Growth stops at the smaller of the free room and the missing width. With 36 free and 29
    // missing the label grows by 29, so spare room is not taken.
    const int grown = qMin(room, qMax(0, need - place.width()));
    QCOMPARE(label->width(), place.width() + grown);
    QCOMPARE(label->y(), place.y());
    QCOMPARE(label->height(), place.height());
    // The edge the text is aligned to must not move; the opposite one takes up the growth.
    QCOMPARE(right ? label->geometry().right() : label->x(), right ? place.right() : place.x());
    QVERIFY(!label->geometry().intersects(neighbour->geometry()));
    // With enough room the text is whole and needs no tooltip. Otherwise it ends in an ellipsis
    // and whole_text() still gives the full wording.
    if (need <= place.width() + room) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->toolTip(), QString());
    } else {
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QCOMPARE(whole_text(label), text);
    }
    QCOMPARE(badly_fitted(&parent), QStringList());
}

void TestMainWindow::stacking_order()
{
    QStringList order;
    // children() lists sibling widgets from bottom to top, so a later entry covers an earlier one.
    // Timers and other objects that are not widgets are left out.
    for (QObject *c : window->children())
        if (c->isWidgetType())
            order << c->objectName();
    // The described controls in their order; the tool's later top-bar buttons above them.
    QCOMPARE(order.mid(0, 6), QStringList({"lb_background", "btn_close_window", "btn_minimize_window",
                                           "stackedWidget", "label_3", "btn_direct_burn"}));
    QCOMPARE(order.mid(6), QStringList({"btn_show_history"}));
    // What the pointer finds at a spot is the topmost control there.
    QCOMPARE(window->childAt(1035, 25), child<QWidget>("btn_close_window"));
    QCOMPARE(window->childAt(740, 25), child<QWidget>("btn_direct_burn"));
    // Lies over the stack at y = 225 - 110 = 115 on the page. childAt() goes down to the innermost
    // widget, so it must find the button and not the stack or its page.
    QCOMPARE(window->childAt(955, 225), child<QWidget>("btn_refresh_device"));
    // Above the stack, which starts at y = 110, so the background itself answers here. The drag
    // and hidden entry tests depend on such free spots.
    QCOMPARE(window->childAt(500, 60), child<QWidget>("lb_background"));
}

void TestMainWindow::focus_order()
{
    QStringList chain;
    QWidget *w = child<QWidget>("btn_close_window");
    // The focus chain is a ring, so it would never reach null. Seven hits end the loop, and the
    // step limit ends it if fewer controls qualify.
    for (int steps = 0; w != nullptr && chain.size() < 7 && steps < 200; ++steps) {
        // Counts what the Tab key would stop at. The disabled direct burn button and controls on
        // the hidden second page drop out here.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible())
            chain << w->objectName();
        w = w->nextInFocusChain();
    }
    QCOMPARE(chain, QStringList({"btn_close_window", "btn_minimize_window", "cb_show_valid_com",
                                 "btn_refresh_device", "le_show_dir_select", "btn_get_upg_dir",
                                 "btn_start_burn"}));
}

// Describes the window before any action. Controls that need a device start empty or disabled,
// while refreshing, choosing a configuration and starting a burn are open at once.
void TestMainWindow::initial_state()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindowWidget"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Widget"));
    // Slightly smaller than the 1061 by 651 background label, so the picture reaches every edge of
    // the window.
    QCOMPARE(window->size(), QSize(1056, 648));
    QVERIFY(window->styleSheet().isEmpty());
    QVERIFY(window->isEnabled());
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

    auto *stack = child<QStackedWidget>("stackedWidget");
    QCOMPARE(stack->count(), 2);
    QCOMPARE(stack->widget(0)->objectName(), QStringLiteral("page"));
    QCOMPARE(stack->widget(1)->objectName(), QStringLiteral("page_2"));
    QCOMPARE(stack->currentIndex(), 0);

    auto *bar = child<QProgressBar>("pgb_show_upg_status");
    QCOMPARE(bar->minimum(), 0);
    // A range of 1000 gives steps of a tenth of a percent.
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(child<QComboBox>("cb_show_valid_com")->count(), 0);
    auto *path = child<QLineEdit>("le_show_dir_select");
    QVERIFY(path->text().isEmpty());
    QVERIFY(path->isReadOnly());
    QVERIFY(!path->isClearButtonEnabled());

    QVERIFY(!child<QPushButton>("btn_direct_burn")->isEnabled());
    for (const char *name : {"btn_close_window", "btn_minimize_window", "btn_refresh_device",
                             "btn_get_upg_dir", "btn_start_burn", "btn_show_help"})
        QVERIFY2(child<QPushButton>(name)->isEnabled(), name);
    QVERIFY(child<QComboBox>("cb_show_valid_com")->isEnabled());
    for (const QString &name : value_labels)
        QCOMPARE(window->findChild<QLabel *>(name)->text(), waiting);
}

void TestMainWindow::tooltips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("help") << "btn_show_help" << "查看使用帮助";
    QTest::newRow("close") << "btn_close_window" << "关闭软件";
    QTest::newRow("minimize") << "btn_minimize_window" << "最小化";
    QTest::newRow("burn") << "btn_start_burn" << "开始烧录";
    QTest::newRow("refresh") << "btn_refresh_device" << "刷新设备";
    // An empty text is an expectation as well: a tooltip added to this button would fail the row.
    QTest::newRow("config has none") << "btn_get_upg_dir" << "";
}

void TestMainWindow::tooltips()
{
    QFETCH(QString, name);
    QFETCH(QString, tooltip);
    QCOMPARE(window->findChild<QWidget *>(name)->toolTip(), tooltip);
}

// Lists fragments that have to occur somewhere in the style sheet. Their order and the text
// between them stay free, but spacing inside a fragment counts.
void TestMainWindow::style_sheets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("fragments");

    QTest::newRow("close") << "btn_close_window"
                           << QStringList({"rgb(31, 38, 48)", "border-radius: 15px", "outset",
                                           "bold 20px", ":pressed", "rgb(90, 90, 90)", ":hover",
                                           "rgb(103, 103, 103)", "inset"});
    QTest::newRow("help") << "btn_show_help" << QStringList({"rgb(31, 38, 48)", "border-radius: 25px"});
    QTest::newRow("refresh") << "btn_refresh_device"
                             << QStringList({"rgb(62, 74, 90)", "border-radius: 10px", ":disabled",
                                             "black", "rgb(42, 51, 66)"});
    QTest::newRow("direct burn") << "btn_direct_burn"
                                 << QStringList({":/pic/pic/btn_press_bg.png", ":/pic/pic/btn_bg.png", "grey"});
    QTest::newRow("background") << "lb_background" << QStringList({"border-image: url(:/pic/pic/choice_item_bg.png)"});
    QTest::newRow("stack") << "stackedWidget" << QStringList({"rgba(255, 255, 255, 0%)"});
    QTest::newRow("devices") << "cb_show_valid_com"
                             << QStringList({"22pt \"Times New Roman\"", ":/pic/pic/drop_down_bg.png",
                                             "::drop-down", "width: 50px", ":/pic/pic/drop_down_btn.png"});
    QTest::newRow("progress") << "pgb_show_upg_status" << QStringList({"#05B8CC", "text-align: center"});
    QTest::newRow("config path") << "le_show_dir_select"
                                 << QStringList({"border-radius: 10px", "padding: 10px 8px", "9679",
                                                 "min-width: 200px", "min-height: 30px"});
}

void TestMainWindow::style_sheets()
{
    QFETCH(QString, name);
    QFETCH(QStringList, fragments);
    const QString sheet = window->findChild<QWidget *>(name)->styleSheet();
    for (const QString &fragment : fragments)
        QVERIFY2(sheet.contains(fragment), qPrintable(name + ": " + fragment));
}

// These are the pictures the style sheets name, and a missing one does not keep the window from
// opening. The sizes reveal a file swapped for another.
void TestMainWindow::pictures_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QSize>("size");
    QTest::newRow("background") << ":/pic/pic/choice_item_bg.png" << QSize(1366, 768);
    QTest::newRow("selector") << ":/pic/pic/drop_down_bg.png" << QSize(400, 66);
    QTest::newRow("selector button") << ":/pic/pic/drop_down_btn.png" << QSize(65, 66);
    QTest::newRow("direct burn") << ":/pic/pic/btn_press_bg.png" << QSize(170, 50);
    QTest::newRow("direct burn hover") << ":/pic/pic/btn_bg.png" << QSize(160, 50);
}

void TestMainWindow::pictures()
{
    QFETCH(QString, resource);
    QFETCH(QSize, size);
    // Loads from the resources built into the program. The image is null when the path is not
    // there or the data cannot be decoded.
    const QImage image(resource);
    QVERIFY2(!image.isNull(), qPrintable(resource));
    QCOMPARE(image.size(), size);
}

void TestMainWindow::background_is_painted()
{
    const QImage shot = window->grab().toImage();
    QCOMPARE(shot.size(), QSize(1056, 648));
    // The title band of the background picture: opaque and dark blue.
    const QColor title = shot.pixelColor(600, 20);
    QCOMPARE(title.alpha(), 255);
    QVERIFY2(title.blue() > title.red() && title.value() < 128, qPrintable(title.name()));
    // An action button in its own colour.
    const QColor button = shot.pixelColor(905, 90 + 110 + 25);
    QCOMPARE(button, QColor(62, 74, 90));
}

// Lists the signals, slots and invokable methods the class declares itself, in order of
// declaration, so adding or moving one changes the result. Qt connects slots by name when they are
// called on_object_signal, and the name that starts with do_on_ falls outside that rule.
void TestMainWindow::slots_in_order()
{
    const QMetaObject &meta = MainWindowWidget::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    QCOMPARE(methods, QStringList({"on_btn_close_window_clicked()", "on_btn_refresh_device_clicked()",
                                   "on_btn_get_upg_dir_clicked()", "on_btn_minimize_window_clicked()",
                                   "on_btn_start_burn_clicked()",
                                   "do_on_cb_show_valid_com_currentIndexChanged(int)",
                                   "on_btn_direct_burn_clicked()", "on_btn_show_help_clicked()"}));
}

void TestMainWindow::drag_moves_the_window()
{
    auto *background = child<QWidget>("lb_background");
    const QPoint start = window->pos();
    send_mouse(background, QEvent::MouseButtonPress, QPoint(300, 50), Qt::LeftButton);
    send_mouse(background, QEvent::MouseMove, QPoint(350, 80), Qt::LeftButton);
    // The pointer went from (300, 50) to (350, 80), and the window follows by the difference of
    // (50, 30).
    QCOMPARE(window->pos(), start + QPoint(50, 30));
    // The pressed point stays under the pointer: the next move is relative again.
    send_mouse(background, QEvent::MouseMove, QPoint(310, 40), Qt::LeftButton);
    // The window now stands at start + (50, 30), so the local point (310, 40) is start + (360, 70)
    // on the screen. Less the pressed point (300, 50) that leaves start + (60, 20).
    QCOMPARE(window->pos(), start + QPoint(60, 20));
    send_mouse(background, QEvent::MouseButtonRelease, QPoint(310, 40), Qt::NoButton);
    // A move without a held button, after the release: the window must stay where it was dropped.
    send_mouse(background, QEvent::MouseMove, QPoint(400, 400), Qt::NoButton);
    QCOMPARE(window->pos(), start + QPoint(60, 20));
}

void TestMainWindow::title_buttons_do_not_drag()
{
    auto *minimize = child<QPushButton>("btn_minimize_window");
    const QPoint start = window->pos();
    QTest::mousePress(minimize, Qt::LeftButton, Qt::NoModifier, QPoint(15, 15));
    // The left button is held, but the press went to the title button. A move over the background
    // must not start a drag from that.
    send_mouse(child<QWidget>("lb_background"), QEvent::MouseMove, QPoint(400, 300), Qt::LeftButton);
    QCOMPARE(window->pos(), start);
    // Released away from the button: no click.
    QTest::mouseRelease(minimize, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QVERIFY(!log->contains(QStringLiteral("minimize the window")));
}

// Clicks a spot where just the background lies, above the stack and clear of the top bar buttons.
// Each click is a press with its release.
void TestMainWindow::press_background(int times)
{
    auto *background = child<QWidget>("lb_background");
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(background, Qt::LeftButton, Qt::NoModifier, QPoint(500, 60));
}

// Within one window each press from the sixth on enters: six presses give 1 entry and eight give 8
// - 5 = 3.
void TestMainWindow::hidden_entry_data()
{
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("window_msec");
    QTest::addColumn<int>("pause_after_first_msec");
    QTest::addColumn<int>("entries");

    // Quick presses within the one-second window; a pause longer than a
    // shortened window stands for one longer than the second.
    QTest::newRow("five quick presses") << 5 << 1000 << 0 << 0;
    QTest::newRow("six quick presses") << 6 << 1000 << 0 << 1;
    QTest::newRow("eight quick presses") << 8 << 1000 << 0 << 3;
    QTest::newRow("six spread over more than the window") << 6 << 20 << 200 << 0;
    // The pause lets the window of the first press run out. The second press only finds that out,
    // which leaves five of the seven, one too few.
    QTest::newRow("a new window after the old ran out") << 7 << 20 << 200 << 0;
}

void TestMainWindow::hidden_entry()
{
    QFETCH(int, presses);
    QFETCH(int, window_msec);
    QFETCH(int, pause_after_first_msec);
    QFETCH(int, entries);

    // The first value is the window for counting presses, the second the delay of the status
    // timer. That one stays long so that it does not interfere.
    window->set_timer_intervals(window_msec, 5000);
    ModalWatch watch;
    press_background(1);
    // The pause falls after the first press, which has opened the window. At 200 ms it is ten
    // times the shortened window of 20 ms.
    if (pause_after_first_msec > 0)
        QTest::qWait(pause_after_first_msec);
    press_background(presses - 1);

    QCOMPARE(log->count_containing(QStringLiteral("click btn direct burn")), entries);
    QCOMPARE(log->count_containing(QStringLiteral("has get into the direct burn")), entries);
    // No device and no configuration: the entry opens nothing.
    QCOMPARE(watch.seen.size(), 0);
    QVERIFY(!log->contains(QStringLiteral("finish drect burn")));
}

void TestMainWindow::close_ends_the_process()
{
    // The list is shared by the whole run, so earlier entries have to go before the exact
    // comparison.
    exit_codes.clear();
    QTest::mouseClick(child<QPushButton>("btn_close_window"), Qt::LeftButton);
    QCOMPARE(exit_codes, QList<int>({0}));
    QCOMPARE(log->count_containing(QStringLiteral("close window")), 1);
}

// The click takes effect before it returns, so window state and log can be checked straight away.
void TestMainWindow::minimize()
{
    QTest::mouseClick(child<QPushButton>("btn_minimize_window"), Qt::LeftButton);
    QVERIFY(window->windowState() & Qt::WindowMinimized);
    QCOMPARE(log->count_containing(QStringLiteral("minimize the window")), 1);
}

void TestMainWindow::help_message()
{
    ModalWatch watch;
    QPoint toast_pos;
    // Starts as true, so the check below also fails when the message never appeared and the
    // handler did not run.
    bool help_disabled = true;
    // Set up before the click, because the click returns only after the message has been closed.
    // What happens while it is open can be seen from this handler alone.
    watch.answer_next([&](QWidget *w) {
        toast_pos = w->pos();
        help_disabled = !child<QPushButton>("btn_show_help")->isEnabled();
        ModalWatch::press_close_button(w);
    });
    QTest::mouseClick(child<QPushButton>("btn_show_help"), Qt::LeftButton);

    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).title, QStringLiteral("使用方法和错误提示(可滚动):"));
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("先刷新设备，再选择升级配置，然后开始烧录"));
    // The window stands at (100, 50) since init(), so the message opens 200 to the right and 100
    // below its corner.
    QCOMPARE(toast_pos, QPoint(300, 150));
    QVERIFY(!help_disabled);
    const int start = log->index_of(QStringLiteral("click btn helper"));
    QVERIFY(start >= 0);
    // The first text is also the beginning of the second one. Searching from start + 1 keeps the
    // opening entry from being found twice.
    QVERIFY(log->index_of(QStringLiteral("click btn helper finish"), start + 1) > start);
}

// The file name has to match in full and in case, so upg.ini and the lower-case spelling are
// refused. A wrong file clears the path field, whereas cancelling keeps the earlier choice.
void TestMainWindow::choose_configuration_data()
{
    QTest::addColumn<QString>("chosen");     // below the working folder; empty: cancel
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("keeps_previous_path");

    const QString wrong = QStringLiteral("文件选择错误，请正确选择解压的升级包中的7K30A_upg.ini文件以确保升级配置正确");
    QTest::newRow("right name") << "bundle_b/7K30A_upg.ini" << "" << "文件选择成功" << false;
    QTest::newRow("upg.ini") << "other/upg.ini" << wrong << "文件选择错误" << false;
    QTest::newRow("other.ini") << "other/other.ini" << wrong << "文件选择错误" << false;
    QTest::newRow("lower-case name") << "other/7k30a_upg.ini" << wrong << "文件选择错误" << false;
    QTest::newRow("cancelled") << "" << "文件选择失败, 请确认已经选择好文件" << "文件选择失败" << true;
}

void TestMainWindow::choose_configuration()
{
    QFETCH(QString, chosen);
    QFETCH(QString, message);
    QFETCH(QString, status);
    QFETCH(bool, keeps_previous_path);

    // The same first choice in every row gives the second dialog a known start folder and a path
    // that can be kept or cleared.
    const QString first = work.file_path(QStringLiteral("bundle_a/7K30A_upg.ini"));
    QVERIFY(work.write_file(QStringLiteral("bundle_a/7K30A_upg.ini"), "[upgrade]\n"));
    const QString full = chosen.isEmpty() ? QString() : work.file_path(chosen);
    // The file must exist before the dialog can choose it. Its content plays no part, as the rows
    // differ in name alone.
    if (!chosen.isEmpty())
        QVERIFY(work.write_file(chosen, "[upgrade]\n"));
    auto *path = child<QLineEdit>("le_show_dir_select");

    // A first, good choice; it also moves the start folder of the next one.
    ModalWatch watch;
    QString caption, start_folder;
    QStringList filters;
    // Captures what the dialog shows before answering it, since the dialog is gone when the click
    // returns. choose_file() returns a handler, which is called at once with this dialog.
    watch.answer_next([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        ModalWatch::choose_file(first)(w);
    });
    QTest::mouseClick(child<QPushButton>("btn_get_upg_dir"), Qt::LeftButton);
    QCOMPARE(caption, QStringLiteral("选择升级配置文件"));
    QCOMPARE(filters, QStringList({QStringLiteral("升级配置文件 (*.ini)")}));
    QCOMPARE(path->text(), first);
    QCOMPARE(Configs::get_instance()->get_last_path(), work.file_path(QStringLiteral("bundle_a")));
    QVERIFY(log->contains(QStringLiteral("get_upg_dir succeed path is")));

    // Drops the success entry of the first choice, which would otherwise satisfy the check at the
    // end.
    log->clear();
    watch.answer_next([&](QWidget *w) {
        start_folder = qobject_cast<QFileDialog *>(w)->directory().absolutePath();
        if (full.isEmpty())
            ModalWatch::cancel(w);
        else
            ModalWatch::choose_file(full)(w);
    });
    // A refused or cancelled choice opens a message as a third window. Handlers are used up in
    // order, so this one has to be added after the one for the dialog.
    if (!message.isEmpty())
        watch.answer_next(ModalWatch::press_close_button);
    QTest::mouseClick(child<QPushButton>("btn_get_upg_dir"), Qt::LeftButton);

    QCOMPARE(start_folder, work.file_path(QStringLiteral("bundle_a")));
    // Two dialogs, plus the message when there is one.
    QCOMPARE(watch.seen.size(), message.isEmpty() ? 2 : 3);
    if (!message.isEmpty()) {
        QCOMPARE(watch.seen.at(2).class_name, QStringLiteral("Toast"));
        QCOMPARE(watch.seen.at(2).text, message);
    }
    // The local variable of the same name hides the method, hence this->.
    QCOMPARE(this->status(), status);
    const bool good = message.isEmpty();
    // Three outcomes: a good choice shows the new path, cancelling keeps the path of bundle_a, and
    // a wrong file leaves the field empty.
    QCOMPARE(path->text(), good ? full : keeps_previous_path ? first : QString());
    // The remembered folder moves with a good choice alone. After a wrong file from other/ it is
    // still bundle_a.
    QCOMPARE(Configs::get_instance()->get_last_path(),
             good ? QFileInfo(full).absolutePath() : work.file_path(QStringLiteral("bundle_a")));
    QVERIFY(log->contains(QStringLiteral("start get_upg_dir")));
    QCOMPARE(log->contains(QStringLiteral("get_upg_dir succeed path is")), good);
}

void TestMainWindow::refresh_without_devices()
{
    // A stale value shows until the refresh resets it.
    child<QLabel>("lb_show_model_text")->setText(QStringLiteral("old"));

    ModalWatch watch;
    bool buttons_off_meanwhile = false;
    QString status_meanwhile;
    // Runs while the message is open and the refresh has not finished. The buttons that start work
    // must be off at that time, but the window can still be closed.
    watch.answer_next([&](QWidget *) {
        buttons_off_meanwhile = !child<QPushButton>("btn_refresh_device")->isEnabled()
                                && !child<QPushButton>("btn_start_burn")->isEnabled()
                                && !child<QPushButton>("btn_get_upg_dir")->isEnabled()
                                && !child<QPushButton>("btn_show_help")->isEnabled()
                                && child<QPushButton>("btn_close_window")->isEnabled();
        status_meanwhile = status();
        // Otherwise left alone: the message closes on its own.
    });
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    // The click starts work that goes on in the background, so the results may be read only after
    // this returns.
    QVERIFY(settle());

    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).text, QStringLiteral("刷新超时或无设备接入，未获得有效设备信息"));
    QVERIFY(buttons_off_meanwhile);
    // The status line first repeats the message and changes to the completed text once the message
    // has closed.
    QCOMPARE(status_meanwhile, QStringLiteral("刷新超时或无设备接入，未获得有效设备信息"));
    QCOMPARE(watch.open_count(), 0);

    QCOMPARE(status(), QStringLiteral("刷新完成"));
    QCOMPARE(child<QComboBox>("cb_show_valid_com")->count(), 0);
    // Includes the model label set to "old" above, so the reset happens even when no device is
    // found.
    for (const QString &name : value_labels)
        QCOMPARE(window->findChild<QLabel *>(name)->text(), waiting);
    QVERIFY(child<QPushButton>("btn_refresh_device")->isEnabled());
    QVERIFY(!child<QPushButton>("btn_direct_burn")->isEnabled());
    QVERIFY(log->contains(QStringLiteral("start refresh")));
    QVERIFY(log->contains(QStringLiteral("refresh finish get 0 devices")));

    // The idle text comes back with the status timer (shortened from its 5 s).
    QSignalSpy ticks(child<QTimer>("status_timer"), &QTimer::timeout);
    // The spy is already listening at this point, so a tick after 50 ms cannot be missed. The
    // first value keeps the one-second window for presses.
    window->set_timer_intervals(1000, 50);
    QVERIFY(ticks.wait(10000));
    QCOMPARE(status(), QStringLiteral("等待操作中"));
}

void TestMainWindow::burn_without_device_and_refused_entry()
{
    ModalWatch watch;
    bool message_stays = false;
    watch.answer_next([&message_stays](QWidget *w) {
        // Looks again after half a second, to show that this message waits for the user, unlike
        // the one after a refresh. With w as context the timer does nothing if the message is
        // gone, and message_stays remains false.
        QTimer::singleShot(500, w, [w, &message_stays]() {
            message_stays = w->isVisible();
            ModalWatch::press_close_button(w);
        });
    });
    QTest::mouseClick(child<QPushButton>("btn_start_burn"), Qt::LeftButton);
    // Needed before the log and the status line are read, as the burn ends in a worker after the
    // click has returned.
    QVERIFY(settle());

    // Without a device or a configuration the burn ends at once with result -1, which the log
    // records. The elapsed time of 0 seconds is part of the compared text, so a burn that first
    // waited would fail here.
    const QString text = QStringLiteral("烧录失败，升级配置打开失败（升级配置无法读取），过程耗时 0 秒, 请重新升级");
    QCOMPARE(watch.seen.size(), 1);
    QCOMPARE(watch.seen.at(0).text, text);
    QVERIFY(message_stays);
    // The message keeps the code's text; the status line says why.
    QCOMPARE(status(), QStringLiteral("烧录失败：升级配置无法读取，过程耗时 0 秒，请重新升级"));
    QVERIFY(log->contains(QStringLiteral("start burn button click")));
    QVERIFY(log->contains(QStringLiteral("finish upg")));
    QVERIFY(log->contains(QStringLiteral("finish burn ret is:  -1")));
    QVERIFY(child<QPushButton>("btn_start_burn")->isEnabled());

    // The window stays working after a burn: the hidden entry is refused and
    // the result stays in the status line.
    press_background(6);
    QCOMPARE(log->count_containing(QStringLiteral("has not get into the direct burn, is working")), 1);
    QVERIFY(!log->contains(QStringLiteral("click btn direct burn")));

    // A completed refresh releases the window again.
    watch.leave_next();
    QTest::mouseClick(child<QPushButton>("btn_refresh_device"), Qt::LeftButton);
    QVERIFY(settle());
    // The first press only finds the old window run out (shortened to let it
    // run out at once); six more open a new one-second window.
    window->set_timer_intervals(1, 5000);
    QTest::qWait(20);
    // Uses up the window left over from the six refused presses. Without this press the next six
    // would lose their first one to it.
    press_background(1);
    window->set_timer_intervals(1000, 5000);
    // Exactly six, so that one entry is expected. The window was set back to a second beforehand,
    // as 1 ms would not hold six presses.
    press_background(6);
    QCOMPARE(log->count_containing(QStringLiteral("has get into the direct burn")), 1);
}

// Widgets need a full QApplication, so this main differs from the one for tests without a GUI.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
