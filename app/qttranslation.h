#ifndef TERVANE_APP_QTTRANSLATION_H
#define TERVANE_APP_QTTRANSLATION_H

class QCoreApplication;

// Qt's own Russian texts (standard buttons, context menus), from the system's Qt translations.
// Installs the translator on application, which owns it from then on. False when the
// translation is not installed on this computer; the toolkit's English texts stay then.
bool installQtTranslation(QCoreApplication* application);

#endif // TERVANE_APP_QTTRANSLATION_H
