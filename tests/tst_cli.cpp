// The command line as stations and scripts use it: the real executable,
// box-sim cases on pseudo-terminals, exit statuses, JSON lines, interrupts.
// Discovery also walks this machine's own serial ports; only box-sim's ports
// are compared.
#include "boxsim.h"
#include "history/historystore.h"
#include "clirun.h"
#include "portcheck.h"
#include "tempworkdir.h"
#include "testbundle.h"
#include "testfiles.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSerialPort>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {
QStringList sim_args_for(int devices, const QStringList &per_device = QStringList())
{
    QStringList args;
    for (int i = 0; i < devices; ++i) {
        args << QStringLiteral("--device") << QStringLiteral("--serial")
             << QStringLiteral("CLI-CASE-%1").arg(i);
        // value(i) gives an empty string past the end of the list, so a short or absent list means
        // no extra options. The text is split at spaces, so an option's value must not contain
        // one. The extras follow the serial number, which lets a later --serial replace it.
        args += per_device.value(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return args;
}

// Keeps the order and the duplicates of the lines. A line without a port adds an empty string and
// is not skipped, so it too makes a comparison fail.
QStringList ports_of(const QList<QJsonObject> &lines)
{
    QStringList ports;
    for (const QJsonObject &line : lines)
        ports << line.value(QStringLiteral("port")).toString();
    return ports;
}
} // namespace

// Runs the command line once or more per test and compares three views of the same run: what the
// command printed, what box-sim received and what the history recorded. Most tests use a fresh
// folder, simulator and runner from init(). The history tests read one database that
// initTestCase() fills once, so they must not add burns to it.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void help_and_version();
    void help_laid_out_by_display_width_data();
    void help_laid_out_by_display_width();
    void list_finds_the_cases_data();
    void list_finds_the_cases();
    void list_in_human_form();
    void burn_all_with_one_case_failing();
    void burn_in_human_form();
    void reason_for_each_failure_data();
    void reason_for_each_failure();
    void burn_skip_current_data();
    void burn_skip_current();
    void send_to_two_ports();
    void one_case_on_two_ports_burns_once();
    void usage_errors_send_nothing_data();
    void usage_errors_send_nothing();
    void no_device_data();
    void no_device();
    void interrupt_cancels_every_job_data();
    void interrupt_cancels_every_job();
    void log_appended_never_on_standard_output();
    void parser_errors_in_the_interface_language_data();
    void parser_errors_in_the_interface_language();
    void missing_default_settings_said_first();
    void control_characters_shown_escaped();
    void log_lines_naming_console_are_kept();
    void history_filters_data();
    void history_filters();
    void history_to_csv_and_in_human_form();
    void history_shows_a_running_burn_data();
    void history_shows_a_running_burn();

private:
    // The station's settings, outside the default place, naming these ports.
    QString write_settings(const QStringList &extra_ports);
    // The common options of a run: settings, log, JSON.
    QStringList station(const QStringList &extra_ports);
    // Every line of standard output is a JSON object.
    static void verify_json_only(CliRun &cli);
    // Progress: per device at most once per whole percent, rising.
    static void verify_progress(CliRun &cli, const QStringList &ports);

    // The history rows of these ports, as history --json lists them, newest first.
    QList<QJsonObject> history_rows(const QStringList &ports,
                                    const QStringList &extra = QStringList());

    // init() makes these three anew for each test and each data row, so no test sees the settings,
    // log or history of another.
    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<BoxSim> sim;
    std::unique_ptr<CliRun> cli;

    // A history of one run of three direct burns, the middle one failing,
    // shared by the history tests.
    QTemporaryDir history_dir;
    // The settings and log options without --json, so that each history test can choose JSON, CSV
    // or plain output.
    QStringList history_args;
    // The index in this list is the number of the case: entry 1 is the one whose burn failed. The
    // ports themselves are gone once initTestCase() returns; they serve as names to look rows up
    // by.
    QStringList history_ports;
    // The bytes that were sent, kept to check the recorded size and SHA-256.
    QByteArray history_file;
};

// Fills the shared history with real burns through the command line. Qt Test runs no test function
// if this one fails, so the history tests can rely on three rows being there.
void TestCli::initTestCase()
{
    QVERIFY(history_dir.isValid());
    BoxSim cases;
    // Case 1 does not answer command a1, so its burn ends with code -5 before any of the file is
    // sent. The two others succeed.
    QVERIFY2(cases.start(sim_args_for(3, {"", "--no-reply a1", ""})), qPrintable(cases.output()));
    history_ports = cases.device_paths();
    // send refuses a file whose path lacks 7K30 or whose name ends in neither .img nor .bin, so
    // the name has to satisfy both.
    const QString file = history_dir.filePath(QStringLiteral("fw/7K30A_history.bin"));
    history_file = test_bundle::filler(3000, 4);
    QVERIFY(test_files::write(file, history_file));
    const QString settings = history_dir.filePath(QStringLiteral("upgrader.ini"));
    QVERIFY(test_files::write(settings, "[app]\n"));
    history_args = QStringList{"--settings", settings, "--log", history_dir.filePath("cli.log")};

    CliRun run(history_dir.path());
    QStringList args = QStringList{"send", file, "--json"} + history_args;
    for (const QString &port : qAsConst(history_ports))
        args << QStringLiteral("--port") << port;
    // One failed burn is enough for exit status 1, although the two others succeeded.
    QCOMPARE(run.run(args), 1);
}

void TestCli::init()
{
    // The folder comes first because the runner is given its path.
    work = std::make_unique<TempWorkDir>();
    QVERIFY(work->is_valid());
    sim = std::make_unique<BoxSim>();
    cli = std::make_unique<CliRun>(work->path());
}

void TestCli::cleanup()
{
    // The runner goes before the simulator whose ports it uses, and both go before the folder,
    // where the settings, the log and box-sim's links are kept.
    cli.reset();
    sim.reset();
    work.reset();
}

// Writes to the same path at each call, so the latest call decides which ports the settings name,
// also for argument lists built earlier. A test that has called station(QStringList()) or
// history_rows() must call station(ports) again before a run that is to find its cases through the
// settings.
QString TestCli::write_settings(const QStringList &extra_ports)
{
    const QString path = work->file_path(QStringLiteral("station/upgrader.ini"));
    test_files::write(path, test_files::extra_ports_ini(extra_ports));
    return path;
}

QList<QJsonObject> TestCli::history_rows(const QStringList &ports, const QStringList &extra)
{
    // A runner of its own leaves the output of the member cli untouched, so a test can still
    // compare its results after reading the history.
    CliRun history(work->path());
    // A failed run gives an empty list, which the callers catch by checking the number of rows.
    // station(QStringList()) also rewrites the settings file so that it names no ports.
    if (history.run(QStringList{"history"} + extra + station(QStringList())) != 0)
        return QList<QJsonObject>();
    return history.events(QStringLiteral("burn"), ports);
}

// The options come as name and value pairs with --json last. Tests of the plain output take --json
// out again, and others find --log by its name and change or remove the value after it.
QStringList TestCli::station(const QStringList &extra_ports)
{
    return {QStringLiteral("--settings"), write_settings(extra_ports), QStringLiteral("--log"),
            work->file_path(QStringLiteral("cli.log")), QStringLiteral("--json")};
}

