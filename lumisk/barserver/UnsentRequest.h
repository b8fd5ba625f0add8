#pragma once
// What the operator is told about a request that did not leave (no link to the server): the
// console's unsent-request box, and the dialogs that end a wait with it, say the same.

namespace cy::bv {

inline constexpr const char* kUnsentRequestText = "与服务器的连接已断开，操作未能发送到服务器。请在连接恢复后重试。";
// A request the connection owes the server: it is kept and sent by the console itself after the
// next log-in, so the operator has nothing to do again.
inline constexpr const char* kOwedRequestText =
    "与服务器的连接已断开，操作尚未发送到服务器。控制台将在连接恢复后自动发送，无需重试。";
// What that box says instead once the next log-in sent what was owed while it was open.
inline constexpr const char* kOwedRequestSentText = "连接已恢复，操作已发送到服务器。";

}  // namespace cy::bv
