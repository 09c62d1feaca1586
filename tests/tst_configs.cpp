/*
 * Checks how the settings file is found, read and changed. A test builds a TempWorkDir, which
 * becomes the current directory, writes an ini file into it and only then creates a Configs, since
 * the constructor already looks for the file. Getters are compared with the expected values and,
 * through LogCapture, with the expected log lines. After a setter, the bytes on disk are compared
 * with the expected ones, and mostly a copy under a new name is read again by other readers. The
 * process-wide instance is used by the first test alone; the others create objects of their own.
 */
#include "logcapture.h"
#include "tempworkdir.h"
#include "testfiles.h"
#include "utilities/configs.h"
#include "text/qtcompat.h"

#include <QDir>
#include <QSettings>
#include <QSysInfo>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Drops the "file:line " of the file-and-line form, after checking it.
QString without_place(const QString &line)
{
    // The line number may be any, so edits that move code in configs.cpp leave these tests alone.
    // Text without the expected place comes back with a mark in front and fails the caller's
    // comparison.
    static const QRegularExpression place(QStringLiteral(R"(^src/utilities/configs\.cpp \d+ )"));
    const QRegularExpressionMatch m = place.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("<no place> ") + line;
}

const QString settings_file = QStringLiteral("ini/7K30A_upgrader.ini");

// The settings file as it is now, under a name of its own: QSettings keeps
// what it read per file name and may not see a rewrite within the same
// millisecond that keeps the size.
QString copy_of_settings(const TempWorkDir &dir)
{
    // Counts through the whole process, so two copies made in one folder get different names. If
    // the copy fails, the result is a null text.
    static int copies = 0;
    const QString copy = dir.file_path(QStringLiteral("copy-%1.ini").arg(++copies));
    return QFile::copy(dir.file_path(settings_file), copy) ? copy : QString();
}

// Every value as QSettings reads the file, but the one the tool writes.
QMap<QString, QVariant> values_but_last_path(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    qtcompat::read_ini_as_utf8(settings);
    QMap<QString, QVariant> values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys) {
        // set_last_path() is meant to alter this key; the others must be equal before and after.
        // The map sorts by key, so a changed line order does not show here, only in a comparison
        // of the bytes.
        if (key != QLatin1String("app/last_path"))
            values.insert(key, settings.value(key));
    }
    return values;
}

// By hand: Qt 6 has no codec by name without Core5Compat.
QByteArray utf16(const QString &text, QSysInfo::Endian order)
{
    // Each QChar is one 16-bit unit: '[' (005B) becomes 5B 00 in little-endian order and 00 5B in
    // big-endian. No BOM is written; a row that wants one puts it in front.
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(order == QSysInfo::BigEndian ? high : low);
        bytes.append(order == QSysInfo::BigEndian ? low : high);
    }
    return bytes;
}

quint32 number(Configs &c, const QString &getter)
{
    if (getter == QLatin1String("baud"))
        return c.get_uart_baud();
    if (getter == QLatin1String("databit"))
        return c.get_uart_databit();
    return c.get_uart_stop_bit();
}

} // namespace

class TestConfigs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared here. A call to get_instance() in an earlier
    // test would use up the two creation messages that this one counts.
    void instance_without_file(); // first: creates the process-wide instance
    void numbers_data();
    void numbers();
    void parity_data();
    void parity();
    void ban_ports_data();
    void ban_ports();
    void extra_ports_data();
    void extra_ports();
    void sn_pair_data();
    void sn_pair();
    void messages_and_last_path_as_utf8_text();
    void set_last_path_reaches_the_file();
    void settings_follow_the_current_directory();
    void settings_from_a_given_file();
    void set_last_path_changes_one_line_data();
    void set_last_path_changes_one_line();
    void skip_current_changes_one_line_data();
    void skip_current_changes_one_line();
    void last_path_read_back_data();
    void last_path_read_back();
    void non_text_files_never_written_data();
    void non_text_files_never_written();
    void commas_read_whole_data();
    void commas_read_whole();
    void many_extra_ports_keep_their_order();
    void station_column_widths_data();
    void station_column_widths();
};