void TestCli::verify_json_only(CliRun &cli)
{
    // Collects the lines that are no JSON objects, so that a failure shows the offending text. A
    // failed check in this helper marks the test as failed but returns from the helper alone; the
    // calling test goes on.
    QStringList bad;
    cli.json_lines(&bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
    for (const QJsonObject &line : cli.json_lines())
        QVERIFY(line.contains(QStringLiteral("event")));
}

void TestCli::verify_progress(CliRun &cli, const QStringList &ports)
{
    // The last percentage of each port. Jobs run side by side and their lines mix, so one common
    // value would not do: port A at 40 followed by port B at 10 is in order.
    QHash<QString, int> last;
    for (const QJsonObject &line : cli.events(QStringLiteral("progress"), ports)) {
        const QString port = line.value(QStringLiteral("port")).toString();
        const int percent = line.value(QStringLiteral("percent")).toInt(-1);
        // Starting from -1 lets 0 be the first value. A missing percentage also reads as -1 and
        // fails, since -1 is not above -1. The sequence 0, 5, 5 fails at its third line, because a
        // repeated percentage is not allowed.
        QVERIFY2(percent > last.value(port, -1) && percent <= 100,
                 qPrintable(QStringLiteral("%1 %2 after %3").arg(port).arg(percent).arg(last.value(port, -1))));
        last[port] = percent;
    }
}

void TestCli::help_and_version()
{
    QCOMPARE(cli->run({QStringLiteral("--help")}), 0);
    const QString help = QString::fromUtf8(cli->standard_output());
    for (const char *name : {"list", "burn", "send"})
        QVERIFY2(help.contains(QLatin1String(name)), qPrintable(help));
    // The help of a command is a text of its own: --config belongs to burn, and finding it shows
    // that the general help was not printed instead.
    QCOMPARE(cli->run({QStringLiteral("burn"), QStringLiteral("--help")}), 0);
    QVERIFY(QString::fromUtf8(cli->standard_output()).contains(QStringLiteral("--config")));
    // The command's name in its usage line, in Chinese (Qt's own words too) as in English.
    QVERIFY2(QString::fromUtf8(cli->standard_output()).startsWith(QStringLiteral("用法：7K30A_upgrader-cli burn [选项]")),
             cli->standard_output().constData());
    QCOMPARE(cli->run({QStringLiteral("burn"), QStringLiteral("--help"), QStringLiteral("--lang"), QStringLiteral("en")}), 0);
    QVERIFY2(cli->standard_output().startsWith("Usage: 7K30A_upgrader-cli burn [options]"),
             cli->standard_output().constData());
    // The name is followed by a space, so the version must come after it on the same line.
    QCOMPARE(cli->run({QStringLiteral("--version")}), 0);
    QVERIFY(cli->standard_output().startsWith("7K30A_upgrader-cli "));
}

namespace {
// Columns a terminal gives a character: two for the wide ones of a help text.
int columns_of(const QString &text)
{
    // Counts display columns, not characters: "--verify 秒数" has 11 characters but takes 13
    // columns, 9 for the Latin part with its space and 2 for each Chinese character.
    int width = 0;
    // toUcs4() gives whole code points, so a character stored as a surrogate pair is counted once.
    // The second range holds full-width forms such as the colon "：", which ends the Chinese
    // headings.
    for (const uint code : text.toUcs4())
        width += (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xFF00 && code <= 0xFF60) ? 2 : 1;
    return width;
}
} // namespace

void TestCli::help_laid_out_by_display_width_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("option");   // an option whose description is checked whole
    QTest::addColumn<QString>("names");    // as its line starts
    QTest::addColumn<QString>("text");     // its description
    QTest::addColumn<QString>("joiner");   // between the lines of a description
    // Without --lang the help is in Chinese, and its wrapped lines join with nothing between them.
    // English lines are broken at a space, which the joiner " " puts back before the description
    // is compared.
    QTest::newRow("burn, Chinese")
        << QStringList{"burn", "--help"} << "--verify" << "--verify 秒数"
        << "烧录后验证：等待收纳盒重启（最多给定秒数）并找回它，再查询各单元版本是否与升级包一致"
        << "";
    QTest::newRow("burn, English")
        << QStringList{"burn", "--help", "--lang", "en"} << "--verify" << "--verify SECONDS"
        << "Verify after burning: wait (at most the given seconds) for the case to restart and "
           "find it again, then check that its unit versions match the bundle"
        << " ";
    QTest::newRow("history, Chinese")
        << QStringList{"history", "--help"} << "--result" << "--result 结果"
        << "只看此结果的烧录：ok（成功）、failed（失败，不含取消）、cancelled（取消）、"
           "interrupted（中断）、running（烧录中）或 current（已是最新）"
        << "";
    QTest::newRow("history, English: each outcome once")
        << QStringList{"history", "--help", "--lang", "en"} << "--result" << "--result OUTCOME"
        << "Only burns with this outcome: ok, failed (cancels not included), cancelled, "
           "interrupted, running or current"
        << " ";
    QTest::newRow("station, Chinese")
        << QStringList{"station", "--help"} << "--auto" << "--auto"
        << "自动模式：新插入的收纳盒自动烧录一次；拔出后再插入会再次烧录" << "";
}

// Reads the help line by line, remembering whether it is inside a section of options and whether
// the current lines belong to the wanted option. It checks the layout of all options on the way
// and gathers the description of one, which must equal the expected text once its lines are
// joined.
void TestCli::help_laid_out_by_display_width()
{
    QFETCH(QStringList, args);
    QFETCH(QString, option);
    QFETCH(QString, names);
    QFETCH(QString, text);
    QFETCH(QString, joiner);
    QCOMPARE(cli->run(args), 0);
    const QStringList lines = QString::fromUtf8(cli->standard_output()).split(QLatin1Char('\n'));
    // Stays -1 until the first option line sets it; from then on the other descriptions must start
    // at the same column.
    int start = -1; // the column every description starts at
    QString description;
    bool in_option = false;
    bool in_options = false;
    for (const QString &line : lines) {
        // The width limit holds for usage lines, headings and descriptions alike, measured in
        // display columns so that Chinese text does not overflow.
        QVERIFY2(columns_of(line) <= 79, qPrintable(line));
        // An empty or unindented line ends the current option. It opens a section if it ends in a
        // colon, ASCII or full-width, and closes it otherwise. "Usage: 7K30A_upgrader-cli burn
        // [options]" has its colon inside the line and so opens nothing.
        if (line.isEmpty() || !line.startsWith(QLatin1Char(' '))) {
            in_options = line.endsWith(QLatin1Char(':')) || line.endsWith(QStringLiteral("："));
            in_option = false;
            continue;
        }
        // Indented text outside such a section has no second column, so its width is the one thing
        // checked.
        if (!in_options)
            continue;
        // Spaces go from both ends. On a continuation line the difference in width is the indent,
        // so a trailing space would make the check against the start column fail as well.
        const QString trimmed = line.trimmed();
        if (line.startsWith(QStringLiteral("  -"))) {
            // "  names  description": the description in the one column.
            const int gap = line.indexOf(QStringLiteral("  "), 2);
            // The search for two spaces begins after the indent. Names may hold single spaces, as
            // in "--verify SECONDS", so two in a row mark their end. No gap means that the
            // description does not follow on the same line or touches the names.
            QVERIFY2(gap > 0, qPrintable(line));
            // Moves past the padding to the first character of the description. The size check
            // stops at the end of the line if nothing follows the padding.
            int at = gap;
            while (at < line.size() && line.at(at) == QLatin1Char(' '))
                ++at;
            // The padding has to make up for wide characters: after "  --verify 秒数" 15 columns are
            // used but just 13 characters, so a count of characters would see a different column
            // from the one on screen.
            const int column = columns_of(line.left(at));
            if (start < 0)
                start = column;
            QVERIFY2(column == start, qPrintable(QStringLiteral("%1 at column %2, not %3")
                                                     .arg(line).arg(column).arg(start)));
            // The names must match as a whole, so an option whose name merely begins the same is
            // not taken. Any other option line sets this to false and ends the gathering.
            in_option = line.mid(2, gap - 2) == names;
            if (in_option)
                description = line.mid(at);
            continue;
        }
        // A description's next line, under its start.
        QVERIFY2(columns_of(line) - columns_of(trimmed) == start, qPrintable(line));
        if (in_option)
            description += joiner + trimmed;
    }
    // With no option line found, start is still -1 and the checks in the loop have proved nothing
    // about the columns.
    QVERIFY2(start > 0, cli->standard_output().constData());
    // Whole: no word cut, nothing left out, nothing said twice.
    QVERIFY2(lines.join(QLatin1Char('\n')).contains(QStringLiteral("  ") + names + QStringLiteral("  ")),
             qPrintable(option));
    QCOMPARE(description, text);
}

void TestCli::list_finds_the_cases_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QStringList>("extra");
    // In the first and third rows the cases are known from the settings file alone; in the second
    // the settings name no ports and --port gives them. Both ways must lead to the same devices.
    QTest::newRow("ports from the settings") << false << QStringList();
    QTest::newRow("ports named") << true << QStringList();
    QTest::newRow("JSON the same in English") << false << QStringList{"--lang", "en"};
}

