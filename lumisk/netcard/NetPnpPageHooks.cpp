/*
 * Supplies the Qt versions of the boxes and the file picker as a set of callable hooks. Captions
 * and texts arrive in GBK and pass through toQString, while the path handed to and returned from
 * the picker is converted as UTF-8.
 */
#include "netcard/NetPnpPageHooks.h"

#include <QMessageBox>

#include "controls/FilePicker.h"
#include "controls/GbkText.h"

namespace netcard {

using lumisk::controls::gbk::toQString;

NetPnpPageHooks NetPnpPageHooks::Default() {
    NetPnpPageHooks hooks;
    hooks.show_box = [](QWidget* parent, const std::string& caption, const std::string& text, int icon) {
        // Any code other than error and information, kNetPnpQuestion included, gives a box without
        // an icon.
        QMessageBox box(icon == kNetPnpError         ? QMessageBox::Critical
                        : icon == kNetPnpInformation ? QMessageBox::Information
                                                     : QMessageBox::NoIcon,
                        toQString(caption), toQString(text), QMessageBox::Ok, parent);
        box.exec();
    };
    hooks.ask = [](QWidget* parent, const std::string& caption, const std::string& text) {
        // Only Yes counts as consent; closing the box with Escape gives No.
        return QMessageBox::question(parent, toQString(caption), toQString(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    hooks.pick_inf = [](QWidget* parent, const std::string& field) {
        const QString file =
            lumisk::controls::PickOpenFile(parent, toQString("选择驱动文件"), QString::fromStdString(field),
                                           toQString("选择驱动文件(*.inf)"));
        return file.toStdString();
    };
    return hooks;
}

}  // namespace netcard
