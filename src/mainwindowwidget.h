#ifndef MAINWINDOWWIDGET_H
#define MAINWINDOWWIDGET_H

#include <QWidget>

// Placeholder until the real form lands.
class MainWindowWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MainWindowWidget(QWidget *parent = nullptr);
};

#endif // MAINWINDOWWIDGET_H