void TestCli::list_finds_the_cases()
{
    QFETCH(bool, named);
    QFETCH(QStringList, extra);
    // Two cases, the second with a version byte above 9, and a silent port.
    QVERIFY2(sim->start(sim_args_for(3, {"", "--tx1-ver 2.1.0.31 --model 7K30B", "--silent"})),
             qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();

    QStringList args{QStringLiteral("list")};
    // With named ports the settings stay empty, so that --port is what brings the cases in.
    args += station(named ? QStringList() : ports);
    if (named)
        for (const QString &port : ports)
            args << QStringLiteral("--port") << port;
    QCOMPARE(cli->run(args + extra), 0);
    verify_json_only(*cli);

    // Restricting the events to the simulator's ports keeps devices attached to this machine out
    // of the comparison.
    const QList<QJsonObject> devices = cli->events(QStringLiteral("device"), ports);
    // Devices come in the order of the ports. The silent third port is left out without making the
    // command fail, since the exit status above is 0.
    QCOMPARE(ports_of(devices), ports.mid(0, 2));
    const QJsonObject second = devices.value(1);
    QCOMPARE(second.value("model").toString(), QStringLiteral("7K30B"));
    QCOMPARE(second.value("flash_version").toString(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(second.value("serial").toString(), QStringLiteral("CLI-CASE-1"));
    const QJsonObject units = second.value("units").toObject();
    // Version parts are printed in hexadecimal: 31 given to the simulator comes back as 1f. The
    // other units keep the simulator's own versions, so a mix-up between units would show.
    QCOMPARE(units.value("tx1").toString(), QStringLiteral("v2.1.0.1f"));
    QCOMPARE(units.value("tx2").toString(), QStringLiteral("v1.0.0.2"));
    QCOMPARE(units.value("rx").toString(), QStringLiteral("v1.0.0.2"));
    QCOMPARE(units.value("box").toString(), QStringLiteral("v1.0.0.2"));
    QCOMPARE(devices.value(0).value("serial").toString(), QStringLiteral("CLI-CASE-0"));
    QCOMPARE(sim->violations(), 0);
}

void TestCli::list_in_human_form()
{
    // Case 0 is reached under two names, its link and its pty: one case,
    // listed once. Case 1 is another case that reports the same serial
    // number: listed too, and both marked.
    const QString link = work->file_path(QStringLiteral("case0"));
    QVERIFY2(sim->start(QStringList{"--device", "--serial", "CLI-CASE-0", "--link", link,
                                    "--tx2-ver", "1.0.10.0", "--device", "--serial", "CLI-CASE-0"}),
             qPrintable(sim->output()));
    // Paths are resolved after start(), because box-sim creates the link.
    const QStringList paths = sim->device_paths();
    // The link stands before the device it leads to. The case is expected under the first of its
    // names, which is why the first output line has to begin with the link.
    const QStringList ports{link, QFileInfo(link).canonicalFilePath(), paths[1]};
    QStringList args{QStringLiteral("list")};
    args += station(ports);
    args.removeAll(QStringLiteral("--json"));
    QCOMPARE(cli->run(args), 0);

    // Keeps the lines of these cases, whatever else is attached to this machine.
    const QStringList lines = cli->output_lines().filter(QStringLiteral("CLI-CASE-"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(link), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(QStringLiteral("v1.0.a.0")), qPrintable(lines.first()));
    // The window's names of the units.
    QVERIFY2(lines.first().contains(QStringLiteral("  RX v1.0.0.2  BOX v1.0.0.2")), qPrintable(lines.first()));
    QVERIFY2(lines.last().startsWith(paths[1]), qPrintable(lines.last()));
    for (const QString &line : lines)
        QVERIFY2(line.contains(QStringLiteral("序列号重复")), qPrintable(line));

    // In JSON each says so; a case with a serial number of its own does not.
    args << QStringLiteral("--json");
    QCOMPARE(cli->run(args), 0);
    const QList<QJsonObject> devices = cli->events(QStringLiteral("device"), ports);
    QCOMPARE(devices.size(), 2);
    for (const QJsonObject &device : devices)
        QCOMPARE(device.value("duplicate_serial").toBool(false), true);
    // The same case under two names is one device and no duplicate: the mark needs two different
    // cases with one serial number. This call also rewrites the settings file to name these two
    // ports.
    QCOMPARE(cli->run(QStringList{QStringLiteral("list")} + station(ports.mid(0, 2))), 0);
    const QList<QJsonObject> alone = cli->events(QStringLiteral("device"), ports.mid(0, 2));
    QCOMPARE(alone.size(), 1);
    // The default is the opposite of the expected value, here and in the loop above, so a missing
    // key fails instead of passing as false or true.
    QCOMPARE(alone.first().value("duplicate_serial").toBool(true), false);
}

// Follows one mixed run through result lines, summary, history and simulator: the failure of the
// middle case must not stop the cases beside it or change their results.
void TestCli::burn_all_with_one_case_failing()
{
    // The middle case never acknowledges packet 3.
    QVERIFY2(sim->start(sim_args_for(3, {"", "--drop-ack-always 3", ""})), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 30 * 1024);
    // An empty path means that the bundle was not written; without this check the run would fail
    // later as a usage error.
    QVERIFY(!config.isEmpty());

    // In English: the keys stay, the texts are English.
    QStringList args{QStringLiteral("burn"), QStringLiteral("--all"), QStringLiteral("--config"),
                     config, QStringLiteral("--lang"), QStringLiteral("en")};
    // The exit status is 1 as soon as one burn fails.
    QCOMPARE(cli->run(args + station(ports)), 1);
    verify_json_only(*cli);
    verify_progress(*cli, ports);

    QList<QJsonObject> results = cli->events(QStringLiteral("result"), ports);
    QCOMPARE(results.size(), 3);
    // Results come in the order in which the jobs end, so they are sorted for a stable order. That
    // order is by text, where "/dev/pts/10" precedes "/dev/pts/9", so the case number is still
    // looked up from the port.
    std::sort(results.begin(), results.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("port").toString() < b.value("port").toString();
    });
    for (int i = 0; i < 3; ++i) {
        const QJsonObject result = results[i];
        const int device = ports.indexOf(result.value("port").toString());
        QCOMPARE(result.value("serial").toString(), QStringLiteral("CLI-CASE-%1").arg(device));
        QCOMPARE(result.value("model").toString(), QStringLiteral("7K30A"));
        QCOMPARE(result.value("mode").toString(), QStringLiteral("NEW"));
        QCOMPARE(result.value("package").toString(), QStringLiteral("7K30A_v1.0.0.3.img"));
        // A missing or non-numeric duration reads as -1 and fails; 0 is allowed for a very quick
        // burn.
        QVERIFY(result.value("seconds").toDouble(-1) >= 0);
        if (device == 1) {
            QCOMPARE(result.value("code").toInt(), -3);
            QCOMPARE(result.value("message").toString(),
                     QStringLiteral("Burn failed: the charging case stopped answering; it may have "
                                    "been disconnected"));
            // The case stayed attached: its reason says so, whatever the code's message.
            QCOMPARE(result.value("reason").toString(), QStringLiteral("ack_timeout"));
            QCOMPARE(result.value("reason_text").toString(),
                     QStringLiteral("The case did not acknowledge a packet"));
            QVERIFY2(result.value("detail").toString().contains(QStringLiteral("packet 3")),
                     qPrintable(result.value("detail").toString()));
        } else {
            QCOMPARE(result.value("code").toInt(), 0);
            QCOMPARE(result.value("message").toString(), QStringLiteral("Burn succeeded"));
            QCOMPARE(result.value("reason").toString(), QStringLiteral("ok"));
            QCOMPARE(result.value("detail").toString(), QString());
        }
    }

    // The last line sums the run up: burns by outcome, and the exit status.
    const QJsonObject summary = cli->json_lines().value(cli->json_lines().size() - 1);
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    // With -1 as the default, a count missing from the summary cannot pass for 0. The counts add
    // up to the three cases: 2 succeeded, 1 failed, none cancelled and none already current.
    QCOMPARE(summary.value("ok").toInt(-1), 2);
    QCOMPARE(summary.value("failed").toInt(-1), 1);
    QCOMPARE(summary.value("cancelled").toInt(-1), 0);
    QCOMPARE(summary.value("current").toInt(-1), 0);
    QCOMPARE(summary.value("exit_status").toInt(-1), 1);

    // One finished row per case, with what the results said.
    const QList<QJsonObject> rows = history_rows(ports);
    QCOMPARE(rows.size(), 3);
    for (const QJsonObject &row : rows) {
        const int device = ports.indexOf(row.value("port").toString());
        QCOMPARE(row.value("serial").toString(), QStringLiteral("CLI-CASE-%1").arg(device));
        // Failure codes are small negative numbers, so the default for a missing or null result is
        // a value that no expected code here equals.
        QCOMPARE(row.value("result").toInt(-100), device == 1 ? -3 : 0);
        QCOMPARE(row.value("mode").toString(), QStringLiteral("NEW"));
        QCOMPARE(row.value("package").toString(), QStringLiteral("7K30A_v1.0.0.3.img"));
        QVERIFY(!row.value("finished_at").toString().isEmpty());
    }

    // The two good cases hold a valid package, the failing one none.
    QCOMPARE(sim->events_matching(QStringLiteral("verdict ok")).size(), 2);
    QCOMPARE(sim->count_events(QStringLiteral("verdict bad")), 0);
    // A package that was broken off is not kept as a received file, so the failing case gives no
    // bytes. The two others are compared with each other: both must have received the same
    // package.
    QCOMPARE(sim->received_file(QStringLiteral("7K30A_v1.0.0.3.img"), 1), QByteArray());
    QCOMPARE(sim->received_file(QStringLiteral("7K30A_v1.0.0.3.img"), 0),
             sim->received_file(QStringLiteral("7K30A_v1.0.0.3.img"), 2));
    QCOMPARE(sim->violations(), 0);
}

void TestCli::burn_in_human_form()
{
    QVERIFY2(sim->start(sim_args_for(2)), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 20 * 1024);
    QStringList args{QStringLiteral("burn"), QStringLiteral("--config"), config};
    for (const QString &port : ports)
        args << QStringLiteral("--port") << port;
    args += station(QStringList());
    args.removeAll(QStringLiteral("--json"));
    QCOMPARE(cli->run(args), 0);

    const QStringList lines = cli->output_lines();
    // One line per case and the totals: progress must not appear on standard output in this form.
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 2; ++i) {
        // The space after the port keeps "/dev/pts/1" from matching the line of "/dev/pts/10".
        const QStringList mine = lines.filter(ports[i] + QLatin1Char(' '));
        QCOMPARE(mine.size(), 1);
        QVERIFY2(mine.first().contains(QStringLiteral("CLI-CASE-%1").arg(i)), qPrintable(mine.first()));
        QVERIFY2(mine.first().contains(QStringLiteral("烧录成功")), qPrintable(mine.first()));
    }
    QCOMPARE(lines.last(), QStringLiteral("2 个成功，0 个失败"));
    QCOMPARE(sim->count_events(QStringLiteral("verdict ok")), 2);
}

void TestCli::reason_for_each_failure_data()
{
    // The three lists run in parallel: entry i of the options, the reasons and the codes belongs
    // to case i, so they must have the same length.
    QTest::addColumn<QStringList>("per_device");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("reasons");
    // Neither value replaces the other. hung_up comes with -3 when the case leaves during the
    // packets and with -6 when it leaves at command a2, while -3 also covers ack_timeout and -6
    // also covers announce_no_reply.
    QTest::addColumn<QList<int>>("codes");
    // A case that stays attached but drops an acknowledgement and one that
    // hangs up share the code -3; only the reason tells them apart.
    QTest::newRow("transfer faults, in English")
        << QStringList{"", "--drop-ack-always 2", "--hangup-after 2", "--no-reply a1",
                       "--no-reply a2", "--hangup-on a2"}
        << QStringList{"--lang", "en"}
        << QStringList{"ok", "ack_timeout", "hung_up", "chip_no_reply", "announce_no_reply",
                       "hung_up"}
        << QList<int>{0, -3, -3, -5, -6, -6};
    // Both cases take the package and fail in the check afterwards. The first does not return
    // within the 3 seconds given to --verify, so the result is not_back. The second returns after
    // 200 ms with its old versions, so it is versions_unchanged.
    QTest::newRow("verification faults, in Chinese")
        << QStringList{"--apply-ms 100", "--apply-ms 100 --reboot-ms 200"}
        << QStringList{"--verify", "3"}
        << QStringList{"not_back", "versions_unchanged"} << QList<int>{-13, -12};
    QTest::newRow("verification faults, in English")
        << QStringList{"--apply-ms 100", "--apply-ms 100 --reboot-ms 200"}
        << QStringList{"--verify", "3", "--lang", "en"}
        << QStringList{"not_back", "versions_unchanged"} << QList<int>{-13, -12};
}

void TestCli::reason_for_each_failure()
{
    QFETCH(QStringList, per_device);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, reasons);
    QFETCH(QList<int>, codes);
    // Every case behind a link of its own: reported and recorded under the
    // link, with the device it leads to beside it.
    QStringList args_per_device;
    // The link is put before the row's own options. sim_args_for() splits this text at spaces, so
    // the path of the working folder must not contain any.
    for (int i = 0; i < per_device.size(); ++i)
        args_per_device << QStringLiteral("--link %1 %2")
                               .arg(work->file_path(QStringLiteral("cases/%1").arg(i)), per_device[i]);
    // The folder has to exist before box-sim creates its links in it.
    QVERIFY(QDir(work->path()).mkpath(QStringLiteral("cases")));
    QVERIFY2(sim->start(sim_args_for(per_device.size(), args_per_device)), qPrintable(sim->output()));
    const QStringList links = sim->device_paths();
    QStringList devices;
    // The target of a link can be read only once the simulator is running and has created it.
    for (const QString &link : links)
        devices << QFileInfo(link).canonicalFilePath();
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 4 * 1024);
    QStringList args{QStringLiteral("burn"), QStringLiteral("--config"), config};
    for (const QString &link : links)
        args << QStringLiteral("--port") << link;
    // At least one case fails in each of the rows, so the status is 1 even where the first case
    // succeeds.
    QCOMPARE(cli->run(args + extra + station(QStringList())), 1);
    verify_json_only(*cli);

    const bool english = extra.contains(QStringLiteral("en"));
    // One Chinese character is enough to tell the language of a text. Unit names and versions are
    // Latin in both languages and so say nothing.
    const QRegularExpression han(QStringLiteral("\\p{Han}"));
    const QList<QJsonObject> results = cli->events(QStringLiteral("result"), links);
    QCOMPARE(results.size(), links.size());
    for (const QJsonObject &result : results) {
        const int i = links.indexOf(result.value("port").toString());
        // indexOf() gives -1 for an unknown port, which must not reach the lists below as an
        // index.
        QVERIFY2(i >= 0, qPrintable(result.value("port").toString()));
        const QString what = QStringLiteral("case %1: %2").arg(i).arg(
            QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
        QVERIFY2(devices[i].startsWith(QStringLiteral("/dev/")), qPrintable(devices[i]));
        QCOMPARE(result.value("device").toString(), devices[i]);
        QVERIFY2(result.value("reason").toString() == reasons[i], qPrintable(what));
        // The default 1 is none of the codes expected in these rows, so a result line without a
        // code fails.
        QVERIFY2(result.value("code").toInt(1) == codes[i], qPrintable(what));
        QVERIFY2(!result.value("reason_text").toString().isEmpty(), qPrintable(what));
        // The texts follow the interface's language, details included.
        for (const char *key : {"message", "reason_text", "detail"}) {
            const QString text = result.value(QLatin1String(key)).toString();
            // A success has no detail.
            if (text.isEmpty())
                continue;
            // Chinese texts must contain a Chinese character and English ones must not. Comparing
            // with != covers both: if english is true, contains(han) has to be false, and the
            // other way round.
            QVERIFY2(text.contains(han) != english, qPrintable(what));
        }
        // The unit that differs, what it has and what is wanted.
        if (reasons[i] == QLatin1String("versions_unchanged"))
            QVERIFY2(result.value("detail").toString().contains(
                         english ? QStringLiteral("RX v1.0.0.2, want v1.0.0.4")
                                 : QStringLiteral("RX 为 v1.0.0.2，应为 v1.0.0.4")),
                     qPrintable(what));
        // The case is still attached after a missing acknowledgement, so the reason must not send
        // the reader to look at the cable.
        if (reasons[i] == QLatin1String("ack_timeout"))
            QVERIFY2(!result.value("reason_text").toString().contains(QStringLiteral("unplugged")),
                     qPrintable(what));
    }
    const QList<QJsonObject> rows = history_rows(links);
    QCOMPARE(rows.size(), links.size());

    // The history keeps each detail with its values, not the run's text: it
    // reads in the reader's language, and as the run said it in the run's.
    for (const bool english_reader : {false, true}) {
        const QList<QJsonObject> read = history_rows(
            links, english_reader ? QStringList{"--lang", "en"} : QStringList());
        QCOMPARE(read.size(), links.size());
        for (const QJsonObject &row : read) {
            const QString port = row.value("port").toString();
            const QString detail = row.value("detail").toString();
            const QString what = QStringLiteral("%1 read in %2: %3")
                                     .arg(port, english_reader ? "English" : "Chinese", detail);
            QVERIFY2(!detail.contains(QLatin1Char('{')), qPrintable(what));
            if (!detail.isEmpty())
                QVERIFY2(detail.contains(han) != english_reader, qPrintable(what));
            // Where reader and run share the language, the recorded detail must equal the result
            // line word for word. In the other language its script alone is checked.
            if (english_reader == english) {
                // Without a result line for the port nothing would have been compared, and the row
                // would pass unnoticed.
                bool found = false;
                for (const QJsonObject &result : results) {
                    if (result.value("port").toString() == port) {
                        QCOMPARE(detail, result.value("detail").toString());
                        found = true;
                    }
                }
                QVERIFY2(found, qPrintable(what));
            }
        }
    }
}

void TestCli::burn_skip_current_data()
{
    QTest::addColumn<bool>("skip");
    QTest::newRow("--skip-current") << true;
    QTest::newRow("without the flag") << false;
}

// The same two cases are burned with and without the flag. What changes is case 1 alone: with the
// flag it gets no upgrade command and has code 1; without it, it is burned like case 0, although
// it is up to date.
void TestCli::burn_skip_current()
{
    QFETCH(bool, skip);
    // Case 1 carries the test bundle's versions already; case 0 has an older RX.
    QVERIFY2(sim->start(sim_args_for(2, {"", "--rx-ver 1.0.0.4"})), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 20 * 1024);
    QVERIFY(!config.isEmpty());
    QStringList args{QStringLiteral("burn"), QStringLiteral("--all"), QStringLiteral("--config"),
                     config};
    if (skip)
        args << QStringLiteral("--skip-current");
    // A skipped case is no failure, so the exit status is 0 in both rows.
    QCOMPARE(cli->run(args + station(ports)), 0);
    verify_json_only(*cli);

    const QList<QJsonObject> results = cli->events(QStringLiteral("result"), ports);
    QCOMPARE(results.size(), 2);
    for (const QJsonObject &result : results) {
        const int device = ports.indexOf(result.value("port").toString());
        QCOMPARE(result.value("mode").toString(), QStringLiteral("NEW"));
        // Code 1 is neither a success nor one of the negative failure codes. No package was built
        // for the case, so that field is empty, and the detail lists the versions that made it
        // current.
        if (skip && device == 1) {
            QCOMPARE(result.value("code").toInt(), 1);
            QCOMPARE(result.value("message").toString(), QStringLiteral("已是最新版本，未烧录"));
            QCOMPARE(result.value("package").toString(), QString());
            QCOMPARE(result.value("detail").toString(),
                     QStringLiteral("TX1 v1.0.0.2, TX2 v1.0.0.2, RX v1.0.0.4, BOX v1.0.0.2"));
        } else {
            QCOMPARE(result.value("code").toInt(), 0);
            QCOMPARE(result.value("package").toString(), QStringLiteral("7K30A_v1.0.0.3.img"));
        }
    }

    // The current case got nothing after its version query.
    auto upgrade_frames = [this](int device) {
        int frames = 0;
        for (const QString &line : sim->events()) {
            for (const char *cmd : {" rx cmd=a1", " rx cmd=a2", " rx cmd=a3"})
                if (line.startsWith(QString::number(device) + QLatin1Char(' '))
                    && line.contains(QLatin1String(cmd)))
                    ++frames;
        }
        return frames;
    };
    // Case 0 shows that the counter does find upgrade commands; a zero for case 1 would otherwise
    // prove nothing.
    QVERIFY(upgrade_frames(0) > 0);
    // Holds in both directions: no upgrade command with the flag, at least one without it.
    QCOMPARE(upgrade_frames(1) == 0, skip);
    QCOMPARE(sim->count_events(QStringLiteral("verdict ok")), skip ? 1 : 2);

    // A skipped case gets its row in the history too, so both rows are expected whether or not the
    // flag was given.
    const QList<QJsonObject> rows = history_rows(ports);
    QCOMPARE(rows.size(), 2);
    for (const QJsonObject &row : rows) {
        const int device = ports.indexOf(row.value("port").toString());
        QCOMPARE(row.value("mode").toString(), QStringLiteral("NEW"));
        if (skip && device == 1) {
            QCOMPARE(row.value("result").toInt(-100), 1);
            QCOMPARE(row.value("message").toString(), QStringLiteral("已是最新版本，未烧录"));
            QCOMPARE(row.value("package").toString(), QString());
            // The size must be present as 0; a missing value would read as -1.
            QCOMPARE(row.value("package_size").toInt(-1), 0);
        } else {
            QCOMPARE(row.value("result").toInt(-100), 0);
        }
    }
    QCOMPARE(sim->violations(), 0);
    if (!skip)
        return;

    // In human form: the message on the case's line, and a count of its own.
    CliRun human(work->path());
    // station(ports) has to be called again here: history_rows() rewrote the settings file without
    // any ports, and --all would no longer learn of these cases from it.
    args += station(ports);
    args.removeAll(QStringLiteral("--json"));
    // Case 0 still reports its old RX version after the first burn, so it is burned once more,
    // which gives the one success in the totals.
    QCOMPARE(human.run(args), 0);
    const QStringList lines = human.output_lines();
    QCOMPARE(lines.size(), 3);
    const QStringList skipped = lines.filter(ports[1] + QLatin1Char(' '));
    QCOMPARE(skipped.size(), 1);
    QVERIFY2(skipped.first().contains(QStringLiteral("已是最新版本，未烧录（TX1 v1.0.0.2")),
             qPrintable(skipped.first()));
    QCOMPARE(lines.last(), QStringLiteral("1 个成功，1 个已是最新，0 个失败"));
}

void TestCli::send_to_two_ports()
{
    QVERIFY2(sim->start(sim_args_for(2)), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString file = work->file_path(QStringLiteral("fw/7K30A_direct.img"));
    // 20487 bytes is an odd length, which no even packet size divides. Comparing the received
    // files byte for byte therefore also covers a last packet that is not full.
    const QByteArray bytes = test_bundle::filler(20 * 1024 + 7, 9);
    QVERIFY(test_files::write(file, bytes));

    QStringList args{QStringLiteral("send"), file};
    for (const QString &port : ports)
        args << QStringLiteral("--port") << port;
    // The settings name no ports, so --port alone chooses the cases.
    QCOMPARE(cli->run(args + station(QStringList())), 0);
    verify_json_only(*cli);
    verify_progress(*cli, ports);

    const QList<QJsonObject> results = cli->events(QStringLiteral("result"), ports);
    QCOMPARE(results.size(), 2);
    for (const QJsonObject &result : results) {
        QCOMPARE(result.value("code").toInt(-1), 0);
        // send records the mode DIRECT and the name of the file itself, where burn has NEW and the
        // name of a package built from the bundle.
        QCOMPARE(result.value("mode").toString(), QStringLiteral("DIRECT"));
        QCOMPARE(result.value("package").toString(), QStringLiteral("7K30A_direct.img"));
    }
    QCOMPARE(sim->received_file(QStringLiteral("7K30A_direct.img"), 0), bytes);
    QCOMPARE(sim->received_file(QStringLiteral("7K30A_direct.img"), 1), bytes);
    QCOMPARE(sim->violations(), 0);
}

void TestCli::one_case_on_two_ports_burns_once()
{
    // Two cases report the same serial number: a fault upstream, said on
    // standard error; each case is still burned.
    QVERIFY2(sim->start(sim_args_for(2, {"", "--serial CLI-CASE-0"})), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString file = work->file_path(QStringLiteral("fw/7K30A_once.img"));
    QVERIFY(test_files::write(file, test_bundle::filler(5000, 5)));

    QStringList args{QStringLiteral("send"), file};
    for (const QString &port : ports)
        args << QStringLiteral("--port") << port;
    QCOMPARE(cli->run(args + station(QStringList())), 0);
    QStringList burned = ports_of(cli->events(QStringLiteral("result"), ports));
    // The two jobs may end in either order, so both lists are sorted before the comparison.
    burned.sort();
    QStringList expected = ports;
    expected.sort();
    QCOMPARE(burned, expected);
    const QString note = cli->standard_error();
    // The note must name both ports as well as the shared number, as the number alone would not
    // tell which cases to look at.
    QVERIFY2(note.contains(ports[1]) && note.contains(ports[0]) && note.contains("CLI-CASE-0"),
             qPrintable(note));
    QVERIFY(sim->count_events(QStringLiteral("1 rx cmd=a1")) > 0);

    // One case named twice, by its link and by its pty, is burned once.
    sim = std::make_unique<BoxSim>();
    const QString link = work->file_path(QStringLiteral("case0"));
    QVERIFY2(sim->start(QStringList{"--device", "--serial", "CLI-CASE-0", "--link", link}),
             qPrintable(sim->output()));
    args = QStringList{QStringLiteral("send"), file, QStringLiteral("--port"), link,
                       QStringLiteral("--port"), QFileInfo(link).canonicalFilePath()};
    QCOMPARE(cli->run(args + station(QStringList())), 0);
    // No ports are given as a filter, so a second result under the other name of the case would be
    // counted too.
    QCOMPARE(cli->events(QStringLiteral("result")).size(), 1);
    // The simulator's verdict is awaited before counting, so that its events for this transfer are
    // complete. Exactly one announcement then shows that the file was not offered a second time.
    QVERIFY(sim->wait_for_event(QStringLiteral("0 verdict")));
    QCOMPARE(sim->count_events(QStringLiteral("0 announce ")), 1);
}

// Each row breaks one rule and says which words the error must contain. The texts are Chinese
// unless the row passes --lang en.
void TestCli::usage_errors_send_nothing_data()
{
    // %PORT% is the first case, %CONFIG% a good bundle's configuration, %WORK%
    // the working folder. "named" is what the error must name.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");
    // True where this process keeps the port open during the run, which makes it busy.
    QTest::addColumn<bool>("hold_port");

    const QStringList burn_all{"burn", "--all", "--config", "%CONFIG%"};
    QTest::newRow("unknown option") << (burn_all + QStringList{"--frobnicate"}) << "frobnicate" << false;
    QTest::newRow("unknown command") << QStringList{"flash"} << "flash" << false;
    // The command name comes back in the error text, where the escape character must appear as the
    // four characters \x1b, so that the terminal does not act on it.
    QTest::newRow("unknown command with an escape sequence")
        << QStringList{"fl\x1b[2Jash"} << "fl\\x1b[2Jash" << false;
    // --config has to remain the last argument for its value to be missing; the common options are
    // therefore inserted in front of it.
    QTest::newRow("option without its value") << QStringList{"burn", "--all", "--config"} << "config" << false;
    QTest::newRow("no configuration") << QStringList{"burn", "--all"} << "--config" << false;
    QTest::newRow("configuration wrongly named")
        << QStringList{"burn", "--all", "--config", "%WORK%/bundle/upgrade.ini"} << "upgrade.ini" << false;
    QTest::newRow("configuration missing")
        << QStringList{"burn", "--all", "--config", "%WORK%/gone/7K30A_upg.ini"} << "gone/7K30A_upg.ini"
        << false;
    QTest::newRow("configuration without [upgrade]")
        << QStringList{"burn", "--all", "--config", "%WORK%/other/7K30A_upg.ini"} << "[upgrade]" << false;
    QTest::newRow("both --port and --all") << (burn_all + QStringList{"--port", "%PORT%"}) << "二者只能选一"
                                           << false;
    QTest::newRow("neither --port nor --all")
        << QStringList{"burn", "--config", "%CONFIG%"} << "请给出 --port 串口 或 --all" << false;
    QTest::newRow("neither --port nor --all, in English")
        << QStringList{"burn", "--config", "%CONFIG%", "--lang", "en"} << "Give --port PORT or --all"
        << false;
    QTest::newRow("port that does not exist")
        << QStringList{"burn", "--config", "%CONFIG%", "--port", "%WORK%/ttyNone"} << "ttyNone" << false;
    // The error must name the real port: the placeholder in the expected text is filled in just
    // like those in the arguments.
    QTest::newRow("busy port") << QStringList{"burn", "--config", "%CONFIG%", "--port", "%PORT%"}
                               << "%PORT%" << true;
    QTest::newRow("file without 7K30 in its path")
        << QStringList{"send", "%WORK%/fw/other.img", "--port", "%PORT%"} << "other.img" << false;
    QTest::newRow("file neither .img nor .bin")
        << QStringList{"send", "%WORK%/fw/7K30A.txt", "--port", "%PORT%"} << "7K30A.txt" << false;
    QTest::newRow("file missing")
        << QStringList{"send", "%WORK%/fw/7K30A_gone.bin", "--port", "%PORT%"} << "7K30A_gone.bin" << false;
    QTest::newRow("send without a port") << QStringList{"send", "%WORK%/fw/7K30A.img"} << "--port" << false;
    QTest::newRow("unknown language") << QStringList{"list", "--lang", "fr"} << "fr" << false;
    QTest::newRow("settings missing") << QStringList{"list", "--settings", "%WORK%/nowhere.ini"}
                                      << "nowhere.ini" << false;
    // Settings and log files that cannot be used, named as what they are.
    const QStringList list_port{"list", "--port", "%PORT%"};
    QTest::newRow("settings a folder") << (list_port + QStringList{"--settings", "%WORK%/bundle"})
                                       << "%WORK%/bundle 是文件夹" << false;
    QTest::newRow("settings a link loop")
        << (list_port + QStringList{"--settings", "%WORK%/loop-a.ini"}) << "%WORK%/loop-a.ini 是循环的符号链接"
        << false;
    // Opening a FIFO for reading normally waits until something writes to it, so this row would
    // hang and not fail if the file were opened before its type was known.
    QTest::newRow("settings a FIFO") << (list_port + QStringList{"--settings", "%WORK%/fifo.ini"})
                                     << "%WORK%/fifo.ini 不是普通文件" << false;
    QTest::newRow("settings a device") << (list_port + QStringList{"--settings", "/dev/null"})
                                       << "/dev/null 不是普通文件" << false;
    QTest::newRow("settings UTF-16") << (list_port + QStringList{"--settings", "%WORK%/utf16.ini"})
                                     << "%WORK%/utf16.ini 不是 UTF-8 文本" << false;
    QTest::newRow("settings binary") << (list_port + QStringList{"--settings", "%WORK%/binary.ini"})
                                     << "%WORK%/binary.ini 不是 UTF-8 文本" << false;
    QTest::newRow("log a folder") << (list_port + QStringList{"--log", "%WORK%/bundle"})
                                  << "%WORK%/bundle 是文件夹" << false;
    QTest::newRow("log in a missing folder") << (list_port + QStringList{"--log", "%WORK%/gone/cli.log"})
                                             << "%WORK%/gone 不存在" << false;
    QTest::newRow("log a device") << (list_port + QStringList{"--log", "/dev/null"})
                                  << "/dev/null 不是普通文件" << false;
    QTest::newRow("log a link loop") << (list_port + QStringList{"--log", "%WORK%/loop-a.ini"})
                                     << "%WORK%/loop-a.ini 是循环的符号链接" << false;
    QTest::newRow("settings a link loop, in English")
        << (list_port + QStringList{"--settings", "%WORK%/loop-a.ini", "--lang", "en"})
        << "%WORK%/loop-a.ini is a symbolic link that loops" << false;
    QTest::newRow("log in a missing folder, in English")
        << (list_port + QStringList{"--log", "%WORK%/gone/cli.log", "--lang", "en"})
        << "the folder %WORK%/gone does not exist" << false;
    // The folder bears the name a configuration should have, so the check of the name passes and
    // the error has to come from the kind of file.
    QTest::newRow("configuration a folder")
        << QStringList{"burn", "--all", "--config", "%WORK%/folder/7K30A_upg.ini"}
        << "%WORK%/folder/7K30A_upg.ini 是文件夹" << false;
    QTest::newRow("configuration a link loop")
        << QStringList{"burn", "--all", "--config", "%WORK%/loop/7K30A_upg.ini"}
        << "%WORK%/loop/7K30A_upg.ini 是循环的符号链接" << false;
    QTest::newRow("stray argument") << QStringList{"list", "stray"} << "stray" << false;
    // The date has the right form but month 13, and so differs from the row with 31.12.2026, whose
    // form is already wrong.
    QTest::newRow("history date") << QStringList{"history", "--since", "2026-13-01"} << "2026-13-01" << false;
    QTest::newRow("history result") << QStringList{"history", "--result", "maybe"} << "maybe" << false;
    QTest::newRow("history date that does not read")
        << QStringList{"history", "--until", "31.12.2026"} << "31.12.2026" << false;
    QTest::newRow("history --by without --summary")
        << QStringList{"history", "--by", "day"} << "--by day 只与 --summary 一起用" << false;
    QTest::newRow("history --by of nothing")
        << QStringList{"history", "--summary", "--by", "week"} << "而不是 week" << false;
    QTest::newRow("history --csv-keys without --csv")
        << QStringList{"history", "--csv-keys"} << "--csv-keys 只与 --csv 一起用" << false;
}

// Lays out all files the rows may refer to, fills in the placeholders and runs the command once.
// Two answering cases are ready, so a run that went past the error would reach them and show in
// the simulator's events.
void TestCli::usage_errors_send_nothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    QFETCH(bool, hold_port);
    QVERIFY2(sim->start(sim_args_for(2)), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 10 * 1024);
    // A copy of the good configuration under another name, so that the name is its one fault.
    QVERIFY(work->write_file(QStringLiteral("bundle/upgrade.ini"), test_files::read(config)));
    QVERIFY(work->write_file(QStringLiteral("other/7K30A_upg.ini"), "[app]\nx=1\n"));
    QVERIFY(work->write_file(QStringLiteral("fw/other.img"), "firmware"));
    QVERIFY(work->write_file(QStringLiteral("fw/7K30A.txt"), "firmware"));
    QVERIFY(work->write_file(QStringLiteral("fw/7K30A.img"), "firmware"));
    QVERIFY(QDir().mkpath(work->file_path(QStringLiteral("folder/7K30A_upg.ini"))));
    QVERIFY(QDir().mkpath(work->file_path(QStringLiteral("loop"))));
    // Each pair is the link and its target. loop-a.ini and loop-b.ini lead to each other, and the
    // third link leads to itself. The first may be created before its target exists, since a
    // symbolic link does not need one.
    for (const auto &link : {qMakePair(QStringLiteral("loop-a.ini"), QStringLiteral("loop-b.ini")),
                             qMakePair(QStringLiteral("loop-b.ini"), QStringLiteral("loop-a.ini")),
                             qMakePair(QStringLiteral("loop/7K30A_upg.ini"),
                                       QStringLiteral("loop/7K30A_upg.ini"))})
        QVERIFY(QFile::link(work->file_path(link.second), work->file_path(link.first)));
    QCOMPARE(::mkfifo(QFile::encodeName(work->file_path(QStringLiteral("fifo.ini"))).constData(), 0600), 0);
    // The byte order mark of little-endian UTF-16, then each ASCII character followed by a zero
    // byte: "[" becomes 5B 00. Read correctly the settings would be valid, so the encoding is the
    // one thing wrong with them.
    QByteArray utf16("\xff\xfe");
    for (const char c : QByteArray("[app]\nextra_ports=ttyS0\n"))
        utf16 += QByteArray(1, c) + '\0';
    QVERIFY(work->write_file(QStringLiteral("utf16.ini"), utf16));
    // The byte 89 after the section header cannot begin a UTF-8 character, so the file is no UTF-8
    // text although it starts like settings.
    QVERIFY(work->write_file(QStringLiteral("binary.ini"), QByteArray("[app]\n\x89PNG\r\n\x1a\n\xff\xd8", 15)));

    // Takes the text by value because replace() changes it in place; the rows themselves are
    // const. It is used for the arguments and for the expected words, so both hold the same paths.
    auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%PORT%"), ports.first())
            .replace(QStringLiteral("%CONFIG%"), config)
            .replace(QStringLiteral("%WORK%"), work->path());
    };
    QStringList line;
    for (const QString &arg : args)
        line << fill(arg);
    // Settings that name the cases: had the run gone on, it would have found
    // them. Right after the command, so that a row's last option stays without its value.
    const QStringList common = line.contains(QStringLiteral("--settings"))
        ? QStringList{QStringLiteral("--json")}
        : station(ports);
    // Inserting at 1 + i keeps the order of the options: "burn --all --config" becomes burn
    // --settings S --log L --json --all --config.
    for (int i = 0; i < common.size(); ++i)
        line.insert(1 + i, common.at(i));

    // Lives until the end of the function, so the port stays busy through the whole run.
    // QSerialPort opens a port exclusively, which makes the command's own attempt fail.
    QSerialPort holder(ports.first());
    if (hold_port)
        QVERIFY(holder.open(QIODevice::ReadWrite));

    // Status 2 is for a call that cannot be carried out as given, unlike 1 for a failed burn and 3
    // for no device.
    QCOMPARE(cli->run(line), 2);
    // Errors go to standard error alone, also with --json, so a script reading the JSON lines gets
    // none for a run that did not start.
    QCOMPARE(cli->standard_output(), QByteArray());
    const QString error = cli->standard_error();
    QVERIFY2(error.contains(fill(named)), qPrintable(error));
    // The text matches any command to either case, so not even a version query was sent.
    QCOMPARE(sim->count_events(QStringLiteral(" rx cmd=")), 0);
}

void TestCli::no_device_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("burn --all") << QStringList{"burn", "--all", "--config", "%CONFIG%"};
    QTest::newRow("burn on a silent port") << QStringList{"burn", "--config", "%CONFIG%", "--port", "%PORT%"};
    QTest::newRow("send to a silent port") << QStringList{"send", "%WORK%/7K30A.bin", "--port", "%PORT%"};
}