void TestConfigs::instance_without_file()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    Configs *instance = nullptr;
    {
        LogCapture log;
        // First asked for by workers at once: one instance, made once, and
        // belonging to the main thread, which outlives them.
        std::atomic_bool go{false};
        // Each worker writes its own element, so no lock is needed as long as nobody copies or
        // resizes the vector before the joins.
        QVector<Configs *> seen(4, nullptr);
        std::vector<std::thread> workers;
        for (int i = 0; i < seen.size(); ++i)
            workers.emplace_back([&, i]() {
                // Holds the workers back until all four exist, so that their first calls come as
                // close together as possible.
                while (!go.load()) {
                }
                seen[i] = Configs::get_instance();
            });
        go.store(true);
        for (std::thread &worker : workers)
            worker.join();
        instance = Configs::get_instance();
        QVERIFY(instance != nullptr);
        for (Configs *other : qAsConst(seen))
            QCOMPARE(other, instance);
        // A QObject belongs to the thread that constructs it. Here the first call comes from a
        // worker, so get_instance() has to hand the object to the main thread; left with a worker,
        // it would get no queued events after that thread ended.
        QCOMPARE(instance->thread(), QThread::currentThread());
        // Two messages for five calls: a second object made in the race would add its own.
        QCOMPARE(log.messages().size(), 2);
        QCOMPARE(without_place(log.messages()[0]), QStringLiteral("create a config"));
        QCOMPARE(without_place(log.messages()[1]),
                 QStringLiteral("Configs::Configs(QObject *parent) : QObject(parent): file not exist"));
    }

    LogCapture log;
    // 0xFFFFFFFF stands for no settings at all; a file with a missing or bad value gives
    // 0xFFFFFFFE. Each of the four getters logs one line, and the order of the calls fixes the
    // indexes below.
    QCOMPARE(instance->get_uart_baud(), 0xFFFFFFFFu);
    QCOMPARE(instance->get_uart_databit(), 0xFFFFFFFFu);
    QCOMPARE(instance->get_uart_stop_bit(), 0xFFFFFFFFu);
    QVERIFY(instance->get_uart_partitry().isNull());
    QCOMPARE(log.messages().size(), 4);
    QCOMPARE(without_place(log.messages()[0]), QStringLiteral("quint32 Configs::get_uart_baud(): setting is null"));
    QCOMPARE(without_place(log.messages()[1]), QStringLiteral("quint32 Configs::get_uart_databit(): setting is null"));
    QCOMPARE(without_place(log.messages()[2]), QStringLiteral("quint32 Configs::get_uart_stop_bit(): setting is null"));
    QCOMPARE(without_place(log.messages()[3]), QStringLiteral("quint32 Configs::get_uart_partitry(): setting is null"));

    QVERIFY(instance->get_last_path().isEmpty());
    QVERIFY(instance->get_msg(QStringLiteral("main_use_help")).isEmpty());
    QVERIFY(instance->get_sn_pair(0, 0).isEmpty());
    QVERIFY(instance->get_extra_port_list().isEmpty());
    // Has to stay the last of these calls, as the check below looks at the last message.
    QVERIFY(instance->get_ban_port_list().isEmpty());
    QCOMPARE(without_place(log.messages().last()),
             QStringLiteral("quint32 Configs::get_ban_port_list(): setting is null"));

    // Nothing is ever created on disk, not even by the one setter.
    instance->set_last_path(dir.path());
    // Gives a write put off to the event loop, as QSettings does, its chance to happen before the
    // folder is searched.
    QCoreApplication::processEvents();
    QVERIFY(instance->get_last_path().isEmpty());
    // Without NoDotAndDotDot the entries . and .. would count and no folder would be empty; Hidden
    // makes a dot file count too.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestConfigs::numbers_data()
{
    QTest::addColumn<QByteArray>("ini");
    // A plain literal streamed into a row arrives as QString, so the getter and logged columns
    // have that type. An empty logged text means that nothing may be logged.
    QTest::addColumn<QString>("getter");
    QTest::addColumn<quint32>("expected");
    QTest::addColumn<QString>("logged");
    QTest::newRow("baud 115200") << QByteArray("[serial]\nbaud=115200\n") << "baud" << 115200u << "";
    QTest::newRow("baud 0") << QByteArray("[serial]\nbaud=0\n") << "baud" << 0u << "";
    QTest::newRow("baud abc") << QByteArray("[serial]\nbaud=abc\n") << "baud" << 0xFFFFFFFEu
                              << "quint32 Configs::get_uart_baud(): value wrong = QVariant(QString, \"abc\")";
    QTest::newRow("baud empty") << QByteArray("[serial]\nbaud=\n") << "baud" << 0xFFFFFFFEu
                                << "quint32 Configs::get_uart_baud(): value wrong = QVariant(QString, \"\")";
    // -1 must not wrap round to 0xFFFFFFFF, which already means that there are no settings.
    QTest::newRow("baud negative") << QByteArray("[serial]\nbaud=-1\n") << "baud" << 0xFFFFFFFEu
                                   << "quint32 Configs::get_uart_baud(): value wrong = QVariant(QString, \"-1\")";
    // A missing key and an empty one return the same number; only the log tells QVariant(Invalid)
    // from an empty QString.
    QTest::newRow("baud missing") << QByteArray("[app]\nlast_path=x\n") << "baud" << 0xFFFFFFFEu
                                  << "quint32 Configs::get_uart_baud(): value wrong = QVariant(Invalid)";
    QTest::newRow("databit 8") << QByteArray("[serial]\ndatabit=8\n") << "databit" << 8u << "";
    QTest::newRow("databit x") << QByteArray("[serial]\ndatabit=x\n") << "databit" << 0xFFFFFFFEu
                               << "quint32 Configs::get_uart_databit(): value wrong = QVariant(QString, \"x\")";
    QTest::newRow("stopbit 1") << QByteArray("[serial]\nstopbit=1\n") << "stopbit" << 1u << "";
    QTest::newRow("stopbit missing") << QByteArray("[serial]\nbaud=9600\n") << "stopbit" << 0xFFFFFFFEu
                                     << "quint32 Configs::get_uart_stop_bit(): value wrong = QVariant(Invalid)";
}

