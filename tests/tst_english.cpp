// The interface in English: no window shows a Chinese character, and every
// text wider than its fixed place shows elided with the whole in its tooltip.
#include "burnfiledialog.h"
#include "fitted.h"
#include "history/historystore.h"
#include "historybackend.h"
#include "historywindow.h"
#include "mainwindowwidget.h"
#include "package/upgrade_package_packer.h"
#include "process/burnresult.h"
#include "process/currentversions.h"
#include "toast.h"
#include "utilities/configs.h"
#include "utilities/translation.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Besides ideographs (4E00 to 9FFF) it covers CJK punctuation (3000 to 303F) and full-width forms
// (FF00 to FFEF), so an English text left with a full-width colon or comma is caught too.
const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// Every text of root and its children that a user can see or hover.
QStringList visible_texts(QWidget *root)
{
    QStringList texts{root->windowTitle(), root->toolTip()};
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren leaves out root itself but includes hidden children, so texts that are not on
    // screen yet are collected as well.
    widgets << root;
    for (QWidget *w : widgets) {
        texts << w->toolTip() << w->statusTip() << w->accessibleName();
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            texts << edit->text() << edit->placeholderText();
        if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
            texts << edit->toPlainText() << edit->placeholderText();
        if (auto *box = qobject_cast<QGroupBox *>(w))
            texts << box->title();
        if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        }
        // Table headers are item views too, so some texts are collected twice, which does not
        // matter to a search. Cells give both text and tooltip, since the tooltip may hold what an
        // elided cell leaves out.
        if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            if (QAbstractItemModel *model = view->model()) {
                for (int c = 0; c < model->columnCount(); ++c) {
                    texts << model->headerData(c, Qt::Horizontal).toString();
                    for (int r = 0; r < model->rowCount(); ++r)
                        texts << model->index(r, c).data().toString()
                              << model->index(r, c).data(Qt::ToolTipRole).toString();
                }
            }
        }
    }
    return texts;
}

// Returns the offending texts instead of a flag, so a comparison with an empty list can show one
// of them when it fails.
QStringList chinese(const QStringList &texts)
{
    QStringList found;
    for (const QString &text : texts) {
        if (text.contains(han))
            found << text;
    }
    return found;
}

} // namespace

// The installed language is shared by the whole process, and Qt Test runs the slots in the order
// declared. initTestCase sets English for those that follow; the one test that switches to another
// language comes last and puts English back.
class TestEnglish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void main_window();
    void direct_burn_dialog();
    void message();
    void history_window();
    void result_messages();
    void unknown_language_is_refused();
    void reasons_data();
    void reasons();
    void result_details();
    void help_window();
    void qt_dialogs_follow_the_language_data();
    void qt_dialogs_follow_the_language();
};

void TestEnglish::initTestCase()
{
    QString error;
    QVERIFY2(install_translation(QStringLiteral("en"), &error), qPrintable(error));
}

void TestEnglish::main_window()
{
    MainWindowWidget window;
    window.show();
    // Waits for the window to be exposed, so that texts and widths are read from a window that has
    // been laid out at its real size.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(chinese(visible_texts(&window)), QStringList());
    QCOMPARE(badly_fitted(&window), QStringList());
    // Translated texts are English indeed.
    QCOMPARE(window.findChild<QPushButton *>("btn_refresh_device")->text(), QStringLiteral("Refresh"));
    // The status caption is shown whole, in the gap before the status text where it needs it.
    QCOMPARE(caption_problem(window.findChild<QLabel *>("label_2"), QRect(270, 470, 51, 31),
                             QStringLiteral("State:")),
             QString());
    // The caption's place starts at x = 270 and is 51 wide, so its right edge is 320 (270 + 51 -
    // 1). It may grow into the gap but must end left of 340, before the status text.
    QVERIFY(window.findChild<QLabel *>("label_2")->geometry().right() < 340);
}

