/*
 * Loads Qt's Chinese texts and installs them for the application.
 */
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

bool installQtTranslation(QCoreApplication& app)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    // app deletes the translator from here on, so release() may give it up.
    translator->setParent(&app);
    return QCoreApplication::installTranslator(translator.release());
}