void TestConfigs::numbers()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, getter);
    QFETCH(quint32, expected);
    QFETCH(QString, logged);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(ini));
    Configs configs;
    // Installed after the constructor, so that only what the getter logs is counted.
    LogCapture log;
    QCOMPARE(number(configs, getter), expected);
    if (logged.isEmpty()) {
        QVERIFY(log.messages().isEmpty());
    } else {
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(without_place(log.messages()[0]), logged);
    }
}

void TestConfigs::parity_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("logged");
    // The value is a character code of which the low 8 bits count: 78 is N, and 334 = 256 + 78 is
    // N as well. 4294967295 leaves 0xFF, which is still a text and not an error.
    QTest::newRow("78") << QByteArray("78") << "N" << false;
    QTest::newRow("69") << QByteArray("69") << "E" << false;
    QTest::newRow("334 cut to 8 bits") << QByteArray("334") << "N" << false;
    QTest::newRow("all ones") << QByteArray("4294967295") << QString(QChar(0xFF)) << false;
    QTest::newRow("letter") << QByteArray("N") << QString() << true;
    QTest::newRow("empty") << QByteArray("") << QString() << true;
}

void TestConfigs::parity()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QFETCH(bool, logged);
    TempWorkDir dir;
    QVERIFY(dir.write_settings("[serial]\npartitry=" + value + "\n"));
    Configs configs;
    LogCapture log;
    const QString parity = configs.get_uart_partitry();
    QCOMPARE(parity, expected);
    // A null and an empty QString compare equal, so the line above cannot tell them apart. Null is
    // how the getter reports a bad value.
    QCOMPARE(parity.isNull(), expected.isNull());
    QCOMPARE(log.messages().size(), logged ? 1 : 0);
    if (logged)
        QVERIFY(without_place(log.messages()[0])
                    .startsWith(QLatin1String("quint32 Configs::get_uart_partitry(): value wrong = ")));
}

void TestConfigs::ban_ports_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two") << QByteArray("[app]\nban_ports=COM3%COM4\n") << QStringList({"COM3", "COM4"});
    // Splitting at % keeps empty parts: an empty or missing value gives a list of one empty text,
    // not an empty list, and COM3%%COM4 gives three entries. get_extra_port_list() drops such
    // parts.
    QTest::newRow("empty") << QByteArray("[app]\nban_ports=\n") << QStringList({""});
    QTest::newRow("missing") << QByteArray("[app]\nlast_path=x\n") << QStringList({""});
    QTest::newRow("empty middle") << QByteArray("[app]\nban_ports=COM3%%COM4\n")
                                  << QStringList({"COM3", "", "COM4"});
    QTest::newRow("case kept") << QByteArray("[app]\nban_ports=com3%COM3\n") << QStringList({"com3", "COM3"});
}

void TestConfigs::ban_ports()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(ini));
    Configs configs;
    LogCapture log;
    QCOMPARE(configs.get_ban_port_list(), expected);
    // This getter logs its result even when all is well, and without the file and line that
    // without_place() looks for, so the raw message is compared.
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages()[0].startsWith(QLatin1String("ban port  (")), qPrintable(log.messages()[0]));
}

void TestConfigs::extra_ports_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two") << QByteArray("/dev/pts/3%/dev/pts/4") << QStringList({"/dev/pts/3", "/dev/pts/4"});
    // The parts are empty, 3, empty, 4, 3, empty: the empty ones go, the second 3 goes, and the
    // first appearance sets the order.
    QTest::newRow("empty parts and repeats")
        << QByteArray("%/dev/pts/3%%/dev/pts/4%/dev/pts/3%") << QStringList({"/dev/pts/3", "/dev/pts/4"});
    QTest::newRow("empty") << QByteArray("") << QStringList();
    QTest::newRow("separators only") << QByteArray("%%%") << QStringList();
}

