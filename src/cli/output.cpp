/*
 * Writes results to standard output, and messages and live progress to standard error. watch()
 * gives a port its bar, progress() stores the new value, tick() shows it on the timer's beat, and
 * result() takes the bar away. In JSON mode no bars are drawn and progress() prints its own lines.
 * result() and message() erase the bars, write, and draw them again, because the redraw relies on
 * the cursor standing right below the last bar.
 */
#include "output.h"

#include "terminal.h"
#include "process/burnresult.h"
#include "device/devicerecords.h"
#include "uart/uart.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Makes control characters visible: an escape character followed by "[2J" comes out as the text
// "\x1b[2J" and no longer clears the screen. A backslash is left alone, so the result can't be
// turned back with certainty.
QString escaped_controls(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // C0, DEL and C1 (0x9b starts a sequence on some terminals too).
        if (u >= 0x20 && u != 0x7f && (u < 0x80 || u > 0x9f)) {
            shown += c;
            continue;
        }
        switch (u) {
        case '\n':
            shown += QLatin1String("\\n");
            break;
        case '\r':
            shown += QLatin1String("\\r");
            break;
        case '\t':
            shown += QLatin1String("\\t");
            break;
        default:
            // Two hex digits are enough, as nothing above 0x9f gets here; 0x07 becomes "\x07".
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
            break;
        }
    }
    return shown;
}

namespace {
// A terminal is redrawn this often at most; elsewhere a plain line per
// device comes this often, and only when its percent has moved.
constexpr int live_redraw_msec = 100;
constexpr int plain_progress_msec = 2000;
// A drawn line takes 32 columns for the port, 2 + 30 + 2 for the bar with its brackets and spaces,
// and 4 for the percent: 70 in all.
constexpr int bar_width = 30;
// Longer port names are cut at the front, so a drawn line never wraps on an
// 80-column terminal and the redraw stays in place.
constexpr int port_width = 32;

// Escapes first, since that can lengthen the name. A name of 40 characters becomes "..." and its
// last 29, again 32.
QString shown_port(const QString &raw)
{
    const QString port = escaped_controls(raw);
    if (port.size() <= port_width)
        return port.leftJustified(port_width);
    return QStringLiteral("...") + port.right(port_width - 3);
}

} // namespace

Output::Output(bool json, QObject *parent)
    : QObject(parent), json(json), live(!json && stderr_is_terminal())
{
    timer.setInterval(live ? live_redraw_msec : plain_progress_msec);
    connect(&timer, &QTimer::timeout, this, &Output::tick);
}

Output::~Output()
{
    // Leaves no stale bars above whatever the terminal shows next.
    erase_bars();
}

void Output::device(const FoundDevice &device, bool duplicate_serial)
{
    if (json) {
        line(burn_json::device(QStringLiteral("device"), device)
                 .add(QStringLiteral("duplicate_serial"), duplicate_serial));
        return;
    }
    // The window's word for a version it has not got.
    auto text = [&device](VerInfo::Offset offset) {
        // Only a null version becomes "NULL"; an empty one is shown empty.
        const QString version = device.unit_version(offset);
        return version.isNull() ? QStringLiteral("NULL") : version;
    };
    QString text_line = tr("%1  型号 %2  固件 %3  序列号 %4  TX1 %5  TX2 %6  RX %7  BOX %8")
                            .arg(device.port, device.dev_info.model_text(),
                                 device.dev_info.flash_version_text(),
                                 device.dev_info.serial_number_text(), text(VerInfo::tx1_ver),
                                 text(VerInfo::tx2_ver), text(VerInfo::rx_ver),
                                 text(VerInfo::box_ver));
    if (duplicate_serial)
        text_line += QStringLiteral("  ") + tr("（序列号重复）");
    line(text_line);
}

void Output::watch(const QStringList &ports)
{
    for (const QString &port : ports) {
        // A port watched again keeps its place in the drawing order and gets no second line; its
        // bar starts afresh.
        if (!bars.contains(port))
            watched << port;
        bars.insert(port, Bar());
    }
    if (!json && !timer.isActive())
        timer.start();
    dirty = true;
}

