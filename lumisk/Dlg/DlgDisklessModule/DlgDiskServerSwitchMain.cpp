/*
 * Offers the secondary servers in an editable combo box and asks for one of them to become the
 * main server. The list is filled once, in the constructor, while OnBnClickedStart reads the
 * servers from the model again and matches the text against that newer map. A refused text or an
 * unsent request leaves the dialog open; a sent one closes it.
 */
#include "Dlg/DlgDisklessModule/DlgDiskServerSwitchMain.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "ustd/log.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskServerSwitchMain::DlgDiskServerSwitchMain(cy::bv::DataMgr& model, DisklessRequests& requests, Inform inform,
                                                 QWidget* parent)
    : QDialog(parent), model_(model), requests_(requests), inform_(std::move(inform)), combo_(new QComboBox(this)) {
    setWindowTitle(toQString("服务器主副切换设置"));
    auto* layout = new QVBoxLayout(this);
    const char* const notes[] = {"*注意：", "1.切换成功后，请自行将自定义快捷方式相应的文件拷贝至对应的目录下",
                                 "2.只允许将副服务器切换为主服务器", "3.原来的主服务器将会自动切换为副服务器",
                                 "4.切换过程中将会先后重启副服务器和主服务器的主服务程序",
                                 "5.切换完成后，当前控制台会自行退出，可在新的主服务器上重新登录控制台"};
    for (const char* note : notes) {
        auto* label = new QLabel(toQString(note), this);
        QPalette red = label->palette();
        red.setColor(QPalette::WindowText, QColor(255, 0, 0));
        label->setPalette(red);
        layout->addWidget(label);
    }
    layout->addWidget(new QLabel(toQString("请选择需要切换的副服务器IP："), this));
    combo_->setEditable(true);
    // Typed text must not become an entry of its own when Enter is pressed, as the list is meant
    // to hold addresses from the model.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(combo_);
    auto* buttons = new QHBoxLayout;
    auto* start = new QPushButton(toQString("开始切换"), this);
    auto* quit = new QPushButton(toQString("退出"), this);
    buttons->addStretch(1);
    buttons->addWidget(start);
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    connect(start, &QPushButton::clicked, this, [this]() { OnBnClickedStart(); });
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);

    // The secondary servers' addresses in text order; nothing preselected.
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    for (const auto& [address, server] : servers) {
        if (server.type != 1) combo_->addItem(toQString(address));
    }
    // Qt selects the first item added to an empty combo box; resetting the index makes the
    // operator choose a server deliberately.
    combo_->setCurrentIndex(-1);
    combo_->setEditText(QString());
}

void DlgDiskServerSwitchMain::OnBnClickedStart() {
    // Text without a GBK form becomes "?" instead of an empty string, so it goes on to the address
    // match and is refused and logged there.
    const std::string text = controls::gbk::fromQString(combo_->currentText().trimmed()).value_or("?");
    if (text.empty()) {
        if (inform_) inform_("提示", "请先选择需要切换的副服务器IP.");
        return;
    }
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    const std::optional<uint32_t> target = switch_target(text, servers);
    if (!target) {
        // Any other text would name no secondary server, yet restart every server.
        ustd::log::print(32, __FILE__, __LINE__, __func__, "switch refused: %s is no secondary server", text.c_str());
        if (inform_) inform_("提示", "请先选择需要切换的副服务器IP.");
        return;
    }
    if (!requests_.switch_main_server(*target)) return;  // not sent (no link): the dialog stays
    accept();
}

}  // namespace lumisk::diskless
