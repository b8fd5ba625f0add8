#pragma once
// The accept and reject buttons at the foot of the console's modal dialogs, wired to the
// dialog's accept() and reject(). Captions are GBK. UI thread.
class QDialog;
class QDialogButtonBox;

namespace lumisk::client {

QDialogButtonBox* DialogButtons(QDialog* dialog, const char* accept_caption = "确定", const char* reject_caption = "取消");

}  // namespace lumisk::client
