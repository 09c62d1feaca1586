#include "translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

static void init_translations()
{
    // The library is static: without this the linker may leave the .qm out.
    Q_INIT_RESOURCE(i18n);
}

QStringList known_languages()
{
    return {QStringLiteral("zh_CN"), QStringLiteral("en")};
}

bool install_translation(const QString &language, QString *error)
{
    if (language == QLatin1String("zh_CN"))
        return true;
    if (language != QLatin1String("en")) {
        if (error != nullptr)
            *error = QStringLiteral("unknown language \"%1\" (known: %2)")
                         .arg(language, known_languages().join(QStringLiteral(", ")));
        return false;
    }
    init_translations();
    // Parented to the application: it lives as long as the texts it serves.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/7K30A_upgrader_en.qm"))) {
        delete translator;
        if (error != nullptr)
            *error = QStringLiteral("the English translation is missing from the program");
        return false;
    }
    QCoreApplication::installTranslator(translator);
    // Pictures with words in them come in an English variant too.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return true;
}