void TestCli::no_device()
{
    QFETCH(QStringList, args);
    // One silent case: its port exists and opens, but nothing answers on it. That sets this test
    // apart from the row with a missing port, which is a usage error.
    QVERIFY2(sim->start({"--silent"}), qPrintable(sim->output()));
    const QString port = sim->device_paths().value(0);
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 10 * 1024);
    QVERIFY(work->write_file(QStringLiteral("7K30A.bin"), "firmware"));
    QStringList line;
    // The argument is copied because replace() works in place.
    for (QString arg : args)
        line << arg.replace(QStringLiteral("%PORT%"), port)
                    .replace(QStringLiteral("%CONFIG%"), config)
                    .replace(QStringLiteral("%WORK%"), work->path());

    // A well-formed call that finds no case gives 3, so a script can tell it from a wrong call and
    // from a failed burn.
    QCOMPARE(cli->run(line + station({port})), 3);
    QCOMPARE(cli->standard_output(), QByteArray());
    QVERIFY(!cli->standard_error().isEmpty());
    // The port may have been queried, but command a1 must not be sent to a port where no case
    // answered.
    QCOMPARE(sim->count_events(QStringLiteral(" rx cmd=a1")), 0);
}

void TestCli::interrupt_cancels_every_job_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("terminal closed") << int(SIGHUP);
    // No chance to clean up: the rows begun before the jobs stay without a result.
    QTest::newRow("killed") << int(SIGKILL);
}

