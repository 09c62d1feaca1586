/*
 * Turns the command line into one settings record per simulated device plus the shared output
 * settings, and holds the usage text. The parser walks the arguments once and writes device
 * options through a pointer that first aims at a set of defaults, then at the newest device
 * section, which starts as a copy of those defaults. Small helpers convert numbers, versions and
 * command codes and refuse what is out of range. After the walk the number of devices is settled,
 * each section's plug and reboot settings are checked against each other, and empty serial numbers
 * are filled in. The first fault ends parsing with a message.
 */
#include "options.h"

#include "protocol.h"

#include <QRegularExpression>

#include <algorithm>

// Builds a version block with usable defaults. Each of the four units takes five bytes, a code
// followed by a four-byte version, so the codes sit at 0, 5, 10 and 15. Byte 20 is the RTX flag,
// and the three four-byte RTX versions start at 21, 25 and 29, which fills the 33 bytes exactly.
QByteArray DeviceOptions::default_ver_info()
{
    QByteArray v(boxsim::ver_info_size, '\0');
    // Unit codes 0, every unit on 1.0.0.2, no RTX support, no RTX versions.
    for (int offset : {1, 6, 11, 16}) {
        // With offset 1, bytes 1 to 4 become 1, 0, 0, 2; the two zeros in the middle come from the
        // fill above.
        v[offset] = 1;
        v[offset + 3] = 2;
    }
    return v;
}

// Works out the block to report after the simulated restart and leaves ver_info itself unchanged.
// Only version bytes are overwritten, so unit codes and the RTX flag stay as they were. With an
// empty versions_after the old block comes back as it is.
QByteArray DeviceOptions::ver_info_after() const
{
    // TX1, TX2, RX, BOX, then the RTX versions of TX1, TX2, RX.
    static const int offsets[7] = {1, 6, 11, 16, 21, 25, 29};
    QByteArray block = ver_info;
    // A list of four stops after BOX at offset 16 and so keeps the old RTX versions. Each entry
    // must be four bytes long, as parse_version makes them; any other length would shift the bytes
    // behind it and change the size of the block.
    for (int k = 0; k < versions_after.size() && k < 7; ++k)
        block.replace(offsets[k], 4, versions_after[k]);
    return block;
}

