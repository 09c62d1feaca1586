/*
 * Checks logging from the text of single messages up to the log file of the running tool. Message
 * texts are caught in process by LogCapture, and the limits on line length and file size are
 * driven through a LogToFile that lives for one block. Behaviour that depends on a fresh process,
 * such as truncation, fatal messages and the start banner, is checked by running the probe program
 * or the tool in a temporary folder. The log lands in the child's working directory, so each such
 * test reads debuglog.txt there once the child has ended.
 */
#include "logcapture.h"
#include "log.h"
#include "tempworkdir.h"
#include "utilities/configs.h"
#include "utilities/timeout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

namespace {

// One capture group with the stamp inside quotation marks, since QDebug quotes a QString. The
// pattern contains a parenthesis followed by a quote, which would end a plain raw string, hence
// the re delimiter.
const QString stamp = QStringLiteral(R"re("(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3})")re");

// Full match of text against pattern; returns the captures (empty on mismatch).
QStringList match(const QString &pattern, const QString &text)
{
    // Anchored, so extra text before or after the pattern counts as a mismatch. Index 0 of the
    // result is the whole match and the groups start at 1.
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.capturedTexts() : QStringList();
}

// Two minutes of tolerance in either direction leave room for a slow run. Text that does not parse
// gives an invalid time and counts as false.
bool stamp_is_now(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd hh:mm:ss:zzz"));
    return t.isValid() && qAbs(t.msecsTo(QDateTime::currentDateTime())) < 120 * 1000;
}