void TestConfigs::extra_ports()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, expected);
    TempWorkDir dir;
    QVERIFY(dir.write_settings("[app]\nextra_ports=" + value + "\n"));
    Configs configs;
    QCOMPARE(configs.get_extra_port_list(), expected);
}

void TestConfigs::sn_pair_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tx 0") << 0 << 0 << "TX-PAIR-0";
    QTest::newRow("rx 3") << 3 << 1 << "RX-PAIR-3";
    QTest::newRow("box 1") << 1 << 2 << "BOX-PAIR-1";
    QTest::newRow("tx 255") << 255 << 0 << "TX-PAIR-255";
    QTest::newRow("rx 0 missing") << 0 << 1 << "";
    // Index 3 exists under [sn_pair_box] and index 0 under [sn_pair_tx], so a wrong unit that fell
    // back to a neighbouring section would return a text here and in the next row.
    QTest::newRow("unit 3") << 3 << 3 << QString();
    QTest::newRow("unit -1") << 0 << -1 << QString();
}

void TestConfigs::sn_pair()
{
    QFETCH(int, index);
    QFETCH(int, unit);
    QFETCH(QString, expected);
    TempWorkDir dir;
    QVERIFY(dir.write_settings("[sn_pair_tx]\n0=TX-PAIR-0\n255=TX-PAIR-255\n"
                               "[sn_pair_rx]\n3=RX-PAIR-3\n"
                               "[sn_pair_box]\n1=BOX-PAIR-1\n3=BOX-PAIR-3\n"));
    Configs configs;
    // unit picks the section (0 tx, 1 rx, 2 box) and index the key in it. quint8 limits the index
    // to 255, the highest key in the file above.
    const QString pair = configs.get_sn_pair(quint8(index), unit);
    QCOMPARE(pair, expected);
    // Units outside 0..2 are not read at all: a null text.
    if (unit < 0 || unit > 2)
        QVERIFY(pair.isNull());
}

void TestConfigs::messages_and_last_path_as_utf8_text()
{
    TempWorkDir dir;
    QVERIFY(dir.write_settings(QStringLiteral("[app]\nlast_path=D:/固件/7K30A\n"
                                              "[msg]\nmain_use_help=使用说明：先刷新设备，再选择升级文件\n"
                                              "empty=\n")
                                   .toUtf8()));
    Configs configs;
    QCOMPARE(configs.get_msg(QStringLiteral("main_use_help")), QStringLiteral("使用说明：先刷新设备，再选择升级文件"));
    QVERIFY(configs.get_msg(QStringLiteral("empty")).isEmpty());
    QVERIFY(configs.get_msg(QStringLiteral("no_such_key")).isEmpty());
    QCOMPARE(configs.get_last_path(), QStringLiteral("D:/固件/7K30A"));
}

void TestConfigs::set_last_path_reaches_the_file()
{
    TempWorkDir dir;
    QVERIFY(dir.write_settings(QStringLiteral("[app]\nlast_path=old\n[msg]\nmain_use_help=帮助\n").toUtf8()));
    const QString folder = dir.file_path(QStringLiteral("升级包 v1.0.0.3"));
    Configs configs;
    configs.set_last_path(folder);
    QCOMPARE(configs.get_last_path(), folder);
    // Written at once, without waiting for events.

    QSettings on_disk(dir.file_path(QStringLiteral("ini/7K30A_upgrader.ini")), QSettings::IniFormat);
    qtcompat::read_ini_as_utf8(on_disk);
    QCOMPARE(on_disk.value(QStringLiteral("app/last_path")).toString(), folder);
    QCOMPARE(on_disk.value(QStringLiteral("msg/main_use_help")).toString(), QStringLiteral("帮助"));
    // Checks the bytes themselves: an escaped form such as \x5347 for the first Chinese character
    // would read back equal and pass the checks above.
    QVERIFY(dir.read_file(QStringLiteral("ini/7K30A_upgrader.ini")).contains(folder.toUtf8()));

    // A fresh object on the same folder sees it too.
    Configs again;
    QCOMPARE(again.get_last_path(), folder);
}

void TestConfigs::settings_follow_the_current_directory()
{
    TempWorkDir with_file;
    QVERIFY(with_file.write_settings("[serial]\nbaud=9600\n"));
    // The file belongs under ini/, not beside it.
    QVERIFY(with_file.write_file(QStringLiteral("7K30A_upgrader.ini"), "[serial]\nbaud=1\n"));
    {
        Configs configs;
        QCOMPARE(configs.get_uart_baud(), 9600u);
    }
    // Being created later, this folder is now the current directory. It holds just the decoy
    // beside ini/, so a search in the wrong place would find baud=1 instead of nothing.
    TempWorkDir without_file;
    QVERIFY(without_file.write_file(QStringLiteral("7K30A_upgrader.ini"), "[serial]\nbaud=1\n"));
    LogCapture log;
    Configs configs;
    QCOMPARE(configs.get_uart_baud(), 0xFFFFFFFFu);
    QVERIFY(log.messages().first().endsWith(QLatin1String("file not exist")));
}

