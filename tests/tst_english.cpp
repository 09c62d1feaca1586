// The interface in English: no window shows a Chinese character, and every
// text wider than its fixed place shows elided with the whole in its tooltip.
#include "burnfiledialog.h"
#include "fitted.h"
#include "history/historystore.h"
#include "historybackend.h"
#include "historywindow.h"
#include "mainwindowwidget.h"
#include "process/burnresult.h"
#include "toast.h"
#include "utilities/configs.h"
#include "utilities/translation.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// Every text of root and its children that a user can see or hover.
QStringList visible_texts(QWidget *root)
{
    QStringList texts{root->windowTitle(), root->toolTip()};
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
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
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(chinese(visible_texts(&window)), QStringList());
    QCOMPARE(badly_fitted(&window), QStringList());
    // Translated texts are English indeed.
    QCOMPARE(window.findChild<QPushButton *>("btn_refresh_device")->text(), QStringLiteral("Refresh"));
    // The status caption is shown whole, in the gap before the status text where it needs it.
    QCOMPARE(caption_problem(window.findChild<QLabel *>("label_2"), QRect(270, 470, 51, 31),
                             QStringLiteral("State:")),
             QString());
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
    store.begin(interrupted);
    QVERIFY(store.flush(QDeadlineTimer(60000), 60000).empty());
    HistoryWindow window(&store, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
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
    QVERIFY(!install_translation(QStringLiteral("fr"), &error));
    QVERIFY2(error.contains(QStringLiteral("\"fr\"")), qPrintable(error));
}

QTEST_MAIN(TestEnglish)
#include "tst_english.moc"