// Interrupts a burn of two cases and checks that both jobs end as cancelled. SIGKILL is the
// contrast: it cannot be caught, so there are no results, and the history rows stay open.
void TestCli::interrupt_cancels_every_job()
{
    QFETCH(int, signal_number);
    // Wire speed: the burns take seconds, the interrupt lands mid-transfer.
    QVERIFY2(sim->start(QStringList{"--wire-time"} + sim_args_for(2)), qPrintable(sim->output()));
    const QStringList ports = sim->device_paths();
    const QString config = test_bundle::write(work->file_path(QStringLiteral("bundle")), 120 * 1024);

    // start() returns while the command is still running, which run() would not do; the signal can
    // thus be sent in the middle.
    cli->start(QStringList{"burn", "--all", "--config", config} + station(ports));
    // At 5 percent or more on one of these ports a transfer is surely under way. A signal sent
    // earlier could land before the jobs exist.
    QVERIFY(cli->wait_for_line([&](const QJsonObject &line) {
        return line.value("event").toString() == QLatin1String("progress")
            && ports.contains(line.value("port").toString()) && line.value("percent").toInt() >= 5;
    }));
    QVERIFY(cli->send_signal(signal_number));
    QVERIFY(cli->wait(10000));
    const bool killed = signal_number == SIGKILL;
    // 130 is 128 plus 2, the number of SIGINT, as shells report it; the command uses it for
    // SIGTERM and SIGHUP too. A killed process has no exit status, for which the runner gives -1.
    QCOMPARE(cli->exit_code(), killed ? -1 : 130);
    // Also holds for the killed run: the lines printed until then have to be whole JSON objects,
    // with none cut off in the middle.
    verify_json_only(*cli);

    const QList<QJsonObject> results = cli->events(QStringLiteral("result"), ports);
    QCOMPARE(results.size(), killed ? 0 : 2);
    for (const QJsonObject &result : results) {
        QCOMPARE(result.value("code").toInt(), -11);
        QCOMPARE(result.value("message").toString(), QStringLiteral("烧录已取消"));
    }
    const QList<QJsonObject> rows = history_rows(ports);
    // Two rows even after SIGKILL, because a row is written before its job starts and not when it
    // ends.
    QCOMPARE(rows.size(), 2);
    for (const QJsonObject &row : rows) {
        if (killed) {
            // isNull() is true for a null that is present and false for a missing key, so the
            // column itself has to be there.
            QVERIFY(row.value("result").isNull());
        } else {
            QCOMPARE(row.value("result").toInt(), -11);
            QCOMPARE(row.value("message").toString(), QStringLiteral("烧录已取消"));
        }
    }
    // The ports are closed and the transfers stopped: no packet comes later.
    const int packets = sim->count_events(QStringLiteral(" rx cmd=a3"));
    for (const QString &port : ports)
        QVERIFY(port_is_free(port));
    // Asks for one packet more than were counted and expects the wait of 500 ms to run out. A
    // transfer still going at wire speed would send one in that time.
    QVERIFY(!sim->wait_for_event(QStringLiteral(" rx cmd=a3"), packets + 1, 500));
    // A verdict is given on a complete package, so none may exist after a transfer that was broken
    // off.
    QCOMPARE(sim->count_events(QStringLiteral("verdict")), 0);
    QCOMPARE(sim->violations(), 0);
}

