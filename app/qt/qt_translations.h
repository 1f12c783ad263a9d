#pragma once
// Qt's own texts (the open dialog, the standard buttons, "Show Details...") in the
// user's language, so that no dialog mixes it with English.

class QLocale;
class QTranslator;

namespace namecopy {

// Installs Qt's translations for `locale` from where Qt keeps them, owned by the
// application; nothing when Qt has none for it (English stays). Returns the
// translator installed, or nullptr.
QTranslator* InstallQtTranslations(const QLocale& locale);

}  // namespace namecopy
