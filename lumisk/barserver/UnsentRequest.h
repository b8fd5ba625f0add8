#pragma once
// What the operator is told about a request that did not leave (no link to the server): the
// console's unsent-request box, and the dialogs that end a wait with it, say the same.

namespace cy::bv {

inline constexpr const char* kUnsentRequestText = "与服务器的连接已断开，操作未能发送到服务器。请在连接恢复后重试。";

}  // namespace cy::bv
