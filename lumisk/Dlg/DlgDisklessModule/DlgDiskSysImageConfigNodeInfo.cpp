/*
 * Asks for a configuration's name and creates, renames or copies the configuration, depending on
 * the mode given to the constructor. OnOK checks the name and sends the matching request. Create
 * and rename close the dialog as soon as the request has left, whereas a copy locks the input and
 * waits for handle_notify to show the result and unlock it. The dialog is subscribed to the copy
 * notification from the end of its constructor until its destructor.
 */
#include "Dlg/DlgDisklessModule/DlgDiskSysImageConfigNodeInfo.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "base/string_util.h"
#include "controls/CTextEdit.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgDiskSysImageConfigNodeInfo::DlgDiskSysImageConfigNodeInfo(ImageContext& context, int mode, uint32_t image_id,
                                                             uint32_t config_id, QWidget* parent)
    : QDialog(parent), context_(context), mode_(mode), image_id_(image_id), config_id_(config_id),
      edit_(new controls::CTextEdit(this)), image_line_(new QLabel(this)), task_line_(new QLabel(this)),
      status_line_(new QLabel(this)) {
    PaintWhite(this);
    setWindowTitle(toQString(mode == kCreate ? "创建配置" : mode == kModify ? "修改配置" : "复制配置"));
    edit_->m_nMaxBytes = 250;
    // Created here and not in the initializer list, since its caption depends on the mode.
    ok_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", mode == kCopy ? "复制" : "确定", 80);
    auto* cancel = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "取消", 80);
    cy::bv::ImageInfo image;
    // Without a known image the task line and the name stay empty, and OnOK returns early on the
    // same condition.
    if (image_id_ == 0 || !context_.model->get_image(image_id_, image)) {
        image_line_->setText(toQString("未知镜像"));
    } else {
        image_line_->setText(toQString("所属镜像：" + image.name));
        cy::bv::ConfigNodeInfo node;
        // The model looks a configuration up by two 16-bit ids. When creating, config_id_ names
        // nothing yet and the result is not used.
        const bool found = context_.model->get_config_node(static_cast<uint16_t>(image_id_),
                                                           static_cast<uint16_t>(config_id_), node);
        if (mode == kCreate) {
            task_line_->setText(toQString("创建新配置："));
        } else if (found && mode == kModify) {
            task_line_->setText(toQString(base::format_to_string("对配置“%s”进行修改：", node.name.c_str())));
            edit_->setText(toQString(node.name));
        } else if (found) {
            // A copy leaves the name box empty, unlike a rename, because the copy needs a name of
            // its own.
            task_line_->setText(toQString(base::format_to_string("将配置“%s”复制为新的配置：", node.name.c_str())));
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(image_line_);
    layout->addWidget(task_line_);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(toQString("配置名称："), this));
    line->addWidget(edit_, 1);
    layout->addLayout(line);
    layout->addWidget(status_line_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok_, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    if (context_.bus) context_.bus->subscribe(cy::msg::kNotifyCopyConfigNode, this);
}

DlgDiskSysImageConfigNodeInfo::~DlgDiskSysImageConfigNodeInfo() {
    // The bus was given a plain pointer to this dialog, so it has to be withdrawn before the
    // object goes away.
    if (context_.bus) context_.bus->unsubscribe(cy::msg::kNotifyCopyConfigNode, this);
}

bool DlgDiskSysImageConfigNodeInfo::okEnabled() const {
    return ok_->isEnabled();
}

void DlgDiskSysImageConfigNodeInfo::OnOK() {
    cy::bv::ImageInfo image;
    // The image may have left the model while the dialog was open, so it is looked up again before
    // a name is checked against it.
    if (image_id_ == 0 || !context_.model->get_image(image_id_, image)) return;
    const std::string name = controls::gbk::fromQString(edit_->text()).value_or("");
    const std::string refusal = check_config_name(*context_.model, image_id_, name);
    if (!refusal.empty()) {
        if (context_.inform) context_.inform("提示", refusal);
        return;
    }
    // A request that did not leave (no link) keeps the dialog and the name as they are.
    if (mode_ == kCreate) {
        if (context_.requests->create_config(image_id_, name)) accept();
    } else if (mode_ == kModify) {
        if (context_.requests->modify_config(image_id_, config_id_, name)) accept();
    } else if (context_.requests->copy_config(image_id_, config_id_, name)) {
        // Locked until the answer comes, so that the name cannot be changed or sent twice while
        // the server is copying.
        edit_->setEnabled(false);
        ok_->EnableButton(false);
        // An earlier attempt may have left the line green or red; the progress text goes back to
        // the normal colour.
        SetTextColor(status_line_, palette().color(QPalette::WindowText));
        status_line_->setText(toQString("正在复制配置......"));
    }
}

void DlgDiskSysImageConfigNodeInfo::handle_notify(uint32_t id, uint32_t, int32_t lparam,
                                                  const cy::msg::Payload& payload, int32_t) {
    if (id != cy::msg::kNotifyCopyConfigNode) return;
    // An lparam of 0 means the copy succeeded. For other values the payload's text is shown, or
    // the general failure text when the payload holds no string or an empty one.
    if (lparam == 0) {
        SetTextColor(status_line_, QColor(0, 150, 0));
        status_line_->setText(toQString("复制成功！"));
    } else {
        SetTextColor(status_line_, QColor(255, 0, 0));
        const std::string* text = cy::msg::payload_as<std::string>(payload);
        status_line_->setText(toQString(text && !text->empty() ? *text : std::string("复制失败！")));
    }
    // Unlocked after success and failure alike, so another copy can be started or the name
    // corrected.
    edit_->setEnabled(true);
    ok_->EnableButton(true);
}

}  // namespace lumisk::diskless
