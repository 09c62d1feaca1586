#ifndef OUTPUT_H
#define OUTPUT_H

#include "station/burnjson.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

struct FoundDevice;
struct JobResult;

// Control characters as escapes (\x1b, \n), so that a device string can
// neither drive the terminal nor make a line of its own.
QString escaped_controls(const QString &text);

// Where results and progress go. Standard output carries results only: a
// line per device, per result and the summary, or with --json the JSON lines
// and nothing else. Progress and messages go to standard error: on a terminal
// a live line per device, redrawn in place; elsewhere plain lines now and
// then. With --json the progress is a JSON event instead.
class Output : public QObject
{
    Q_OBJECT
public:
    Output(bool json, QObject *parent);
    ~Output() override;

    bool is_json() const { return json; }

    // A device found by list; duplicate_serial: another case reports its serial number too.
    void device(const FoundDevice &device, bool duplicate_serial = false);
    // The devices whose progress is shown from now on, by port.
    void watch(const QStringList &ports);
    void progress(const QString &port, int per_mille);
    // The end of the job on target.port; its progress is no longer shown.
    void result(const FoundDevice &target, const JobResult &result);
    // current: cases left alone as up to date; said only when there are any.
    void summary(int succeeded, int failed, int current = 0);
    // A result line: a JSON line as it is, or a human one with its control
    // characters escaped.
    void line(const JsonLine &json_line);
    void line(const QString &text);

    // A human text on standard error (an error, a note), whatever the form
    // of the results, its control characters escaped; the progress display
    // stays whole.
    void message(const QString &text);

private:
    struct Bar
    {
        int per_mille = 0;
        int json_percent = -1;  // the last percent sent as JSON
        int shown_percent = -1; // the last percent printed as a plain line
    };

    void tick();
    void erase_bars();
    void draw_bars();

    const bool json;
    const bool live;    // redraw on a terminal
    QTimer timer;
    QStringList watched;    // in the order the bars are drawn
    QHash<QString, Bar> bars;
    int drawn_lines = 0;
    bool dirty = false;
};

#endif // OUTPUT_H
