#include "history/historystore.h"
#include "log.h"
#include "mainwindowwidget.h"
#include "utilities/configs.h"
#include "utilities/translation.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qInstallMessageHandler(log_message_handler);
    log_start_banner();
    LOG << "app start" << Qt::endl;

    QString language_error;
    if (!install_translation(Configs::get_instance()->get_language(), &language_error))
        LOG << "app/language:" << language_error << "- the interface stays Chinese";

    // The history sits next to the log, in the folder the tool was started from.
    // It connects on its own thread: the window shows at once and hears how
    // that went through the store's signals.
    HistoryStore history(HistorySettings::from_file(Configs::default_path()), QDir::currentPath(),
                         nullptr);
    MainWindowWidget window(Configs::get_instance(), &history);
    window.show();
    const int code = app.exec();
    // The window's close has cancelled its jobs and waited for their threads:
    // every burn has ended and its end was handed to the history. What the
    // history still has to write is settled here, before it goes.
    window.keep_history_at_exit();
    return code;
}
