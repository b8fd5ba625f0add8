#pragma once
// Qt's own texts (message-box buttons, the file and folder pickers) in Chinese, as the rest of
// the console: the Chinese catalogue of Qt's base module from Qt's translations folder (on
// Debian the package qt6-translations-l10n). UI thread, once at start.
class QCoreApplication;
class QTranslator;

namespace lumisk::app {

// Installs the catalogue, and the few texts Qt 6 shows that it lacks; the catalogue's translator
// is the application's child, and deleting it takes the supplement along. nullptr
// (logged) when the catalogue is not there: Qt's texts then stay English.
QTranslator* InstallQtChinese(QCoreApplication& app);

}  // namespace lumisk::app