// The text repeats the defaults and limits that the code applies, so a change to an option has to
// be made here as well. It is returned rather than printed, which leaves the choice of stream to
// the caller.
QString help_text()
{
    return QStringLiteral(R"(Usage: box-sim [options] [--device [device options]]...

Simulates 7K30A charging cases on pseudo-terminals, so the upgrader can be
tried without hardware. Each device is one pty; point the tool at the printed
slave path (for instance through app/extra_ports in ini/7K30A_upgrader.ini).
The device answers the queries 0xB1 and 0xA5, takes a transfer (0xA1, 0xA2,
0xA3), writes the received file and checks it when it is an upgrade package.
Every protocol fault of the host is printed on stderr as "VIOLATION: ...".
The simulator keeps its own descriptor of each slave open, so the line stays up
while the tool closes and reopens the port (discovery, then a burn).
Stop it with Ctrl+C (SIGINT) or SIGTERM.

Example:
  box-sim --path-file ports.txt --device --model 7K30A \
          --device --model 7K30B --serial 7K30B20201210009 --drop-ack 3

General options:
  --count N            N identical devices (default 1). Not together with
                       --device sections of a different number.
  --device             Starts a new device. Device options before the first
                       --device are defaults for all devices; the ones after
                       it apply to this device only and override the defaults.
                       Repeatable options (--no-reply, --drop-ack, ...) add to
                       the defaults.
  --path-file FILE     When all ptys are ready, write their slave paths (the
                       link of a device with --link), one per line in device
                       order (written to FILE.tmp, then renamed). The paths
                       are always printed on stdout too.
  --out-dir DIR        Where received files are written (default: the current
                       folder). Device 0 writes DIR/<announced name>, device
                       i > 0 writes DIR/dev<i>/<announced name>.
  --events FILE        Machine-readable event log, one line per event,
                       flushed at once (see below).
  --verbose            Also print every frame received and sent on stderr.
  -h, --help           This text.

Device information (reply to 0xB1: model 16, flash version 16, serial 20
bytes, zero-padded):
  --model TEXT         Product model (default 7K30A).
  --flash-version TEXT Flash firmware version (default V1.0.0.3).
  --serial TEXT        Serial number (default 7K30A20201210001 for device 0,
                       ...002 for device 1, and so on).

Unit version block (reply to 0xA5, 33 bytes). Options apply in the order
given, so a friendly option after --ver-info changes that field only:
  --ver-info HEX       All 33 bytes as hex (blanks allowed).
  --unit-codes A,B,C,D Unit codes of TX1, TX2, RX, BOX (0..255, default 0).
  --tx1-ver V --tx2-ver V --rx-ver V --box-ver V
                       Unit firmware versions as four numbers 0..255, e.g.
                       1.0.0.2 (a leading v is allowed; default 1.0.0.2).
  --rtx FLAG           RTX support flag (0 = not supported; default 0).
  --tx1-rtx V --tx2-rtx V --rx-rtx V
                       RTX versions (default 0.0.0.0).

After an upgrade (what a real case does with a valid package):
  --apply-ms N         N ms after a valid package was received, hang up to
                       apply it (the link goes, as at a restart).
  --reboot-ms M        M ms after that hang-up, come back as a fresh device
                       (a new pty, the link again). Without it the case
                       never comes back. Needs --apply-ms.
  --reboot-link PATH   Come back on this link instead of the old one, as a
                       case that turns up under another port name.
  --versions-after TX1,TX2,RX,BOX[,TX1RTX,TX2RTX,RXRTX]
                       The unit versions reported after the reboot (four
                       numbers 0..255 each, as --tx1-ver); the RTX versions
                       may follow. Without it the old versions are kept, as
                       a case that did not take the package.

Faults (CODE is one of a1, a2, a3, a5, b1; lists may be comma-separated):
  --silent             Never answer anything (frames are still checked).
  --no-reply CODE      Never answer that request code. Repeatable.
  --drop-ack N         Drop the acknowledgement of data packet N once; the
                       resent packet is acknowledged. N is the sequence number
                       the tool counts, from 1 and NOT wrapped at 256 (packet
                       300 travels as number 44). Repeatable.
  --drop-ack-always N  Drop the acknowledgement of packet N every time.
  --bad-checksum CODE  The first reply to that request code carries a wrong
                       checksum. Repeatable.
  --noise              Send 1 to 4 noise bytes (never 0xBB) before each reply.
  --noise-burst N      Send N noise bytes (never 0xBB) before the first reply.
  --delay-ms N         Delay every reply by N ms.
  --ack-delay-ms N     Delay every acknowledgement of a data packet (0xa3) by
                       N ms more; the other replies are not held back.
  --hangup-after N     After receiving data packet N (sequence number from 1)
                       close the pty without acknowledging it: the tool sees a
                       hang-up and the device is gone.
  --hangup-on CODE     On receiving a request with that code, close the pty
                       without answering (a hang-up in the handshake).
                       Repeatable.
  --reply-wrong-code   Answer 0xB1 with an 0xA5 frame (the version block) and
                       0xA5 with an 0xB1 frame (the device information).
  --answer-after N     Ignore the first N-1 requests of each query code (b1,
                       a5), counted from the start, and answer from the N-th on.
  --wire-time          Emulate 115200 baud: a reply leaves only after the
                       host frame (n bytes) and the reply (m bytes) would have
                       crossed a real cable, (n+m)*10/115200 s, added to
                       --delay-ms; replies queue behind each other.

Plugging in and out (the tool finds a device that comes and goes through the
link, which it can name in app/extra_ports before the device is there):
  --link PATH          Keep a symbolic link PATH to the device's pty while it
                       is plugged in: made when it is plugged in, removed when
                       it is pulled out, hangs up (--hangup-after,
                       --hangup-on) or box-sim stops. An existing link there
                       is replaced. The path file and stdout name PATH instead
                       of the pty.
  --unplug-after-ms N  N ms after the start, pull the device out: the link
                       disappears and the line hangs up, as when a USB cable
                       is pulled during or after a transfer.
  --plug-after-ms N    N ms after the start, plug the device in: a new pty,
                       then the link. Needs --link. A device whose first
                       event is a plug starts pulled out.
                       Both are repeatable; the times of one device must
                       alternate between the two (for instance
                       --plug-after-ms 500 --unplug-after-ms 4000
                       --plug-after-ms 6000). A device plugged in again starts
                       afresh, as after power-up: no transfer, counts reset.

Replies: 0xA1 -> a1 [35]; 0xA2 -> a2 [35]; 0xA3 -> a3 [packet number];
0xB1 -> b1 [52-byte device information]; 0xA5 -> a5 [33-byte block].
A frame that breaks the protocol gets no reply (only a last packet whose
padding is not 0xFF is reported and still taken).

Received files: when the data reaches the announced size, the 0xFF padding of
the last packet is cut, the file is written (temp name, then renamed) and, if it
begins with "VUF", checked as an upgrade package; a verdict line goes to stdout:
  box-sim[0]: received NAME SIZE bytes: package valid, N items
  box-sim[0]: received NAME SIZE bytes: package INVALID: <reason>
  box-sim[0]: received NAME SIZE bytes: raw file (not a package)
If the last packet arrives again after a rewind, the file and verdict are
written again. An announced size of 0 gives an empty file at once.

Event lines (--events): "<device-index> <event> key=value ... t=<ms>", where t
is the time since start. Values are percent-encoded (no blanks). Events:
  ready path=P                     the pty is ready (again after each plug)
  rx cmd=HH len=N [num=W seq=S]    a host frame (N = payload bytes; for a3 the
                                   wire number and the sequence it was taken as)
  tx cmd=HH len=N [num=W]          a reply written to the pty
  unheard cmd=HH len=N [num=W]     a reply due while no one had the port open;
                                   it is dropped, as a real line would lose it
  port-open users=N                the tool (or anyone) opened the slave
  port-close users=N               ... and closed it; at 0 users the exclusive
                                   flag is cleared and unread input dropped
  drop cmd=a3 num=W seq=S          an acknowledgement dropped on purpose
  ignore cmd=HH why=WHY            a request left unanswered on purpose
                                   (silent, no-reply, answer-after)
  announce name=NAME size=N        a new transfer
  file path=P size=N               a received file was written
  verdict ok items=N | verdict bad reason=R | verdict raw
  violation kind=K text=T          a protocol fault of the host; K is one of
                                   garbage incomplete checksum command length
                                   chip name order number padding
  abandon name=NAME got=N of=M     a new announcement cut a transfer short
  error text=T                     a received file could not be written
  hangup after=N | hangup on=HH    the pty was closed (--hangup-after,
                                   --hangup-on)
  plug path=P link=L               plugged in (--plug-after-ms), after its ready
  apply path=P                     hung up to apply a package (--apply-ms)
  reboot path=P link=L             back after applying it (--reboot-ms)
  unplug path=P [link=L]           pulled out (--unplug-after-ms)
)");
}