void TestConfigs::settings_from_a_given_file()
{
    TempWorkDir dir;
    QVERIFY(dir.write_settings("[serial]\nbaud=9600\n"));
    QVERIFY(dir.write_file("elsewhere/tool.ini", "[serial]\nbaud=4800\n"));
    QCOMPARE(Configs::default_path(), QDir::currentPath() + QStringLiteral("/ini/7K30A_upgrader.ini"));

    // Deletes the object it owns at the end of the test; declared after dir, it does so before dir
    // is destroyed.
    QObject owner;
    auto *given = new Configs(dir.file_path("elsewhere/tool.ini"), &owner);
    QCOMPARE(given->parent(), &owner);
    QCOMPARE(given->get_uart_baud(), 4800u);
    // Lives beside the first object with its own file: a path given to one must not move the
    // other.
    Configs current;
    QCOMPARE(current.get_uart_baud(), 9600u);

    // A missing file stays missing, whatever is set.
    LogCapture log;
    Configs missing(dir.file_path("nowhere/tool.ini"));
    QVERIFY(log.contains(QStringLiteral("file not exist")));
    QCOMPARE(missing.get_uart_baud(), 0xFFFFFFFFu);
    missing.set_last_path(dir.path());
    QVERIFY(!QFileInfo::exists(dir.file_path("nowhere")));
}

void TestConfigs::set_last_path_changes_one_line_data()
{
    // {P} stands for the new path as written.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QByteArray file = "; settings of the upgrader\n"
                            "[serial]\n"
                            "baud=115200\n"
                            "\n"
                            "[app]\n"
                            "# written by the tool\n"
                            "extra_ports=/dev/pts/3%/dev/pts/4\n"
                            "last_path=D:/old\n"
                            "ban_ports=\n"
                            "\n"
                            "[msg]\n"
                            "main_use_help=Hello, world\n";
    // Derived from the same text, the expected file differs in that single value and in nothing
    // else. The CRLF pair comes from these two by replacing every line end.
    QByteArray updated = file;
    updated.replace("last_path=D:/old", "last_path={P}");
    QByteArray crlf = file;
    crlf.replace("\n", "\r\n");
    QByteArray crlf_updated = updated;
    crlf_updated.replace("\n", "\r\n");
    const QByteArray bom = "\xEF\xBB\xBF";

    QTest::newRow("comments, order and blank lines") << file << updated;
    QTest::newRow("CRLF") << crlf << crlf_updated;
    QTest::newRow("UTF-8 BOM and CRLF") << bom + crlf << bom + crlf_updated;
    QTest::newRow("Chinese comment and value")
        << QString::fromUtf8("; 说明：工具只写这一行\n[app]\nlast_path=D:/旧的\n[msg]\nmain_use_help=帮助\n").toUtf8()
        << QString::fromUtf8("; 说明：工具只写这一行\n[app]\nlast_path={P}\n[msg]\nmain_use_help=帮助\n").toUtf8();
    // Blanks before the key and around the equals sign stay; those after the value go with it.
    QTest::newRow("blanks around the equals sign") << QByteArray("[app]\n  last_path = D:/old  \n")
                                                   << QByteArray("[app]\n  last_path = {P}\n");
    QTest::newRow("comment after the value") << QByteArray("[app]\nlast_path=D:/old ; last folder\n")
                                             << QByteArray("[app]\nlast_path={P} ; last folder\n");
    // The semicolon inside the quotes belongs to the value, the one after them starts the comment.
    // The new path needs no quotes, so the old ones go too.
    QTest::newRow("quoted value holding a semicolon")
        << QByteArray("[app]\nlast_path=\"D:/a;b\" ; c\nk=1\n")
        << QByteArray("[app]\nlast_path={P} ; c\nk=1\n");
    // A backslash at the line end carries the value on to the next line. Both lines have to be
    // replaced, or the b would be left behind as a stray line.
    QTest::newRow("value continued on the next line")
        << QByteArray("[app]\nlast_path=D:/a\\\nb\nk=1\n") << QByteArray("[app]\nlast_path={P}\nk=1\n");
    QTest::newRow("no line end at the end") << QByteArray("[app]\nlast_path=D:/old")
                                            << QByteArray("[app]\nlast_path={P}");
    // The new line goes right after the last key, before the blank line, so that the comment stays
    // with [msg].
    QTest::newRow("added after the last key of [app]")
        << QByteArray("[app]\nextra_ports=x\n\n; next\n[msg]\nk=v\n")
        << QByteArray("[app]\nextra_ports=x\nlast_path={P}\n\n; next\n[msg]\nk=v\n");
    // Added lines take the line end used in the file, and the unfinished last line gets one first.
    QTest::newRow("added to an [app] that ends the file")
        << QByteArray("[serial]\r\nbaud=1\r\n[app]") << QByteArray("[serial]\r\nbaud=1\r\n[app]\r\nlast_path={P}\r\n");
    // A blank line sets the new section off, but not in an empty file or after a mere BOM, as the
    // rows below show.
    QTest::newRow("[app] added") << QByteArray("[serial]\nbaud=1\n")
                                 << QByteArray("[serial]\nbaud=1\n\n[app]\nlast_path={P}\n");
    QTest::newRow("[app] added after a last line without line end")
        << QByteArray("[serial]\r\nbaud=1") << QByteArray("[serial]\r\nbaud=1\r\n\r\n[app]\r\nlast_path={P}\r\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray("[app]\nlast_path={P}\n");
    QTest::newRow("BOM only") << bom << bom + "[app]\nlast_path={P}\n";
    QTest::newRow("last_path of another section stays")
        << QByteArray("[msg]\nlast_path=keep\n[app]\nlast_path=old\n")
        << QByteArray("[msg]\nlast_path=keep\n[app]\nlast_path={P}\n");
    // [App] is another section, so its key is left alone and an [app] is added. Blanks inside the
    // brackets, as in the next row, make no such difference.
    QTest::newRow("sections are case-sensitive") << QByteArray("[App]\nlast_path=keep\n")
                                                 << QByteArray("[App]\nlast_path=keep\n\n[app]\nlast_path={P}\n");
    QTest::newRow("blanks inside the brackets") << QByteArray("[ app ]\nlast_path=old\n")
                                                << QByteArray("[ app ]\nlast_path={P}\n");
    // Both lines are changed, so the new path is read whichever of the two a reader takes.
    QTest::newRow("[app] twice") << QByteArray("[app]\nlast_path=a\n[x]\nk=1\n[app]\nlast_path=b\n")
                                 << QByteArray("[app]\nlast_path={P}\n[x]\nk=1\n[app]\nlast_path={P}\n");
}

void TestConfigs::set_last_path_changes_one_line()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(before));
    QVERIFY(dir.write_file(QStringLiteral("before.ini"), before));
    // Holds blanks, brackets and Chinese text but nothing that needs quotes or escapes in the
    // file, so {P} can be replaced by its plain UTF-8 bytes.
    const QString path = QString::fromUtf8("D:/固件/New folder (2)");

    Configs configs;
    configs.set_last_path(path);
    QCOMPARE(dir.read_file(settings_file), after.replace("{P}", path.toUtf8()));
    QCOMPARE(configs.get_last_path(), path);
    const QString written = copy_of_settings(dir);
    // A second Configs on a copy reads what is on disk rather than what the first object
    // remembers.
    QCOMPARE(Configs(written).get_last_path(), path);
    QCOMPARE(values_but_last_path(written),
             values_but_last_path(dir.file_path(QStringLiteral("before.ini"))));
}