// The offscreen platform lets the tool run without a display. The UTF-8 locale keeps Chinese text
// intact in arguments and output, which the tests compare as UTF-8.
QProcessEnvironment child_env()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Reads a file that may not exist yet.
QByteArray file_bytes(const QString &path)
{
    // A missing file reads as empty, so the polling in run_app() can simply search the result
    // again.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The defaults describe a tool that never came up, which is what run_app() returns when the
// process cannot be started.
struct AppRun
{
    QByteArray out;
    bool started = false;
    bool alive_after_start = false;
};

// Starts the tool in dir and ends it once it has started: "app start" on
// standard output (and in the log file, when there is one).
AppRun run_app(const QString &dir, bool expect_log_file)
{
    AppRun run;
    QProcess app;
    app.setProgram(QStringLiteral(UPGRADER_APP_PATH));
    app.setWorkingDirectory(dir);
    app.setProcessEnvironment(child_env());
    app.start();
    if (!app.waitForStarted(10000))
        return run;
    // One 30 second budget covers both loops below, the wait for the output and the wait for the
    // log file.
    QElapsedTimer limit;
    limit.start();
    while (!run.out.contains("app start") && limit.elapsed() < 30000) {
        // A false result can also mean that 500 ms passed in silence, so the loop ends early just
        // when the process is gone as well.
        if (!app.waitForReadyRead(500) && app.state() == QProcess::NotRunning)
            break;
        run.out += app.readAllStandardOutput();
    }
    run.started = run.out.contains("app start");
    // The handler writes the file right after standard output.
    const QString log_path = QDir(dir).filePath(QStringLiteral("debuglog.txt"));
    while (expect_log_file && run.started && !file_bytes(log_path).contains("app start")
           && limit.elapsed() < 30000)
        QTest::qWait(10);
    // Still there a moment later: the start did not end in a crash.
    run.alive_after_start = run.started && !app.waitForFinished(300);
    // The tool has a window and does not end by itself. The output that came in since the last
    // read is collected after the kill.
    app.kill();
    app.waitForFinished(10000);
    run.out += app.readAllStandardOutput();
    return run;
}

struct ProbeRun
{
    QByteArray out;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
};

// Each argument is a letter, a colon and a text: d, w, c and f log the text at debug, warning,
// critical and fatal level, and n takes a count of filler lines. A probe still running after 20
// seconds is killed.
ProbeRun run_probe(const QString &dir, const QStringList &args)
{
    ProbeRun run;
    QProcess probe;
    probe.setWorkingDirectory(dir);
    probe.setProcessEnvironment(child_env());
    probe.start(QStringLiteral(LOG_PROBE_PATH), args);
    if (!probe.waitForFinished(20000))
        probe.kill();
    run.out = probe.readAllStandardOutput();
    run.status = probe.exitStatus();
    run.code = probe.exitCode();
    return run;
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void prefix_forms();
    void product_paths_are_relative();
    void item_spacing();
    void file_step_filters_console_and_marks_levels();
    void second_run_truncates();
    void fatal_reaches_standard_output_only();
    void start_sequence_banner_and_app_start();
    void unwritable_log_file_does_not_stop_the_tool();
    void long_lines_are_cut_with_their_length();
    void full_log_moves_to_the_old_file();
    void full_log_that_cannot_move_grows_on_data();
    void full_log_that_cannot_move_grows_on();
    void appending_keeps_what_was_there();
};

void TestLog::prefix_forms()
{
    LogCapture log;
    // Fixes the expected line numbers for the four statements that follow. They must stay on
    // consecutive lines right below this one, since the checks use line, line + 1 and line + 2.
    const int line = __LINE__ + 1;
    LOG << "close window";
    LOG_CONSOLE << "progress" << 5;
    LOG_AT << "at form";
    LOG_BARE << "bare form";
    const QStringList msgs = log.messages();
    QCOMPARE(msgs.size(), 4);

    // Group 1 is the line number and group 2 the stamp put in for %1. This form places the text on
    // a new line behind two tabs, whereas the console form starts it at the margin.
    QStringList m = match(QStringLiteral(R"(\[ tests/tst_log\.cpp : (\d+) : prefix_forms %1 \] )"
                                         "\n\t\t close window")
                              .arg(stamp),
                          msgs[0]);
    QVERIFY2(!m.isEmpty(), qPrintable(msgs[0]));
    QCOMPARE(m[1].toInt(), line);
    QVERIFY2(stamp_is_now(m[2]), qPrintable(m[2]));

    m = match(QStringLiteral(R"(console: \[ tests/tst_log\.cpp : (\d+) : prefix_forms %1 \] )"
                             "\nprogress 5")
                  .arg(stamp),
              msgs[1]);
    QVERIFY2(!m.isEmpty(), qPrintable(msgs[1]));
    QCOMPARE(m[1].toInt(), line + 1);
    QVERIFY(stamp_is_now(m[2]));

    // The last two forms carry no time, so they can be compared exactly.
    QCOMPARE(msgs[2], QStringLiteral("tests/tst_log.cpp %1 at form").arg(line + 2));
    QCOMPARE(msgs[3], QStringLiteral("bare form"));
}

// Uses two messages that product code logs itself, a refused time of 0 and a missing settings
// file, to show that paths start at src/ and not at the build machine's root.
void TestLog::product_paths_are_relative()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    LogCapture log;
    TimeOut t;
    QVERIFY(!t.set_time_out_msec(0));
    // A separate object rather than the shared instance, because the message comes from the
    // constructor and has to fall within this capture.
    Configs settings; // no settings file here
    const QStringList msgs = log.messages();
    QCOMPARE(msgs.size(), 2);
    QVERIFY2(!match(QStringLiteral(R"(src/utilities/timeout\.cpp \d+ TimeOut::set_time_out_msec\(\): )"
                                   R"(timeout set is invalid, wrong data is  0)"),
                    msgs[0])
                  .isEmpty(),
             qPrintable(msgs[0]));
    QVERIFY2(!match(QStringLiteral(R"(src/utilities/configs\.cpp \d+ Configs::Configs\(QObject \*parent\) )"
                                   R"(: QObject\(parent\): file not exist)"),
                    msgs[1])
                  .isEmpty(),
             qPrintable(msgs[1]));
}

// QDebug puts a space between items and quotes a QString, so an empty one shows as two quotes.
// Before a line break that space remains, which the second message pins down.
void TestLog::item_spacing()
{
    LogCapture log;
    LOG_BARE << "empty" << QString() << "text";
    LOG_BARE << "ends with a break" << Qt::endl;
    QCOMPARE(log.messages(),
             QStringList({QStringLiteral("empty \"\" text"), QStringLiteral("ends with a break \n")}));
}