namespace {

// Base 0 lets the prefix choose the number base, so 0x10 reads as 16 and 010 as 8. Text that is no
// number, does not fit an int or lies outside min to max (both inclusive) returns false and leaves
// out untouched, so a default survives a bad value.
bool parse_int(const QString &text, int min, int max, int &out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 0);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool parse_version(QString text, QByteArray &out)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        text.remove(0, 1);
    const QStringList parts = text.split(QLatin1Char('.'));
    // Empty parts are kept by the split, so 1.0.2 fails here with three parts, while 1..0.2 has
    // four and fails below on the empty one.
    if (parts.size() != 4)
        return false;
    // Collected apart from out, so that out changes only once all four numbers have proved valid.
    QByteArray bytes;
    for (const QString &p : parts) {
        int v = 0;
        if (!parse_int(p, 0, 255, v))
            return false;
        bytes.append(char(v));
    }
    out = bytes;
    return true;
}

// Codes are read as hexadecimal with or without the prefix: a1, A1 and 0xA1 all give 161. Only
// commands known to the protocol are accepted, so a mistyped code is an error and not a fault
// setting that never takes effect.
bool parse_code(const QString &text, quint8 &out)
{
    QString t = text.trimmed().toLower();
    if (t.startsWith(QLatin1String("0x")))
        t.remove(0, 2);
    bool ok = false;
    const uint v = t.toUInt(&ok, 16);
    // The range test has to come before the cast: 1a1 would otherwise be cut down to a1 and pass
    // as a known command.
    if (!ok || v > 0xFF || !boxsim::is_known_command(quint8(v)))
        return false;
    out = quint8(v);
    return true;
}