void Output::progress(const QString &port, int per_mille)
{
    const auto bar = bars.find(port);
    // Progress that comes after result() has removed the port is dropped and can't bring the bar
    // back.
    if (bar == bars.end())
        return;
    bar->per_mille = per_mille;
    dirty = true;
    const int percent = per_mille / 10;
    // Only a higher whole percent gets a line: after 125 per mille has printed 12, 129 prints
    // nothing.
    if (json && percent > bar->json_percent) {
        bar->json_percent = percent;
        line(burn_json::progress(port, percent));
    }
}

void Output::result(const FoundDevice &target, const JobResult &result)
{
    // Erased before the result is written, so that its line takes the place of the bars and those
    // still running are drawn below it.
    erase_bars();
    bars.remove(target.port);
    watched.removeAll(target.port);
    dirty = true;

    const double seconds = double(result.msec) / 1000.0;
    if (json) {
        line(burn_json::result(target, result));
    } else {
        QStringList who{target.port};
        if (!target.dev_info.model_text().isEmpty())
            who << target.dev_info.model_text();
        if (!target.dev_info.serial_number_text().isEmpty())
            who << target.dev_info.serial_number_text();
        // The reason, which the code's message may not tell; the detail says where.
        QString text = result.status_text();
        if (!result.detail.isEmpty())
            text += tr("（%1）").arg(result.detail);
        line(tr("%1：%2，耗时 %3 秒")
                 .arg(who.join(QLatin1Char(' ')), text, QString::number(seconds, 'f', 1)));
    }
    draw_bars();
}

void Output::summary(int succeeded, int failed, int current)
{
    if (json)
        return;
    if (current > 0)
        line(tr("%1 个成功，%2 个已是最新，%3 个失败")
                 .arg(QString::number(succeeded), QString::number(current), QString::number(failed)));
    else
        line(tr("%1 个成功，%2 个失败").arg(QString::number(succeeded), QString::number(failed)));
}

void Output::line(const JsonLine &json_line)
{
    // Not passed through escaped_controls(): its "\x1b" form is no valid JSON escape.
    write_stream(stdout, json_line.text() + '\n');
}

void Output::line(const QString &text)
{
    // Device strings and history cells come from outside: shown, never obeyed.
    write_stream(stdout, escaped_controls(text).toUtf8() + '\n');
}

void Output::message(const QString &text)
{
    erase_bars();
    write_stream(stderr, escaped_controls(text).toUtf8() + '\n');
    draw_bars();
}

void Output::tick()
{
    // The timer stops itself once the last port is done; watch() starts it again.
    if (watched.isEmpty()) {
        timer.stop();
        return;
    }
    if (live) {
        if (dirty) {
            erase_bars();
            draw_bars();
        }
        return;
    }
    for (const QString &port : qAsConst(watched)) {
        Bar &bar = bars[port];
        const int percent = bar.per_mille / 10;
        // Ports whose whole percent has not moved stay silent, so a log does not fill with equal
        // lines.
        if (percent == bar.shown_percent)
            continue;
        bar.shown_percent = percent;
        write_stream(stderr,
                     QStringLiteral("%1 %2%\n")
                         .arg(escaped_controls(port), QString::number(percent))
                         .toUtf8());
    }
}

void Output::erase_bars()
{
    // Also the way out when bars are never drawn, so callers need not ask whether the output is
    // live.
    if (drawn_lines == 0)
        return;
    // To the start of the first bar, then clear everything below.
    write_stream(stderr, QStringLiteral("\x1b[%1F\x1b[J").arg(drawn_lines).toUtf8());
    drawn_lines = 0;
}

// Draws from the cursor down, so bars already on the screen must be erased first or they stay
// there as leftovers.
void Output::draw_bars()
{
    if (!live)
        return;
    QByteArray text;
    for (const QString &port : qAsConst(watched)) {
        const int per_mille = qBound(0, bars.value(port).per_mille, 1000);
        // Rounds down: 455 per mille fills 13 of 30 places and shows 45%, and the bar is full only
        // at 1000.
        const int filled = per_mille * bar_width / 1000;
        text += QStringLiteral("%1 [%2%3] %4%\n")
                    .arg(shown_port(port), QString(filled, QLatin1Char('#')),
                         QString(bar_width - filled, QLatin1Char('.')),
                         QStringLiteral("%1").arg(per_mille / 10, 3))
                    .toUtf8();
    }
    write_stream(stderr, text);
    // Must equal the lines just written, as erase_bars() moves up by this number. It holds because
    // shown_port() escapes line breaks, which keeps each bar on one line.
    drawn_lines = watched.size();
    dirty = false;
}