void TestConfigs::skip_current_changes_one_line_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("was_on");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("after");

    const QByteArray app = "; the bench\r\n[app]\r\nlast_path=D:/x\r\n";
    QTest::newRow("missing: off, [station] added") << app << false << true
                                                 << app + "\r\n[station]\r\nskip_current=true\r\n";
    QTest::newRow("on, switched off") << QByteArray("[station]\nskip_current=true ; kept\n[app]\nk=1\n")
                                      << true << false
                                      << QByteArray("[station]\nskip_current=false ; kept\n[app]\nk=1\n");
    // The setter writes the word even if the meaning stays the same: 1 becomes true.
    QTest::newRow("1 reads as on") << QByteArray("[station]\nskip_current=1\n") << true << true
                                   << QByteArray("[station]\nskip_current=true\n");
    QTest::newRow("other text reads as off") << QByteArray("[station]\nskip_current=yes please\n")
                                             << false << false
                                             << QByteArray("[station]\nskip_current=false\n");
}

void TestConfigs::skip_current_changes_one_line()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, was_on);
    QFETCH(bool, on);
    QFETCH(QByteArray, after);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(before));

    Configs configs;
    QCOMPARE(configs.get_station_skip_current(), was_on);
    QVERIFY(configs.set_station_skip_current(on));
    QCOMPARE(dir.read_file(settings_file), after);
    QCOMPARE(configs.get_station_skip_current(), on);
    QCOMPARE(Configs(copy_of_settings(dir)).get_station_skip_current(), on);
}

