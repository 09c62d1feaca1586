// Begins one burn row and waits to be killed: the row of a process that died
// in the middle of a burn. Arguments: the settings file, the journal folder,
// the serial number. Prints "begun <key>" once the row is kept.

#include "history/historystore.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: history_probe SETTINGS_FILE JOURNAL_FOLDER SERIAL\n";
        return 2;
    }
    HistoryStore store(HistorySettings::from_file(args.at(1)), args.at(2), &app);
    BurnRecord record;
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.model = QStringLiteral("7K30A");
    record.serial = args.at(3);
    record.mode = QStringLiteral("NEW");
    const qint64 key = store.begin(record);
    // Said once the row is kept (the database, else the journal); a new
    // PostgreSQL database takes its whole schema first, slowly on a busy machine.
    if (!store.flush(QDeadlineTimer(90000), 90000).empty())
        return 1;
    QTextStream(stdout) << "begun " << key << Qt::endl;
    return app.exec();
}
