#pragma once

#include <QString>

class QCoreApplication;
class QLocale;

// The window's texts are Chinese in the code; a locale of another language gets them translated, into its own
// language where a translation is compiled in, else English. A Chinese locale keeps them, and so does one that
// names no language (C, POSIX), as services and scripts often run under.
namespace Translations
{

// Empty for the Chinese texts themselves, else the name of the translation ("en").
QString languageFor(const QLocale& locale);
// Installs, into app, the window's translation for locale and Qt's own texts in the same language; false when Qt's
// translation for that language is missing (English needs none).
bool install(QCoreApplication& app, const QLocale& locale);

} // namespace Translations