void TestConfigs::station_column_widths_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<int>>("read");
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing: none, [station] added")
        << QByteArray("[app]\nk=1\n") << QList<int>() << QList<int>{120, 0, 80}
        << QByteArray("[app]\nk=1\n\n[station]\ncolumn_widths=120 0 80\n");
    // Two blanks between numbers make no empty entry, and the trailing comment survives the
    // change.
    QTest::newRow("read and replaced in place")
        << QByteArray("[station]\ncolumn_widths=90  60 ; kept\nskip_current=true\n") << QList<int>{90, 60}
        << QList<int>{100, 70} << QByteArray("[station]\ncolumn_widths=100 70 ; kept\nskip_current=true\n");
    // A list with a bad entry is no list: the table fits itself.
    QTest::newRow("not a number") << QByteArray("[station]\ncolumn_widths=90 wide 60\n") << QList<int>()
                                  << QList<int>{1} << QByteArray("[station]\ncolumn_widths=1\n");
    QTest::newRow("negative") << QByteArray("[station]\ncolumn_widths=90 -5\n") << QList<int>()
                              << QList<int>{2} << QByteArray("[station]\ncolumn_widths=2\n");
    // Reading and writing treat the limit differently: a stored 99999 voids the whole list, while
    // a 99999 to be written is cut to 10000.
    QTest::newRow("wider than any screen") << QByteArray("[station]\ncolumn_widths=99999\n") << QList<int>()
                                           << QList<int>{99999} << QByteArray("[station]\ncolumn_widths=10000\n");
}

void TestConfigs::station_column_widths()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<int>, read);
    QFETCH(QList<int>, written);
    QFETCH(QByteArray, after);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(before));

    Configs configs;
    QCOMPARE(configs.get_station_column_widths(), read);
    QVERIFY(configs.set_station_column_widths(written));
    QCOMPARE(dir.read_file(settings_file), after);
    // Read back as written, within bounds, by the next start.
    QList<int> bounded;
    for (int width : written)
        bounded << qMin(width, 10000);
    QCOMPARE(Configs(copy_of_settings(dir)).get_station_column_widths(), bounded);
}

void TestConfigs::last_path_read_back_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "D:/firmware/7K30A";
    QTest::newRow("blanks and brackets") << "bundles/New folder (2)";
    // QSettings splits an unquoted value at commas, so the setter must not write this one bare. In
    // commas_read_whole() the file comes from another hand and the blanks may change.
    QTest::newRow("comma") << "D:/a,b";
    QTest::newRow("semicolon") << "D:/a;b";
    QTest::newRow("equals sign") << "D:/a=b";
    QTest::newRow("quote") << "D:/a\"b";
    // Unescaped, the last backslash would continue the value on the next line and swallow
    // extra_ports, which last_path_read_back() checks too.
    QTest::newRow("backslashes") << "C:\\fw\\7K30A\\";
    // QSettings marks encoded variants with a leading @, so a literal one has to be written
    // doubled.
    QTest::newRow("leading @") << "@home/fw";
    QTest::newRow("leading and trailing blanks") << " fw ";
    QTest::newRow("hash") << "#fw";
    QTest::newRow("Chinese") << QString::fromUtf8("D:/固件/升级包");
    QTest::newRow("tab and line break") << "a\tb\nc";
    // Written as \x1 directly in front of b2, the escape would be read as the single number 1b2,
    // so the writer has to keep them apart. The C++ literal is split for the same reason.
    QTest::newRow("control character before hex digits") << QString::fromLatin1("a\x01" "b2");
    QTest::newRow("empty") << "";
}

void TestConfigs::last_path_read_back()
{
    QFETCH(QString, path);
    TempWorkDir dir;
    QVERIFY(dir.write_settings("[app]\nlast_path=old\nextra_ports=/dev/pts/3\n"));
    Configs configs;
    configs.set_last_path(path);
    // Three readers must agree: the object that wrote the path, plain QSettings, and a new Configs
    // on the copy.
    QCOMPARE(configs.get_last_path(), path);

    const QString written = copy_of_settings(dir);
    QSettings on_disk(written, QSettings::IniFormat);
    qtcompat::read_ini_as_utf8(on_disk);
    QCOMPARE(on_disk.value(QStringLiteral("app/last_path")).toString(), path);
    QCOMPARE(on_disk.value(QStringLiteral("app/extra_ports")).toString(), QStringLiteral("/dev/pts/3"));
    QCOMPARE(Configs(written).get_last_path(), path);
}