void TestEnglish::direct_burn_dialog()
{
    BurnFileDialog dialog(0, 0, QString(), QString(), Configs::get_instance(), nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(chinese(visible_texts(&dialog)), QStringList());
    QCOMPARE(badly_fitted(&dialog), QStringList());
}

void TestEnglish::message()
{
    Toast toast(0, 0, QStringLiteral("Burn succeeded"), nullptr);
    toast.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toast));
    QCOMPARE(chinese(visible_texts(&toast)), QStringList());
}

void TestEnglish::history_window()
{
    HistoryBackend backend(QStringLiteral("sqlite"));
    QVERIFY2(backend.error().isEmpty(), qPrintable(backend.error()));
    HistoryStore store(backend.settings(), backend.journal_folder(), nullptr);
    // Rows keep the tool's own texts; the window shows them in English.
    // (What the user named, like the station, is shown as it is.)
    BurnRecord interrupted;
    interrupted.station = QStringLiteral("line-1");
    // One success and two failures, each begun and then finished under the key that begin
    // returned. The stored message is the untranslated source text, so English appears in the
    // window only if the row is translated on its way to the screen.
    for (int code : {0, -3, -11}) {
        BurnRecord record = interrupted;
        record.port = QStringLiteral("ttyUSB0");
        record.serial = QStringLiteral("SN-1");
        const qint64 key = store.begin(record);
        record.finished = true;
        record.result = code;
        record.message = burn_result_source_message(code);
        store.finish(key, record);
    }
    // Begun and never finished, like a burn cut off midway. It makes the fourth row and brings the
    // texts for an unfinished burn under the check.
    store.begin(interrupted);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The rows need not be there when the window appears, so the count is polled; reading the
    // texts sooner could pass on an empty table.
    QTRY_COMPARE(window.findChild<QAbstractItemView *>()->model()->rowCount(), 4);
    const QStringList found = chinese(visible_texts(&window));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(" | ")));
}

void TestEnglish::result_messages()
{
    for (int code : {0, -1, -2, -3, -4, -5, -6, -7, -8, -11, -42})
        QVERIFY2(!burn_result_message(code).contains(han), qPrintable(burn_result_message(code)));
    // What the history keeps does not change with the language.
    QCOMPARE(burn_result_source_message(0), QStringLiteral("烧录成功"));
}

void TestEnglish::unknown_language_is_refused()
{
    QString error;
    // A refusal must also leave English in place: the tests that follow rely on it without
    // installing it again.
    QVERIFY(!install_translation(QStringLiteral("fr"), &error));
    QVERIFY2(error.contains(QStringLiteral("\"fr\"")), qPrintable(error));
}

void TestEnglish::reasons_data()
{
    QTest::addColumn<QString>("key");
    // The rows come from the key list itself, so a newly added reason is tested without a change
    // here.
    for (const QString &key : burn_reason_keys())
        QTest::newRow(qPrintable(key)) << key;
}

void TestEnglish::reasons()
{
    QFETCH(QString, key);
    const QString text = burn_reason_text(key);
    QVERIFY2(!text.isEmpty() && !text.contains(han), qPrintable(text));
    // A case that stays attached but drops an acknowledgement is not said to be gone.
    if (key == QLatin1String("ack_timeout"))
        QVERIFY2(!text.contains(QStringLiteral("unplugged")), qPrintable(text));
}