void TestLog::file_step_filters_console_and_marks_levels()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    // The word console appears at the start, in a path, with a capital and in a warning. The
    // filter may react to none of these, just to the message that opens with "console: [".
    const QStringList args = {
        QStringLiteral("d:first entry"),
        QStringLiteral("d:a line with console inside"),
        QStringLiteral("d:console: [ progress"),
        QStringLiteral("d:cases/console/ttyUSB0 opened"),
        QStringLiteral("d:Console with a capital C"),
        QStringLiteral("w:disk almost full"),
        QStringLiteral("c:port vanished"),
        QStringLiteral("w:a warning about the console"),
        QStringLiteral("d:中文 text"),
    };
    const ProbeRun run = run_probe(dir.path(), args);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 0);

    // Standard output gets every message unchanged, console ones included.
    QStringList plain;
    // Drops the level letter and the colon, leaving the text as logged. The Warning and Critical
    // marks must appear in the file but not on standard output.
    for (const QString &arg : args)
        plain << arg.mid(2);
    QCOMPARE(QString::fromUtf8(run.out), plain.join(QLatin1Char('\n')) + QLatin1Char('\n'));

    // Only the console form stays out; the word elsewhere does not.
    QCOMPARE(QString::fromUtf8(dir.read_file(QStringLiteral("debuglog.txt"))),
             QStringLiteral("first entry\n"
                            "a line with console inside\n"
                            "cases/console/ttyUSB0 opened\n"
                            "Console with a capital C\n"
                            "Warning: disk almost full\n"
                            "Critical: port vanished\n"
                            "Warning: a warning about the console\n"
                            "中文 text\n"));
}

// Starts from a leftover file, so the first run already has to truncate. The second one then shows
// that a log written by the handler itself is replaced too.
void TestLog::second_run_truncates()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    QVERIFY(dir.write_file(QStringLiteral("debuglog.txt"), "left over from an older run\n"));
    QCOMPARE(run_probe(dir.path(), {QStringLiteral("d:first run")}).code, 0);
    QCOMPARE(dir.read_file(QStringLiteral("debuglog.txt")), QByteArray("first run\n"));
    QCOMPARE(run_probe(dir.path(), {QStringLiteral("d:second run")}).code, 0);
    QCOMPARE(dir.read_file(QStringLiteral("debuglog.txt")), QByteArray("second run\n"));
}

void TestLog::fatal_reaches_standard_output_only()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    const ProbeRun run =
        run_probe(dir.path(), {QStringLiteral("d:before the end"), QStringLiteral("f:the end")});
    // A fatal message aborts the process, hence the crash status. Its text must still have reached
    // standard output, while the file ends with the message before it.
    QCOMPARE(run.status, QProcess::CrashExit);
    QCOMPARE(run.out, QByteArray("before the end\nthe end\n"));
    QCOMPARE(dir.read_file(QStringLiteral("debuglog.txt")), QByteArray("before the end\n"));
}

void TestLog::start_sequence_banner_and_app_start()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    QVERIFY(dir.write_file(QStringLiteral("debuglog.txt"), "left over from an older run\n"));
    // Twice: the second start must leave only its own log behind.
    for (int run_no = 0; run_no < 2; ++run_no) {
        const AppRun run = run_app(dir.path(), true);
        QVERIFY2(run.started, run.out.constData());
        QVERIFY(run.alive_after_start);
    }
    const QByteArray log = dir.read_file(QStringLiteral("debuglog.txt"));
    QVERIFY(!log.contains("older run"));
    QCOMPARE(log.count("app start"), 1);

    // The log opens with a line break, so index 0 is empty and the banner fills 1 to 26. The build
    // line is 27, the prefix of the first entry 29 and its text 30; the size check protects these
    // fixed indexes.
    const QList<QByteArray> lines = log.split('\n');
    QVERIFY(lines.size() > 31);
    QCOMPARE(lines[0], QByteArray());

    // 26 banner lines of CRLF: 24 of art, an empty one, the indented copyright.
    int banner_bytes = 0;
    for (int i = 1; i <= 26; ++i) {
        QVERIFY2(lines[i].endsWith('\r'), qPrintable(QString::number(i)));
        // split() removed the line feed but left the carriage return, so one byte per line is
        // added back.
        banner_bytes += lines[i].size() + 1;
    }
    QCOMPARE(banner_bytes, 1546);
    for (int i = 1; i <= 24; ++i) {
        const int width = lines[i].size() - 1;
        QVERIFY2(width >= 45 && width <= 66, qPrintable(QString::number(i)));
        QVERIFY(!lines[i].trimmed().isEmpty());
    }
    QCOMPARE(lines[25], QByteArray("\r"));
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^ {26}\S.*\r$)")).match(lines[26]).hasMatch(),
             lines[26].constData());

    // The compiler's date pads a day below 10 with a space, which is why the first day character
    // may be a space or a digit from 1 to 3.
    const QString build = QString::fromUtf8(lines[27]);
    QVERIFY2(!match(QStringLiteral(R"( app build  time is  [A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d  \S.* )"),
                    build)
                  .isEmpty(),
             qPrintable(build));
    QCOMPARE(lines[28], QByteArray());

    const QStringList m =
        match(QStringLiteral(R"(\[ src/main\.cpp : \d+ : main %1 \] )").arg(stamp),
              QString::fromUtf8(lines[29]));
    QVERIFY2(!m.isEmpty(), lines[29].constData());
    QVERIFY(stamp_is_now(m[1]));
    QCOMPARE(lines[30], QByteArray("\t\t app start "));
    QCOMPARE(lines[31], QByteArray());
}

