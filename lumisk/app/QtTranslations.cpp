#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "ustd/log.h"

namespace lumisk::app {

QTranslator* InstallQtChinese(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
        ustd::log::print(8, __FILE__, __LINE__, __func__, "Qt's Chinese texts not found in %s: its own texts stay English",
                         folder.toStdString().c_str());
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace lumisk::app