// What failed and where, in English: the unit versions a case differs in,
// and why a package cannot be built.
void TestEnglish::result_details()
{
    QByteArray block(VerInfo::size, '\0');
    block[VerInfo::rx_ver] = 1;
    block[VerInfo::rx_ver + 3] = 2;
    const BundleVersions bundle{QStringLiteral("v1.0.0.2"), QStringLiteral("v1.0.0.4"),
                                QStringLiteral("v1.0.0.2"), QStringLiteral("1.0.0.3")};
    QCOMPARE(check_current(block, bundle).reason(),
             QStringLiteral("TX1 absent; TX2 absent; RX v1.0.0.2, want v1.0.0.4; BOX absent"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    Upgrade_package_packer packer;
    QCOMPARE(packer.pack({missing, "v1", dir.filePath(QStringLiteral("M")), "v1"}), -1);
    QCOMPARE(packer.last_error(), QStringLiteral("image %1 not found, or not a file").arg(missing));
    // The same arguments now fail for another reason: the missing bundle folder is reported
    // instead of the missing image, so the folder has to be checked first.
    packer.confine_to(dir.filePath(QStringLiteral("gone")));
    QCOMPARE(packer.pack({missing, "v1", dir.filePath(QStringLiteral("M")), "v1"}), -1);
    QCOMPARE(packer.last_error(),
             QStringLiteral("bundle folder %1 does not exist").arg(dir.filePath(QStringLiteral("gone"))));
}

void TestEnglish::help_window()
{
    // The settings' help is Chinese; the English screen shows its own, whose
    // heading is shown whole or elided with the whole on hover.
    MainWindowWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read while it is open: it lives on the stack of the click.
    bool seen = false;
    QString text;
    QStringList bad;
    bool title_fits = false;
    // Queued before the click, because mouseClick does not return while the help is open. The
    // timer fires in the event loop the open help runs, and copies what it finds into the locals,
    // since the widget is gone when the click returns.
    QTimer::singleShot(0, this, [&]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *help = qobject_cast<Toast *>(w);
            if (help == nullptr || !help->isVisible())
                continue;
            seen = true;
            text = help->findChild<QPlainTextEdit *>()->toPlainText();
            bad = badly_fitted(help);
            auto *title = help->findChild<QLabel *>("lb_toast_title");
            // Compares the width of the text now in the label with the room inside it, so an
            // elided heading passes and one cut off at the edge does not.
            title_fits = !title->text().contains(han)
                && title->fontMetrics().horizontalAdvance(title->text())
                    <= title->contentsRect().width();
            // Ends the help's event loop; without it the click below would not return.
            help->close();
        }
    });
    QTest::mouseClick(window.findChild<QPushButton *>("btn_show_help"), Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY2(!text.isEmpty() && !text.contains(han), qPrintable(text));
    // The help names the button by its caption, which main_window expects to be "Refresh", so the
    // two translations have to agree.
    QVERIFY2(text.contains(QStringLiteral("\"Refresh\"")), qPrintable(text));
    QCOMPARE(bad, QStringList());
    QVERIFY(title_fits);
}

void TestEnglish::qt_dialogs_follow_the_language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN") << true;
    QTest::newRow("en") << QStringLiteral("en") << false;
}

void TestEnglish::qt_dialogs_follow_the_language()
{
    QFETCH(QString, language);
    // Hides the function chinese() within this test, which is why han is matched directly below.
    QFETCH(bool, chinese);
    QString error;
    QVERIFY2(install_translation(language, &error), qPrintable(error));

    // Qt's own texts: standard buttons and the file dialog.
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    // The comparison works both ways: each text needs a Chinese character under zh_CN and must
    // have none under en.
    for (QAbstractButton *button : buttons.buttons())
        QVERIFY2(button->text().contains(han) == chinese, qPrintable(button->text()));
    QFileDialog dialog(nullptr, QStringLiteral("x"));
    // A native dialog has no Qt child widgets to inspect, so the labels and buttons are taken from
    // Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList texts;
    for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto *label = dialog.findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label != nullptr, name);
        texts << label->text();
    }
    auto *box = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(box != nullptr);
    for (QAbstractButton *button : box->buttons())
        texts << button->text();
    for (const QString &text : qAsConst(texts))
        QVERIFY2(text.contains(han) == chinese, qPrintable(texts.join(QStringLiteral(" | "))));
    // The rest of this test runs in English.
    QVERIFY(install_translation(QStringLiteral("en"), &error));
}

QTEST_MAIN(TestEnglish)
#include "tst_english.moc"