void TestLog::unwritable_log_file_does_not_stop_the_tool()
{
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    // Root ignores permission bits; a folder of that name cannot be opened as a file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("debuglog.txt")));
    // False, because waiting for text in a log file would use up the whole time limit here.
    // Standard output has to carry the messages alone, and the folder must stay empty.
    const AppRun run = run_app(dir.path(), false);
    QVERIFY2(run.started, run.out.constData());
    QVERIFY(run.alive_after_start);
    QVERIFY(run.out.contains("app build  time is"));
    const QFileInfo log(dir.file_path(QStringLiteral("debuglog.txt")));
    QVERIFY(log.isDir());
    QVERIFY(QDir(log.filePath()).isEmpty());
}

void TestLog::long_lines_are_cut_with_their_length()
{
    TempWorkDir dir;
    const QString path = dir.file_path("cut.txt");
    {
        // The block ends the handler before the file is read. False starts the file anew.
        LogToFile handler(path, false);
        qDebug().noquote() << QString(5000, QLatin1Char('x'));
        // 400 characters of three UTF-8 bytes each make 1200 bytes, the length named in the cut
        // line. The length is counted in bytes, not characters, and per line rather than per
        // message.
        qDebug().noquote() << QString(400, QChar(0x4E2D)) + QLatin1Char('\n') + QStringLiteral("short");
    }
    const QStringList lines = QString::fromUtf8(dir.read_file("cut.txt")).split('\n');
    QVERIFY(lines.size() >= 3);
    // The limit holds for the finished line, including the note about its original length.
    for (const QString &line : lines)
        QVERIFY2(line.toUtf8().size() <= log_max_line_bytes, qPrintable(line.left(40)));
    QVERIFY2(lines[0].endsWith(QStringLiteral(" ... (5000 bytes)")), qPrintable(lines[0].right(40)));
    // Cut between characters, never inside one; the next line of the message stays.
    QVERIFY(lines[1].endsWith(QStringLiteral(" ... (1200 bytes)")));
    QVERIFY(!lines[1].contains(QChar::ReplacementCharacter));
    QCOMPARE(lines[2], QStringLiteral("short"));
}

void TestLog::full_log_moves_to_the_old_file()
{
    TempWorkDir dir;
    const QString path = dir.file_path("debuglog.txt");
    // An old file already in place must not stop the move.
    QVERIFY(dir.write_file("debuglog.old.txt", "an older log\n"));
    const QString line(1000, QLatin1Char('y'));
    // A line takes 1001 bytes with its line feed. Rounding down and adding ten passes the limit by
    // nine to ten lines, so the move happens inside the loop.
    const int lines_to_fill = int(log_rotate_bytes / 1001) + 10;
    {
        LogToFile handler(path, false);
        for (int i = 0; i < lines_to_fill; ++i)
            LOG_BARE << line;
        LOG_BARE << "after the move";
    }
    const QFileInfo old(dir.file_path("debuglog.old.txt"));
    QVERIFY(old.size() > log_rotate_bytes);
    // The move has to follow soon after the limit is crossed, within about two of these lines.
    QVERIFY(old.size() < log_rotate_bytes + 2048);
    const QByteArray current = dir.read_file("debuglog.txt");
    // Only what came after the move.
    QVERIFY2(current.size() < 1024 * 1024, qPrintable(QString::number(current.size())));
    QVERIFY(current.endsWith("after the move\n"));
}