// Doubled or trailing commas are ignored, so "3,,5," gives 3 and 5. An entry of blanks alone is
// not skipped; it becomes an empty string, which the number and code parsers then refuse.
QStringList split_list(const QString &text)
{
    QStringList out;
    for (const QString &s : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << s.trimmed();
    return out;
}

// The plug times of one device, sorted: they must alternate between in and out.
bool check_plugs(DeviceOptions &device, int index, QString &error)
{
    // The options may be typed in any order, so they are sorted by time before neighbours are
    // compared. The stable sort keeps entries with equal times in the order typed, which is the
    // order the error message then names them in.
    std::stable_sort(device.plugs.begin(), device.plugs.end(),
                     [](const DeviceOptions::Plug &a, const DeviceOptions::Plug &b) {
                         return a.at_ms < b.at_ms;
                     });
    auto name = [](bool in) {
        return in ? QStringLiteral("--plug-after-ms") : QStringLiteral("--unplug-after-ms");
    };
    for (int i = 1; i < device.plugs.size(); ++i) {
        const DeviceOptions::Plug &before = device.plugs[i - 1];
        const DeviceOptions::Plug &now = device.plugs[i];
        // Once sorted, comparing neighbours is enough. Plug 500, unplug 4000, plug 6000 passes;
        // plug 500, plug 900 fails, as the device would already be in. Equal times are refused
        // because two events at the same moment have no clear order. The first entry has no
        // neighbour before it, so a list may begin with either kind.
        if (now.in == before.in || now.at_ms == before.at_ms) {
            error = QStringLiteral("device %1: %2 %3 follows %4 %5; plug and unplug times must "
                                   "alternate and differ")
                        .arg(index)
                        .arg(name(now.in))
                        .arg(now.at_ms)
                        .arg(name(before.in))
                        .arg(before.at_ms);
            return false;
        }
    }
    // A negative time stands for an option that was not given. Zero is a valid delay, so the test
    // must be on the sign and not on zero.
    if (device.reboot_ms >= 0 && device.apply_ms < 0) {
        error = QStringLiteral("device %1: --reboot-ms needs --apply-ms").arg(index);
        return false;
    }
    // Both settings describe the return after a restart and would have no effect without one.
    // Together with the check above, they also require --apply-ms.
    if ((!device.reboot_link.isEmpty() || !device.versions_after.isEmpty()) && device.reboot_ms < 0) {
        error = QStringLiteral("device %1: --reboot-link and --versions-after need --reboot-ms").arg(index);
        return false;
    }
    // A pty has no name until it is created, so a tool waiting for a device that comes later needs
    // a fixed path. Unplugging alone needs no link, because the pty of a device present from the
    // start is already known.
    const bool plugs_in = std::any_of(device.plugs.begin(), device.plugs.end(),
                                      [](const DeviceOptions::Plug &p) { return p.in; });
    if (plugs_in && device.link.isEmpty()) {
        error = QStringLiteral("device %1: --plug-after-ms needs --link, the path the tool finds "
                               "the device by once it is there")
                    .arg(index);
        return false;
    }
    return true;
}

} // namespace