void TestConfigs::non_text_files_never_written_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QStringLiteral("[app]\r\nlast_path=D:/old\r\n[msg]\r\nmain_use_help=Hello\r\n");
    QTest::newRow("UTF-16 with BOM") << utf16(text, QSysInfo::LittleEndian).prepend("\xFF\xFE");
    // The text is pure ASCII, so in UTF-16 every byte is below 0x80 and would pass as UTF-8. Only
    // the zero bytes give it away.
    QTest::newRow("UTF-16 big-endian without BOM") << utf16(text, QSysInfo::BigEndian);
    QTest::newRow("random bytes") << QByteArray::fromHex("8f3ac1ff00e4b2917d5b617070");
    QTest::newRow("Latin-1") << QByteArray("[app]\nlast_path=D:/caf\xe9\n");
    // The first two bytes of "固", the file cut off after them.
    QTest::newRow("UTF-8 cut off at the end") << QByteArray("[app]\nlast_path=D:/\xe5\x9b");
    // ED A0 80 has the shape of a three-byte sequence but encodes D800, which UTF-8 does not
    // allow.
    QTest::newRow("UTF-8 surrogate half") << QByteArray("[app]\nlast_path=D:/\xed\xa0\x80\n");
}

void TestConfigs::non_text_files_never_written()
{
    QFETCH(QByteArray, bytes);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(bytes));

    LogCapture log;
    Configs configs;
    configs.set_last_path(QStringLiteral("D:/new"));
    // The second call shows that the file is refused again and that the message is not repeated.
    configs.set_last_path(QStringLiteral("D:/newer"));
    QCOMPARE(dir.read_file(settings_file), bytes);
    // No temporary or lock file may remain next to it, hidden ones included.
    QCOMPARE(QDir(dir.file_path(QStringLiteral("ini"))).entryList(QDir::Files | QDir::Hidden),
             QStringList({"7K30A_upgrader.ini"}));
    // Said once, naming the file.
    QCOMPARE(log.count_containing(QStringLiteral("not UTF-8 text")), 1);
    QVERIFY(log.contains(dir.file_path(settings_file)));
}

void TestConfigs::commas_read_whole_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QStringList>("expected");
    // QSettings reads an unquoted value with commas as a list and drops the blanks around them.
    // The getters join the parts with a comma and one blank, so "a,b" comes back as "a, b"; a
    // quoted value stays one text as written.
    QTest::newRow("help text") << QByteArray("[msg]\nmain_use_help=Hello, world\n") << "help"
                               << QStringList{"Hello, world"};
    QTest::newRow("help text, quoted") << QByteArray("[msg]\nmain_use_help=\"Hello, world\"\n")
                                       << "help" << QStringList{"Hello, world"};
    QTest::newRow("help text, Chinese")
        << QString::fromUtf8("[msg]\nmain_use_help=先刷新, 再选择升级文件,最后烧录\n").toUtf8() << "help"
        << QStringList{QString::fromUtf8("先刷新, 再选择升级文件, 最后烧录")};
    // The parts are joined before the split at %: /dev/ttyV0 and raw%/dev/pts/4 become one text
    // again, which then yields the two ports.
    QTest::newRow("extra ports") << QByteArray("[app]\nextra_ports=/dev/ttyV0,raw%/dev/pts/4\n")
                                 << "ports" << QStringList{"/dev/ttyV0, raw", "/dev/pts/4"};
    QTest::newRow("pairing value") << QByteArray("[sn_pair_rx]\n3=_rx,eu\n") << "pair"
                                   << QStringList{"_rx, eu"};
    QTest::newRow("last path") << QByteArray("[app]\nlast_path=D:/a,b\n") << "last"
                               << QStringList{"D:/a, b"};
}

void TestConfigs::commas_read_whole()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, getter);
    QFETCH(QStringList, expected);
    TempWorkDir dir;
    QVERIFY(dir.write_settings(ini));
    Configs configs;
    if (getter == QLatin1String("help"))
        QCOMPARE(QStringList{configs.get_msg(QStringLiteral("main_use_help"))}, expected);
    else if (getter == QLatin1String("ports"))
        QCOMPARE(configs.get_extra_port_list(), expected);
    else if (getter == QLatin1String("pair"))
        QCOMPARE(QStringList{configs.get_sn_pair(3, 1)}, expected);
    else
        QCOMPARE(QStringList{configs.get_last_path()}, expected);
}

void TestConfigs::many_extra_ports_keep_their_order()
{
    // 20,000 entries, each port twice; the first time counts.
    QStringList ports;
    for (int i = 0; i < 10000; ++i)
        ports << QStringLiteral("/dev/pts/%1").arg(i);
    QStringList doubled = ports;
    // The second pass runs backwards, so keeping the last appearance instead of the first would
    // return the ports in reverse order.
    for (int i = ports.size() - 1; i >= 0; --i)
        doubled << ports.at(i);
    TempWorkDir dir;
    QVERIFY(dir.write_settings("[app]\nextra_ports=" + doubled.join(QLatin1Char('%')).toUtf8() + "\n"));
    Configs configs;
    QCOMPARE(configs.get_extra_port_list(), ports);
}

QTEST_GUILESS_MAIN(TestConfigs)
#include "tst_configs.moc"
