#ifndef BENCHREPORT_H
#define BENCHREPORT_H

#include <QString>
#include <QTextStream>
#include <QtGlobal>

// What the benchmarks share: a quiet log and the line that gives a figure
// with its ratio to the goal.
namespace bench_report {

// A message handler that drops debug lines and passes the rest to stderr.
inline void quiet(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg)
        QTextStream(stderr) << msg << '\n';
}

// "what: value unit; ratio to the goal of goal unit: ratio (goal: 1.000 or
// less)", written out at once.
inline void ratio(QTextStream &out, const QString &what, double value, double goal,
                  const QString &unit, int decimals = 3)
{
    out << what << ": " << QString::number(value, 'f', decimals) << ' ' << unit
        << "; ratio to the goal of " << goal << ' ' << unit << ": "
        << QString::number(value / goal, 'f', 3) << " (goal: 1.000 or less)\n";
    out.flush();
}

} // namespace bench_report

#endif // BENCHREPORT_H
