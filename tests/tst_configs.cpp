#include "logcapture.h"
#include "tempworkdir.h"
#include "utilities/configs.h"

#include <QDir>
#include <QSettings>
#include <QtTest>

namespace {

// Drops the "file:line " of the file-and-line form, after checking it.
QString without_place(const QString &line)
{
    static const QRegularExpression place(QStringLiteral(R"(^src/utilities/configs\.cpp \d+ )"));
    const QRegularExpressionMatch m = place.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("<no place> ") + line;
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
};

void TestConfigs::instance_without_file()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    Configs *instance = nullptr;
    {
        LogCapture log;
        instance = Configs::get_instance();
        QVERIFY(instance != nullptr);
        QCOMPARE(Configs::get_instance(), instance);
        QCOMPARE(log.messages().size(), 2);
        QCOMPARE(without_place(log.messages()[0]), QStringLiteral("create a config"));
        QCOMPARE(without_place(log.messages()[1]),
                 QStringLiteral("Configs::Configs(QObject *parent) : QObject(parent): file not exist"));
    }

    LogCapture log;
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
    QVERIFY(instance->get_ban_port_list().isEmpty());
    QCOMPARE(without_place(log.messages().last()),
             QStringLiteral("quint32 Configs::get_ban_port_list(): setting is null"));

    // Nothing is ever created on disk, not even by the one setter.
    instance->set_last_path(dir.path());
    QCoreApplication::processEvents();
    QVERIFY(instance->get_last_path().isEmpty());
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestConfigs::numbers_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<quint32>("expected");
    QTest::addColumn<QString>("logged");
    QTest::newRow("baud 115200") << QByteArray("[serial]\nbaud=115200\n") << "baud" << 115200u << "";
    QTest::newRow("baud 0") << QByteArray("[serial]\nbaud=0\n") << "baud" << 0u << "";
    QTest::newRow("baud abc") << QByteArray("[serial]\nbaud=abc\n") << "baud" << 0xFFFFFFFEu
                              << "quint32 Configs::get_uart_baud(): value wrong = QVariant(QString, \"abc\")";
    QTest::newRow("baud empty") << QByteArray("[serial]\nbaud=\n") << "baud" << 0xFFFFFFFEu
                                << "quint32 Configs::get_uart_baud(): value wrong = QVariant(QString, \"\")";
    QTest::newRow("baud negative") << QByteArray("[serial]\nbaud=-1\n") << "baud" << 0xFFFFFFFEu
                                   << "quint32 Configs::get_uart_baud(): value wrong = QVariant(QString, \"-1\")";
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
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages()[0].startsWith(QLatin1String("ban port  (")), qPrintable(log.messages()[0]));
}

void TestConfigs::extra_ports_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two") << QByteArray("/dev/pts/3%/dev/pts/4") << QStringList({"/dev/pts/3", "/dev/pts/4"});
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
    // The store writes on its own once events are processed; no explicit flush.
    QCoreApplication::processEvents();

    QSettings on_disk(dir.file_path(QStringLiteral("ini/7K30A_upgrader.ini")), QSettings::IniFormat);
    on_disk.setIniCodec("UTF-8");
    QCOMPARE(on_disk.value(QStringLiteral("app/last_path")).toString(), folder);
    QCOMPARE(on_disk.value(QStringLiteral("msg/main_use_help")).toString(), QStringLiteral("帮助"));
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
    TempWorkDir without_file;
    QVERIFY(without_file.write_file(QStringLiteral("7K30A_upgrader.ini"), "[serial]\nbaud=1\n"));
    LogCapture log;
    Configs configs;
    QCOMPARE(configs.get_uart_baud(), 0xFFFFFFFFu);
    QVERIFY(log.messages().first().endsWith(QLatin1String("file not exist")));
}

QTEST_GUILESS_MAIN(TestConfigs)
#include "tst_configs.moc"