void TestCli::log_appended_never_on_standard_output()
{
    QVERIFY2(sim->start(sim_args_for(1)), qPrintable(sim->output()));
    const QStringList args = QStringList{"list"} + station(sim->device_paths());
    const QString log_path = work->file_path(QStringLiteral("cli.log"));

    QCOMPARE(cli->run(args), 0);
    verify_json_only(*cli);
    // Kept to compare with the log after the second run: if the new content begins with the old,
    // the file was extended and not started anew.
    const QByteArray first = test_files::read(log_path);
    QVERIFY(first.contains("cli start"));
    QCOMPARE(cli->run(args), 0);
    verify_json_only(*cli);
    const QByteArray second = test_files::read(log_path);
    QVERIFY(second.startsWith(first));
    QCOMPARE(second.count("cli start"), 2);

    // Without --log: upgrader-cli.log in the working folder.
    QStringList default_log = args;
    // The value goes first, while --log is still there to find it by. Removing the name first
    // would leave the path behind as a stray argument.
    default_log.removeAt(default_log.indexOf(QStringLiteral("--log")) + 1);
    default_log.removeAll(QStringLiteral("--log"));
    QCOMPARE(cli->run(default_log), 0);
    QVERIFY(test_files::read(work->file_path(QStringLiteral("upgrader-cli.log"))).contains("cli start"));
}

