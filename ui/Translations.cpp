/*
 * Picks the translation that suits a locale and installs it in the application, followed by Qt's
 * own texts for the same language. An empty language name means the Chinese source texts stay, and
 * only Qt's texts are then installed.
 */
#include "Translations.h"

#include "QtTranslation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace
{

const QString kFolder = QStringLiteral(":/i18n/");
const QString kFallback = QStringLiteral("en");

QString translationFile(const QString& language)
{
    return kFolder + QStringLiteral("tendwell_") + language + QStringLiteral(".qm");
}

bool installTranslator(QCoreApplication& app, const QString& file, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    // On failure the unique_ptr deletes the translator. After a successful load the application
    // becomes its parent and owner, hence the release() below.
    if (!translator->load(file, folder))
        return false;
    translator->setParent(&app);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace

QString Translations::languageFor(const QLocale& locale)
{
    if (locale.language() == QLocale::Chinese || locale.language() == QLocale::C)
        return QString();
    // "de-CH", then "de": the most particular translation there is.
    for (QString name : locale.uiLanguages()) {
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        // Drops the last part each round: "de_Latn_CH", then "de_Latn", then "de".
        for (; !name.isEmpty(); name = name.section(QLatin1Char('_'), 0, -2)) {
            if (QFile::exists(translationFile(name)))
                return name;
            if (!name.contains(QLatin1Char('_')))
                break;
        }
    }
    return kFallback;
}

bool Translations::install(QCoreApplication& app, const QLocale& locale)
{
    const QString language = languageFor(locale);
    if (language.isEmpty())
        return installQtTranslation(app);
    // The file name is already a full resource path, so no folder is given. The result does not
    // affect what install returns.
    installTranslator(app, translationFile(language), QString());
    if (language == kFallback)
        return true;
    return installTranslator(app, QStringLiteral("qtbase_") + language,
                             QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}
