#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::app {
namespace {

// Texts Qt 6 shows that its Chinese catalogue lacks (the file type column of the pickers moved
// to a context the catalogue does not know). Asked before the catalogue; anything else falls
// through to it.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/, int /*n*/) const override {
        struct Text {
            const char* context;
            const char* source;
            const char16_t* chinese;
        };
        static const Text kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", u"文件夹"},
            {"QAbstractFileIconProvider", "Drive", u"驱动器"},
            {"QAbstractFileIconProvider", "File", u"文件"},
            {"QAbstractFileIconProvider", "%1 File", u"%1 文件"},
        };
        if (context == nullptr || source == nullptr) return {};
        for (const Text& text : kTexts) {
            if (qstrcmp(context, text.context) == 0 && qstrcmp(source, text.source) == 0)
                return QString::fromUtf16(text.chinese);
        }
        return {};
    }
};

}  // namespace

QTranslator* InstallQtChinese(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
        ustd::log::print(8, __FILE__, __LINE__, __func__,
                         "Qt's Chinese texts not found in %s: its own texts stay English",
                         platform::log_name(folder.toStdString()).c_str());
        delete translator;
        return nullptr;
    }
    // A child of the catalogue: it goes (and leaves the application) with it.
    QCoreApplication::installTranslator(new MissingQtTexts(translator));
    return translator;
}

}  // namespace lumisk::app