void TestCli::parser_errors_in_the_interface_language_data()
{
    QTest::addColumn<QStringList>("args");
    // The third column holds a word that must be absent: the English of Qt's own parser messages
    // in the Chinese rows, and Chinese in the English row.
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("not_said");
    QTest::newRow("unknown option") << QStringList{"list", "--bogus"} << "未知的选项“bogus”"
                                    << "Unknown";
    QTest::newRow("unknown options") << QStringList{"list", "--bogus", "-q"} << "未知的选项：" << "Unknown";
    // The parser meets the wrong option before it knows the command, and the language must be
    // settled by then as well.
    QTest::newRow("unknown option before the command") << QStringList{"--bogus", "list"}
                                                       << "未知的选项“bogus”" << "Unknown";
    QTest::newRow("missing value") << QStringList{"burn", "--all", "--config"}
                                   << "选项“--config”后缺少值" << "Missing";
    QTest::newRow("value for a switch") << QStringList{"list", "--json=yes"} << "选项“--json”不带值"
                                        << "Unexpected";
    QTest::newRow("in English") << QStringList{"list", "--bogus", "--lang", "en"}
                                << "Unknown option 'bogus'." << "未知";
}

void TestCli::parser_errors_in_the_interface_language()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QFETCH(QString, not_said);
    // No simulator is started here: the parser gives up before ports matter, so nothing but the
    // arguments is needed.
    QCOMPARE(cli->run(args), 2);
    const QString error = cli->standard_error();
    QVERIFY2(error.contains(said), qPrintable(error));
    // Finding the expected words is not enough, as an untranslated sentence could stand beside
    // them.
    QVERIFY2(!error.contains(not_said), qPrintable(error));
}

void TestCli::missing_default_settings_said_first()
{
    QVERIFY2(sim->start(sim_args_for(1)), qPrintable(sim->output()));
    const QString port = sim->device_paths().value(0);
    // No ini/ in the working folder: the defaults, and a word about it first.
    QCOMPARE(cli->run({"list", "--port", port, "--json"}), 0);
    // The note belongs on standard error, where it does not disturb the JSON lines, and on its
    // first line, ahead of anything else the run has to say.
    const QStringList error = cli->standard_error().split(QLatin1Char('\n'));
    QVERIFY2(error.first().contains(QStringLiteral("ini/7K30A_upgrader.ini"))
                 && error.first().contains(QStringLiteral("不存在")),
             qPrintable(error.first()));
    // The missing file is a remark and no error: with the defaults the case on the given port is
    // still found.
    QCOMPARE(ports_of(cli->events(QStringLiteral("device"), {port})), QStringList{port});
}

void TestCli::control_characters_shown_escaped()
{
    // Holds an escape sequence that clears a terminal, a line break followed by text that could
    // pass for a line of its own, and a tab.
    const QString serial = QStringLiteral("A\x1b[2JB\nFAKE\tC");
    QVERIFY2(sim->start({"--serial", serial}), qPrintable(sim->output()));
    const QString port = sim->device_paths().value(0);
    QStringList args = QStringList{"list", "--port", port} + station(QStringList());

    QCOMPARE(cli->run(args), 0);
    // The JSON must carry the serial number unchanged. JSON escapes control characters itself, and
    // the parser turns them back.
    QCOMPARE(cli->events(QStringLiteral("device"), {port}).value(0).value("serial").toString(), serial);

    args.removeAll(QStringLiteral("--json"));
    QCOMPARE(cli->run(args), 0);
    const QByteArray out = cli->standard_output();
    // Looks at the raw bytes of the whole output, since one escape character anywhere would reach
    // the terminal.
    QVERIFY2(!out.contains('\x1b') && !out.contains('\t'), out.constData());
    const QStringList lines = cli->output_lines();
    // A line break printed as it is would give a second line beginning with FAKE.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("A\\x1b[2JB\\nFAKE\\tC")), qPrintable(lines.first()));
}

