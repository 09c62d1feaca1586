#include "translation.h"

#include "text/qtcompat.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

static void init_translations()
{
    // The library is static: without this the linker may leave the .qm out.
    Q_INIT_RESOURCE(i18n);
}

namespace {
// Marks the translators installed here, so that a second call replaces them.
const char *const ours = "upgrader_translation";

// Set on the GUI thread at start-up (and by tests between windows).
QString &current_language()
{
    static QString language = QStringLiteral("zh_CN");
    return language;
}

void remove_installed()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    for (QTranslator *translator : app->findChildren<QTranslator *>(QString::fromLatin1(ours),
                                                                     Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

bool install(const QString &file, const QStringList &folders)
{
    // Parented to the application: it lives as long as the texts it serves.
    auto *translator = new QTranslator(QCoreApplication::instance());
    translator->setObjectName(QString::fromLatin1(ours));
    for (const QString &folder : folders) {
        if (translator->load(file, folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

// Qt's own texts (file dialogs, standard buttons): where Qt keeps them, or
// beside the program where a Windows installation puts them.
void install_qt_translation(const QString &language)
{
    const QStringList folders{qtcompat::qt_translations_path(),
                              QCoreApplication::applicationDirPath()
                                  + QStringLiteral("/translations")};
    // Without them Qt's dialogs stay English, which is no reason to refuse the language.
    install(QStringLiteral("qtbase_") + language, folders);
}
} // namespace

QString interface_language()
{
    return current_language();
}

QStringList known_languages()
{
    return {QStringLiteral("zh_CN"), QStringLiteral("en")};
}

bool install_translation(const QString &language, QString *error)
{
    if (!known_languages().contains(language)) {
        if (error != nullptr)
            *error = QStringLiteral("unknown language \"%1\" (known: %2)")
                         .arg(language, known_languages().join(QStringLiteral(", ")));
        return false;
    }
    remove_installed();
    if (language == QLatin1String("zh_CN")) {
        install_qt_translation(language);
        // The system's own formats, as before any English was installed.
        QLocale::setDefault(QLocale::system());
        current_language() = language;
        return true;
    }
    init_translations();
    if (!install(QStringLiteral("7K30A_upgrader_en.qm"), {QStringLiteral(":/i18n")})) {
        if (error != nullptr)
            *error = QStringLiteral("the English translation is missing from the program");
        return false;
    }
    // Pictures with words in them come in an English variant too.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    current_language() = language;
    return true;
}