// Returns false for an error, with error filled in, and also for a help request, with help set and
// no message, so callers must test help. On failure, general settings in out may already have
// changed, while out.devices is still as the caller passed it.
bool parse_options(const QStringList &args, SimOptions &out, QString &error, bool &help)
{
    help = false;
    DeviceOptions defaults;
    QVector<DeviceOptions> sections;
    // Device options are stored through this pointer, so the same branches below serve both the
    // defaults and the sections. It leaves the defaults at the first --device and does not return
    // to them.
    DeviceOptions *current = &defaults;
    // -1 means that --count was not given. Accepted counts start at 1, so the two cannot be
    // confused.
    int count = -1;

    for (int i = 0; i < args.size(); ++i) {
        QString opt = args[i];
        QString inline_value;
        bool has_inline = false;
        // Only the first equals sign splits the argument, so --link=/tmp/a=b yields the value
        // /tmp/a=b. Arguments that do not begin with two dashes are left whole.
        const int eq = opt.indexOf(QLatin1Char('='));
        if (opt.startsWith(QLatin1String("--")) && eq > 0) {
            inline_value = opt.mid(eq + 1);
            opt = opt.left(eq);
            has_inline = true;
        }
        // Fetches the option's value: inline (--opt=value) or the next argument.
        auto value = [&](QString &v) {
            if (has_inline) {
                v = inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = QStringLiteral("option %1 needs a value").arg(opt);
                return false;
            }
            // The increment reaches the outer loop's counter, so the value is not read again as an
            // option. The next argument is taken whatever it looks like: in "--link --verbose" the
            // path is --verbose.
            v = args[++i];
            return true;
        };
        // Always returns false, so a caller can set the message and fail in a single statement.
        auto bad = [&](const QString &v, const QString &what) {
            error = QStringLiteral("bad value \"%1\" for %2: %3").arg(v, opt, what);
            return false;
        };
        // The width is counted in UTF-8 bytes, not characters, because these texts are sent in
        // fields of fixed size; an accented letter usually takes two. Text that fills the width
        // exactly is accepted, and longer text is refused rather than cut.
        auto text_field = [&](QByteArray &field, int width) {
            QString v;
            if (!value(v))
                return false;
            const QByteArray bytes = v.toUtf8();
            if (bytes.size() > width)
                return bad(v, QStringLiteral("at most %1 bytes").arg(width));
            field = bytes;
            return true;
        };
        // Overwrites four bytes in place and keeps the rest of the block, which is why options
        // take effect in the order given: a later --ver-info would replace this version again. The
        // pointer is read at the time of the call, so the current section is the one changed.
        auto version_field = [&](int offset) {
            QString v;
            if (!value(v))
                return false;
            QByteArray bytes;
            if (!parse_version(v, bytes))
                return bad(v, QStringLiteral("expected four numbers 0..255 such as 1.0.0.2"));
            current->ver_info.replace(offset, 4, bytes);
            return true;
        };
        auto int_option = [&](int min, int max, int &field) {
            QString v;
            if (!value(v))
                return false;
            // parse_int writes to the field only on success, so a refused value cannot damage an
            // inherited one.
            if (!parse_int(v, min, max, field))
                return bad(v, QStringLiteral("expected a number from %1 to %2").arg(min).arg(max));
            return true;
        };
        // Inserts into the set without clearing it, so repeated options and inherited defaults add
        // up: "3,5" followed by "5,300" leaves 3, 5 and 300.
        auto int_list = [&](QSet<int> &field) {
            QString v;
            if (!value(v))
                return false;
            const QStringList items = split_list(v);
            // A value that is empty or holds only commas gives no items. Without this test the
            // option would be accepted and do nothing.
            if (items.isEmpty())
                return bad(v, QStringLiteral("expected packet numbers from 1"));
            for (const QString &s : items) {
                int n = 0;
                if (!parse_int(s, 1, 1 << 30, n))
                    return bad(v, QStringLiteral("expected packet numbers from 1"));
                field.insert(n);
            }
            return true;
        };
        // Adds to the set in the same way as int_list, so a section can extend the codes from the
        // defaults but has no means of removing one.
        auto code_list = [&](QSet<quint8> &field) {
            QString v;
            if (!value(v))
                return false;
            const QStringList items = split_list(v);
            if (items.isEmpty())
                return bad(v, QStringLiteral("expected a1, a2, a3, a5 or b1"));
            for (const QString &s : items) {
                quint8 code = 0;
                if (!parse_code(s, code))
                    return bad(v, QStringLiteral("expected a1, a2, a3, a5 or b1"));
                field.insert(code);
            }
            return true;
        };
        // Times go up to one day, 24 * 3600 * 1000 = 86400000 ms, which fits an int. Order and the
        // need for a link are not checked here, since later options may still supply what is
        // needed; check_plugs does that after the walk.
        auto plug = [&](bool in) {
            int at = 0;
            if (!int_option(0, 24 * 3600 * 1000, at))
                return false;
            current->plugs.append(DeviceOptions::Plug{at, in});
            return true;
        };
        // An inline value is refused, as --silent=no would otherwise switch the flag on.
        auto flag = [&](bool &field) {
            if (has_inline) {
                error = QStringLiteral("option %1 takes no value").arg(opt);
                return false;
            }
            field = true;
            return true;
        };

        bool ok = true;
        // Help ends the walk at once, so mistakes after it go unreported, while a mistake before
        // it has already ended parsing with an error.
        if (opt == QLatin1String("-h") || opt == QLatin1String("--help")) {
            help = true;
            return false;
        } else if (opt == QLatin1String("--device")) {
            if (has_inline) {
                error = QStringLiteral("option --device takes no value");
                return false;
            }
            // Appending may move the sections in memory, so the pointer is taken afresh each time
            // and no older pointer to a section may be kept. The copied defaults are the same for
            // all sections, because device options after the first --device no longer reach them.
            sections.append(defaults);
            current = &sections.last();
        } else if (opt == QLatin1String("--count")) {
            ok = int_option(1, 256, count);
        } else if (opt == QLatin1String("--path-file")) {
            // General options go straight to out, so it makes no difference whether they stand
            // before or after a --device.
            ok = value(out.path_file);
        } else if (opt == QLatin1String("--out-dir")) {
            ok = value(out.out_dir);
        } else if (opt == QLatin1String("--events")) {
            ok = value(out.events_file);
        } else if (opt == QLatin1String("--verbose")) {
            ok = flag(out.verbose);
        } else if (opt == QLatin1String("--model")) {
            ok = text_field(current->model, 16);
        } else if (opt == QLatin1String("--flash-version")) {
            ok = text_field(current->flash_version, 16);
        } else if (opt == QLatin1String("--serial")) {
            ok = text_field(current->serial, 20);
        } else if (opt == QLatin1String("--ver-info")) {
            QString v;
            ok = value(v);
            if (ok) {
                QString digits = v;
                // Dropping blanks and colons allows forms such as "01 00" and "01:00".
                digits.remove(QRegularExpression(QStringLiteral("[\\s:]")));
                const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
                static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]*$"));
                // The size of the decoded bytes proves too little, because fromHex skips
                // characters that are not hex digits and accepts an odd number of digits: 65
                // digits also decode to 33 bytes. The pattern catches the first case and the digit
                // count the second.
                if (!hex.match(digits).hasMatch() || bytes.size() != boxsim::ver_info_size
                    || digits.size() != 2 * boxsim::ver_info_size)
                    ok = bad(v, QStringLiteral("expected 33 bytes as hex (66 hex digits)"));
                else
                    current->ver_info = bytes;
            }
        } else if (opt == QLatin1String("--unit-codes")) {
            QString v;
            ok = value(v);
            if (ok) {
                // Empty parts are kept here, unlike in split_list, because position decides the
                // unit: "1,,3,4" must fail and not move 3 to TX2.
                const QStringList items = v.split(QLatin1Char(','));
                if (items.size() != 4) {
                    ok = bad(v, QStringLiteral("expected four codes TX1,TX2,RX,BOX"));
                } else {
                    // Each code is the byte just before its unit's version, which starts at 1, 6,
                    // 11 or 16.
                    const int offsets[4] = {0, 5, 10, 15};
                    for (int k = 0; k < 4 && ok; ++k) {
                        int code = 0;
                        if (!parse_int(items[k], -128, 255, code))
                            ok = bad(v, QStringLiteral("unit codes are numbers from 0 to 255"));
                        else
                            current->ver_info[offsets[k]] = char(quint8(code));
                    }
                }
            }
        } else if (opt == QLatin1String("--tx1-ver")) {
            ok = version_field(1);
        } else if (opt == QLatin1String("--tx2-ver")) {
            ok = version_field(6);
        } else if (opt == QLatin1String("--rx-ver")) {
            ok = version_field(11);
        } else if (opt == QLatin1String("--box-ver")) {
            ok = version_field(16);
        } else if (opt == QLatin1String("--rtx")) {
            // Read into a local first, so the flag byte at offset 20 changes only when the number
            // is valid.
            int f = 0;
            ok = int_option(0, 255, f);
            if (ok)
                current->ver_info[20] = char(quint8(f));
        } else if (opt == QLatin1String("--tx1-rtx")) {
            ok = version_field(21);
        } else if (opt == QLatin1String("--tx2-rtx")) {
            ok = version_field(25);
        } else if (opt == QLatin1String("--rx-rtx")) {
            ok = version_field(29);
        } else if (opt == QLatin1String("--apply-ms")) {
            ok = int_option(0, 24 * 3600 * 1000, current->apply_ms);
        } else if (opt == QLatin1String("--reboot-ms")) {
            ok = int_option(0, 24 * 3600 * 1000, current->reboot_ms);
        } else if (opt == QLatin1String("--reboot-link")) {
            ok = value(current->reboot_link);
        } else if (opt == QLatin1String("--versions-after")) {
            QString v;
            ok = value(v);
            if (ok) {
                const QStringList items = v.split(QLatin1Char(','));
                QVector<QByteArray> after;
                // Four entries cover the units and seven add the RTX versions, in the order of the
                // offset table in ver_info_after. Other lengths would leave it unclear which RTX
                // version was meant.
                if (items.size() != 4 && items.size() != 7)
                    ok = bad(v, QStringLiteral("expected TX1,TX2,RX,BOX versions, optionally followed by "
                                               "TX1,TX2,RX RTX versions"));
                for (int k = 0; ok && k < items.size(); ++k) {
                    QByteArray bytes;
                    if (!parse_version(items[k], bytes))
                        ok = bad(v, QStringLiteral("expected four numbers 0..255 such as 1.0.0.2 per unit"));
                    else
                        after.append(bytes);
                }
                // Assigned as a whole, so a list given in a section replaces one from the defaults
                // instead of extending it, and a bad entry leaves the earlier list in place.
                if (ok)
                    current->versions_after = after;
            }
        } else if (opt == QLatin1String("--silent")) {
            ok = flag(current->silent);
        } else if (opt == QLatin1String("--no-reply")) {
            ok = code_list(current->no_reply);
        } else if (opt == QLatin1String("--drop-ack")) {
            ok = int_list(current->drop_ack_once);
        } else if (opt == QLatin1String("--drop-ack-always")) {
            ok = int_list(current->drop_ack_always);
        } else if (opt == QLatin1String("--bad-checksum")) {
            ok = code_list(current->bad_checksum);
        } else if (opt == QLatin1String("--noise")) {
            ok = flag(current->noise);
        } else if (opt == QLatin1String("--noise-burst")) {
            // The upper limit is 64 << 20 = 67108864 bytes, or 64 MiB.
            ok = int_option(1, 64 << 20, current->noise_burst);
        } else if (opt == QLatin1String("--delay-ms")) {
            ok = int_option(0, 600000, current->delay_ms);
        } else if (opt == QLatin1String("--ack-delay-ms")) {
            // Kept apart from delay_ms, so both can be set for the same device.
            ok = int_option(0, 600000, current->ack_delay_ms);
        } else if (opt == QLatin1String("--hangup-on")) {
            ok = code_list(current->hangup_on);
        } else if (opt == QLatin1String("--hangup-after")) {
            ok = int_option(1, 1 << 30, current->hangup_after);
        } else if (opt == QLatin1String("--reply-wrong-code")) {
            ok = flag(current->reply_wrong_code);
        } else if (opt == QLatin1String("--answer-after")) {
            ok = int_option(1, 1 << 30, current->answer_after);
        } else if (opt == QLatin1String("--wire-time")) {
            ok = flag(current->wire_time);
        } else if (opt == QLatin1String("--link")) {
            ok = value(current->link);
            // An empty link counts as no link elsewhere, so --link= is refused here instead of
            // being silently ignored.
            if (ok && current->link.isEmpty())
                ok = bad(current->link, QStringLiteral("expected a path"));
        } else if (opt == QLatin1String("--plug-after-ms")) {
            ok = plug(true);
        } else if (opt == QLatin1String("--unplug-after-ms")) {
            ok = plug(false);
        } else {
            // Shows the argument as typed, including any =value part, which opt no longer holds.
            error = QStringLiteral("unknown option \"%1\" (see --help)").arg(args[i]);
            return false;
        }
        // The helper that failed has already set the message.
        if (!ok)
            return false;
    }

    if (sections.isEmpty()) {
        // Without --device sections the devices are plain copies of the defaults: one if --count
        // is missing, otherwise as many as it says.
        for (int k = 0; k < (count < 0 ? 1 : count); ++k)
            sections.append(defaults);
    } else if (count >= 0 && count != sections.size()) {
        // Next to --device sections, --count can only confirm their number: --count 3 with two
        // sections fails, and --count 2 changes nothing.
        error = QStringLiteral("--count %1 does not match the %2 --device sections").arg(count).arg(sections.size());
        return false;
    }
    QSet<QString> links;
    for (int k = 0; k < sections.size(); ++k) {
        // Runs on the finished section, so inherited options and its own are judged together; the
        // defaults may give the link and the section the plug times. It also leaves the plug times
        // sorted.
        if (!check_plugs(sections[k], k, error))
            return false;
        const QString link = sections[k].link;
        // Two devices on one link would replace each other's. This also catches a --link among the
        // defaults when there is more than one device. Devices without a link are exempt.
        if (!link.isEmpty() && links.contains(link)) {
            error = QStringLiteral("--link %1 is given to more than one device").arg(link);
            return false;
        }
        links.insert(link);
        // Filled in only now because the number comes from the final position: device 0 ends in
        // 001, device 11 in 012. Copies made by --count therefore differ, whereas a --serial among
        // the defaults is shared by all that do not override it. An empty --serial gets this
        // default too.
        if (sections[k].serial.isEmpty())
            sections[k].serial = QStringLiteral("7K30A20201210%1").arg(k + 1, 3, 10, QLatin1Char('0')).toUtf8();
    }
    // Stored only after all the checks have passed, so a caller does not receive a partly checked
    // list.
    out.devices = sections;
    return true;
}