void TestCli::log_lines_naming_console_are_kept()
{
    QVERIFY2(sim->start(sim_args_for(1)), qPrintable(sim->output()));
    QStringList args = QStringList{"list"} + station(sim->device_paths());
    const QString log_path = work->file_path(QStringLiteral("console/cli.log"));
    // The command does not create the folder of its log; a missing one is a usage error, so it is
    // made beforehand.
    QVERIFY(QDir().mkpath(QFileInfo(log_path).absolutePath()));
    // Replaces the value after --log in place, so the option is still given once.
    args[args.indexOf(QStringLiteral("--log")) + 1] = log_path;
    QCOMPARE(cli->run(args), 0);
    // The start line names the log's path, "console" in it.
    QVERIFY(test_files::read(log_path).contains("cli start"));
}

void TestCli::history_filters_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QList<int>>("cases"); // newest first

    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString tomorrow = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    QTest::newRow("everything") << QStringList() << QList<int>{2, 1, 0};
    // The serial number is stored in capitals and asked for in small letters.
    QTest::newRow("serial, any case") << QStringList{"--serial", "cli-case-1"} << QList<int>{1};
    QTest::newRow("succeeded") << QStringList{"--result", "ok"} << QList<int>{2, 0};
    QTest::newRow("failed") << QStringList{"--result", "failed"} << QList<int>{1};
    // A filter that matches nothing gives an empty list and still exit status 0, which the test
    // checks for all rows.
    QTest::newRow("interrupted") << QStringList{"--result", "interrupted"} << QList<int>();
    // --since includes the day it names: the burns made earlier today are found, while tomorrow as
    // the first day leaves none.
    QTest::newRow("since today") << QStringList{"--since", today} << QList<int>{2, 1, 0};
    QTest::newRow("since tomorrow") << QStringList{"--since", tomorrow} << QList<int>();
}

void TestCli::history_filters()
{
    QFETCH(QStringList, filter);
    QFETCH(QList<int>, cases);
    // Runs in the folder in which initTestCase() made the burns, because the database belongs to
    // that working folder.
    CliRun history(history_dir.path());
    QCOMPARE(history.run(QStringList{"history", "--json"} + history_args + filter), 0);
    verify_json_only(history);

    const QList<QJsonObject> rows = history.events(QStringLiteral("burn"), history_ports);
    // Turns the rows into case numbers in the order listed. {2, 1, 0} thus checks the selection
    // and the order, newest first, in one comparison.
    QList<int> found;
    for (const QJsonObject &row : rows)
        found << history_ports.indexOf(row.value("port").toString());
    QCOMPARE(found, cases);

    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(history_file, QCryptographicHash::Sha256).toHex());
    for (const QJsonObject &row : rows) {
        // All the columns must be present in all the rows, even where a value is empty, so that a
        // script can rely on the keys.
        for (const char *column : {"id", "started_at", "finished_at", "station", "port", "model",
                                   "serial", "flash_version", "unit_versions", "mode", "package",
                                   "package_size", "package_sha256", "result", "message",
                                   "detail", "seconds"})
            QVERIFY2(row.contains(QLatin1String(column)), column);
        const int device = history_ports.indexOf(row.value("port").toString());
        QCOMPARE(row.value("serial").toString(), QStringLiteral("CLI-CASE-%1").arg(device));
        QCOMPARE(row.value("mode").toString(), QStringLiteral("DIRECT"));
        // The code, the message and the empty package fields belong together: case 1 failed at
        // command a1, so the name of the file is known but no size or SHA-256 of anything sent.
        if (device == 1) {
            QCOMPARE(row.value("result").toInt(), -5);
            QCOMPARE(row.value("message").toString(), QStringLiteral("烧录失败，发送芯片类型返回错误"));
            // The file meant to be sent, of which nothing went out.
            QCOMPARE(row.value("package").toString(), QStringLiteral("7K30A_history.bin"));
            QCOMPARE(row.value("package_size").toInt(-1), 0);
            QCOMPARE(row.value("package_sha256").toString(), QString());
            QVERIFY(!row.value("detail").toString().isEmpty());
        } else {
            QCOMPARE(row.value("result").toInt(-100), 0);
            QCOMPARE(row.value("package").toString(), QStringLiteral("7K30A_history.bin"));
            // For a direct burn the size and the SHA-256 are those of the file as it stood on
            // disk.
            QCOMPARE(row.value("package_size").toInt(), history_file.size());
            QCOMPARE(row.value("package_sha256").toString(), sha256);
        }
    }
}

void TestCli::history_to_csv_and_in_human_form()
{
    CliRun history(history_dir.path());
    const QString csv = history_dir.filePath(QStringLiteral("export/history.csv"));
    QVERIFY(QDir().mkpath(QFileInfo(csv).absolutePath()));
    QCOMPARE(history.run(QStringList{"history", "--csv", csv} + history_args), 0);
    // With --csv the rows go to the file alone.
    QCOMPARE(history.standard_output(), QByteArray());
    const QByteArray text = test_files::read(csv);
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
    // Chinese headers.
    QVERIFY(text.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(text.count("\r\n"), 4); // the headers and three rows
    for (const QString &port : qAsConst(history_ports))
        QVERIFY(text.contains(port.toUtf8()));

    QCOMPARE(history.run(QStringList{"history"} + history_args), 0);
    const QStringList lines = history.output_lines();
    QCOMPARE(lines.size(), 4); // the column names, then the rows
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("时间  工位  端口")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).contains(QStringLiteral("原因")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(2).contains(QStringLiteral("CLI-CASE-1")), qPrintable(lines.at(2)));
    // The reason of the failure, which the code alone does not tell.
    QVERIFY2(lines.at(2).contains(burn_reason_text(QStringLiteral("chip_no_reply"))),
             qPrintable(lines.at(2)));

    // A folder that is not there: the export fails and says where.
    const QString nowhere = history_dir.filePath(QStringLiteral("missing/history.csv"));
    // The call itself is correct and fails while writing, so the status is 1 and not the 2 of a
    // usage error.
    QCOMPARE(history.run(QStringList{"history", "--csv", nowhere} + history_args), 1);
    QVERIFY2(history.standard_error().contains(nowhere), qPrintable(history.standard_error()));
}

void TestCli::history_shows_a_running_burn_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<int>("rows");
    QTest::newRow("everything") << QStringList() << 1;
    QTest::newRow("running") << QStringList{"--result", "running"} << 1;
    // A row without a result counts as interrupted only if the burn is no longer going on. Here it
    // is, so this filter must leave it out.
    QTest::newRow("interrupted") << QStringList{"--result", "interrupted"} << 0;
}

void TestCli::history_shows_a_running_burn()
{
    QFETCH(QStringList, filter);
    QFETCH(int, rows);
    // A burn in progress elsewhere: a store of this process has begun its row
    // in the command line's database, and is still there.
    HistorySettings settings;
    // The command runs in the working folder with settings that name no database, so this has to
    // be the file it opens by default.
    settings.database = work->file_path(QStringLiteral("burn_history.db"));
    settings.station = QStringLiteral("station-1");
    // Must stay in scope until the end of the test: the row counts as running because the store
    // that began it still exists.
    HistoryStore store(settings, work->file_path(QStringLiteral("journal")), nullptr);
    BurnRecord record;
    record.port = QStringLiteral("/dev/ttyUSB9");
    record.model = QStringLiteral("7K30A");
    record.serial = QStringLiteral("SN-RUNNING");
    record.mode = QStringLiteral("NEW");
    QVERIFY(store.begin(record) > 0);
    // Waits up to 30 seconds for the row to be written, since another process is about to read it
    // from the database.
    QVERIFY(store.flush(QDeadlineTimer(30000), 30000).empty());

    const QString ini = work->file_path(QStringLiteral("upgrader.ini"));
    QVERIFY(test_files::write(ini, "[app]\n"));
    const QStringList common{"--settings", ini, "--log", work->file_path(QStringLiteral("cli.log"))};
    QCOMPARE(cli->run(QStringList{"history", "--json"} + common + filter), 0);
    // No ports are needed as a filter: the folder is new for each data row, so the database holds
    // this one burn.
    const QList<QJsonObject> found = cli->events(QStringLiteral("burn"));
    QCOMPARE(found.size(), rows);
    for (const QJsonObject &row : found) {
        QCOMPARE(row.value("serial").toString(), QStringLiteral("SN-RUNNING"));
        QCOMPARE(row.value("outcome").toString(), QStringLiteral("running"));
    }

    // The same word in plain output and in the CSV.
    QCOMPARE(cli->run(QStringList{"history"} + common + filter), 0);
    QCOMPARE(cli->output_lines().size(), rows + 1); // the column names first
    if (rows > 0)
        QVERIFY2(cli->output_lines().at(1).contains(QStringLiteral("烧录中")),
                 qPrintable(cli->output_lines().at(1)));
    const QString csv = work->file_path(QStringLiteral("running.csv"));
    QCOMPARE(cli->run(QStringList{"history", "--csv", csv} + common + filter), 0);
    // The commas on both sides make it a whole field, so the word is not found as part of a longer
    // text. With no matching row it must be absent.
    QCOMPARE(QString::fromUtf8(test_files::read(csv)).contains(QStringLiteral(",烧录中,")), rows > 0);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
