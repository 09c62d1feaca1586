#ifndef CHARTVIEW_H
#define CHARTVIEW_H

#include <QtGlobal>
#include <QChartView>

// The chart view under one name for the forms: Qt 5 keeps the charts in a
// namespace of their own, Qt 6 does not.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using ChartView = QtCharts::QChartView;
#else
using ChartView = QChartView;
#endif

#endif // CHARTVIEW_H
