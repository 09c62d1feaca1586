/*
 * Gives the otherwise plain window widget its object name and starting size.
 */
#include "mainwindowwidget.h"

MainWindowWidget::MainWindowWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainWindowWidget"));
    resize(1056, 648);
}
