// Packet<Head, Body, Id>: one message of a family, the family's head followed by
// the fields of Body. MessageList: the one place a family lists its messages.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace pkt::codec {

// The head words start at 0 except the command id, which is Id; the body starts
// as its own default member initialisers leave it. Each family writes
//     template <class Body, uint32_t Id> using Packet = pkt::codec::Packet<PacketHead, Body, Id>;
// A decoded packet travels as std::shared_ptr<Head> that owns the whole Packet.
template <class Head, class Body, uint32_t Id>
struct Packet : Head, Body {
    using head_type = Head;
    using body_type = Body;
    static constexpr uint32_t kId = Id;

    Packet() : Head{}, Body{} { this->Head::cmd_id = Id; }
};

template <class T>
concept PacketType = requires {
    typename T::head_type;
    typename T::body_type;
    { T::kId } -> std::convertible_to<uint32_t>;
}
&&std::is_base_of_v<typename T::head_type, T>;

namespace detail {
template <uint32_t... Ids>
constexpr bool ids_unique() {
    std::array<uint32_t, sizeof...(Ids)> a{Ids...};
    std::sort(a.begin(), a.end());
    return std::adjacent_find(a.begin(), a.end()) == a.end();
}
}  // namespace detail

// The messages of one family. Command ids must be unique within the list.
template <PacketType... P>
struct MessageList {
    static constexpr std::size_t size = sizeof...(P);
    static_assert(detail::ids_unique<P::kId...>(), "two messages of one family share a command id");
};

// The packet behind a head, when the head's command id is that packet's id:
//   if (auto* p = pkt::codec::packet_cast<Packet<LoginReq, 1>>(head)) ...
// The head must be the base of the Packet that was created for its id (every
// packet from PacketIo::read is); the id check guards against a handler that
// switched on the wrong id, not against a head that was never such a packet.
template <PacketType P>
P* packet_cast(typename P::head_type& head) {
    return head.cmd_id == P::kId ? static_cast<P*>(&head) : nullptr;
}
template <PacketType P>
const P* packet_cast(const typename P::head_type& head) {
    return head.cmd_id == P::kId ? static_cast<const P*>(&head) : nullptr;
}
template <PacketType P>
std::shared_ptr<P> packet_cast(const std::shared_ptr<typename P::head_type>& head) {
    if (!head || head->cmd_id != P::kId) return nullptr;
    return std::static_pointer_cast<P>(head);
}

}  // namespace pkt::codec
