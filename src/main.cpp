#include "log.h"
#include "mainwindowwidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(log_message_handler);
    log_start_banner();
    LOG << "app start" << Qt::endl;

    MainWindowWidget window;
    window.show();
    return app.exec();
}