void TestLog::full_log_that_cannot_move_grows_on_data()
{
    QTest::addColumn<bool>("read_only_folder");
    // Holds for every user, root too.
    QTest::newRow("old name taken by a folder") << false;
    QTest::newRow("folder read-only") << true;
}

void TestLog::full_log_that_cannot_move_grows_on()
{
    QFETCH(bool, read_only_folder);
    // Permission bits do not bind root, so the move would succeed and the row would prove nothing.
    if (read_only_folder && ::geteuid() == 0)
        QSKIP("root writes into a read-only folder");
    TempWorkDir dir;
    QVERIFY(dir.is_valid());
    QVERIFY(dir.write_file("debuglog.txt", "truncated at the start\n"));
    QFile folder(dir.path());
    // Kept so that the folder can be made writable again; otherwise its content could not be
    // removed at the end.
    const QFile::Permissions permissions = folder.permissions();
    // Renaming needs write permission on the folder, whereas writing to the existing debuglog.txt
    // does not. In the other row a non-empty folder occupies the old name, so no file can be
    // renamed onto it.
    if (read_only_folder)
        QVERIFY(folder.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    else
        QVERIFY(dir.write_file("debuglog.old.txt/kept", "not the log's\n"));
    // Enough lines to cross the limit. The probe then writes 100 more, which must neither be lost
    // nor repeat the notice about the failed move.
    const int lines_to_fill = int(log_rotate_bytes / 1001) + 10;
    QProcess probe;
    probe.setWorkingDirectory(dir.path());
    probe.setProcessEnvironment(child_env());
    probe.start(QStringLiteral(LOG_PROBE_PATH),
                {QStringLiteral("--file-only"), QStringLiteral("n:%1").arg(lines_to_fill),
                 QStringLiteral("n:100"), QStringLiteral("d:after the failed move")});
    const bool ended = probe.waitForFinished(300000);
    // Comes before the checks, because a failing QVERIFY returns at once and would leave the
    // folder read-only.
    if (read_only_folder)
        folder.setPermissions(permissions);
    QVERIFY(ended);
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput(), QByteArray());

    // Said once on standard error and once in the log, naming both files.
    const QString error = QString::fromUtf8(probe.readAllStandardError());
    QCOMPARE(error.count(QStringLiteral("继续追加到原文件")), 1);
    QVERIFY2(error.contains(dir.file_path("debuglog.old.txt")), qPrintable(error));

    // Nothing lost: every line of the run is in the one file.
    QFile log(dir.file_path("debuglog.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.size() > log_rotate_bytes);
    // The sizeof counts the terminating zero, which here makes up for the line feed: 21 characters
    // and 1. The notice on standard error adds the same number of bytes to the log.
    const qint64 expected = qint64(lines_to_fill + 100) * 1001
        + qint64(sizeof "after the failed move") + error.toUtf8().size();
    QCOMPARE(log.size(), expected);
    QVERIFY(!log.read(1001).startsWith("truncated"));
    // Reads just the tail, as the whole file is large.
    log.seek(log.size() - 200);
    QVERIFY(log.readAll().endsWith("after the failed move\n"));
    if (!read_only_folder)
        QCOMPARE(dir.read_file("debuglog.old.txt/kept"), QByteArray("not the log's\n"));
}

void TestLog::appending_keeps_what_was_there()
{
    TempWorkDir dir;
    QVERIFY(dir.write_file("cli.log", "earlier run\n"));
    {
        // True appends to the file, unlike the other handlers in these tests, which start it anew.
        LogToFile handler(dir.file_path("cli.log"), true);
        LOG_BARE << "this run";
    }
    QCOMPARE(dir.read_file("cli.log"), QByteArray("earlier run\nthis run\n"));
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
