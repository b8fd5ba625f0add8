/*
 * Describes every message of the family as a plain struct whose static fields function hands its
 * members, by name and in wire order, to a visitor, so one list serves any visitor that walks the
 * body. The enum gives each message its command id, and Messages ties body and id together as
 * Packet types. PacketIo is built from that list and the 16-byte head. A new message therefore
 * needs a body, an id and an entry in Messages. Reordering the calls in a fields function changes
 * the wire format, and both ends must agree on it.
 */
#pragma once
// The personal-disk server's family (big-endian): the console's log-in, keep-alive,
// parameters and users (Bv bodies, 0x5000-0x5007), the UDP log-in that finds the server, and
// the bodies the server exchanges with its other peers (Drivers and Bc), which the console
// decodes and drops. A counted block is a u32 count followed by that many bytes; the encoder
// writes the block's real size as its count.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/packet_io.h"

namespace pkt::client2pds {

// A type of its own rather than an alias, so packets of this family are distinct from those of
// other families that derive from HeadBe.
struct PacketHead : pkt::codec::HeadBe {};
// The id is part of the type, so bodies of the same shape under different ids still give different
// packet types.
template <class Body, uint32_t Id>
using Packet = pkt::codec::Packet<PacketHead, Body, Id>;

using NoBody = pkt::codec::NoBody;

// The log-in token of UdpLogin and BvLogin as the server expects it by default.
inline constexpr const char* kDefaultLoginToken = "vlk_trenoqu";

// Shared by QueryParamInfoAck, UpdateParamInfo and BcQueryParamInfoAck, so a change to its fields
// alters all three messages at once.
struct ParamInfo {
    uint32_t enabled = 0;
    // The character code widened to a u32: 'D' is 0x44 and travels as 00 00 00 44. The initial 0
    // lies outside the range, so a sender has to set it.
    uint32_t drive_letter = 0;  // 'C'..'Z'
    uint32_t user_space_mb = 0;
    uint32_t clean_enabled = 0;
    uint32_t clean_days = 0;
    uint32_t word5 = 0;
    std::string server_dir;
    std::string text2;
    // Compares all members, word5 and text2 included. A member added later joins the comparison by
    // itself, but it reaches the wire only when fields lists it too.
    bool operator==(const ParamInfo&) const = default;
    // Self is deduced, so the same function accepts a const object to write from and a mutable one
    // to read into.
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("enabled", s.enabled); v("drive_letter", s.drive_letter); v("user_space_mb", s.user_space_mb);
        v("clean_enabled", s.clean_enabled); v("clean_days", s.clean_days); v("word5", s.word5);
        v("server_dir", s.server_dir); v("text2", s.text2);
    }
};

struct UserInfo {
    std::string user_key;
    std::string user_name;
    std::string text3;
    uint32_t never_clean = 0;
    uint32_t last_ip = 0;    // first octet in the most significant byte
    // Unsigned, so the 32 bits last until 2106; 86400 is the start of 2 January 1970.
    uint32_t last_time = 0;  // seconds since 1970 UTC
    uint32_t word7 = 0;
    // The sizes here are text, unlike the numeric user_space_mb of ParamInfo, so convert them
    // before doing arithmetic and allow for an empty string.
    std::string total_mb;
    std::string free_mb;
    std::string text10;
    bool operator==(const UserInfo&) const = default;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("user_key", s.user_key); v("user_name", s.user_name); v("text3", s.text3);
        v("never_clean", s.never_clean); v("last_ip", s.last_ip); v("last_time", s.last_time);
        v("word7", s.word7); v("total_mb", s.total_mb); v("free_mb", s.free_mb); v("text10", s.text10);
    }
};

// With key "ab" and clear_type 1 the record is 00 00 00 02 61 62 00 00 00 01: ten bytes, with no
// padding after the string.
struct UserClearType {
    std::string user_key;
    uint32_t clear_type = 0;  // 1 never clean, 0 normal
    bool operator==(const UserClearType&) const = default;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("user_key", s.user_key); v("clear_type", s.clear_type);
    }
};

// The token starts empty; kDefaultLoginToken is not filled in here, so the sender has to assign
// it.
struct UdpLogin {
    std::string token;
    uint32_t kind = 0;  // the console sends 2
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("token", s.token); v("kind", s.kind);
    }
};

struct UdpLoginAck {
    uint32_t value = 0;
    // Two bytes on the wire, most significant first: 8080 (0x1F90) travels as 1F 90. Widening the
    // member would change the body's length.
    uint16_t tcp_port = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("value", s.value); v("tcp_port", s.tcp_port);
    }
};

struct BvLogin {
    std::string token;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("token", s.token);
    }
};

struct BvLoginAck {
    uint32_t browse_flag = 0;
    std::string version;
    std::string version_note;
    // Zero is also the initial value, so it means acceptance only once a body has really been
    // decoded. It follows two strings, so its offset varies with their lengths.
    uint32_t result = 0;  // 0 accepted
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("browse_flag", s.browse_flag); v("version", s.version); v("version_note", s.version_note);
        v("result", s.result);
    }
};

// Messages without a body consist of the head alone, which makes their total_length 16. Each is
// still a separate struct, so that it can be told apart by type.
struct QueryParamInfo : NoBody {};
struct QueryUserInfo : NoBody {};
struct BvKeepAlive : NoBody {};
struct BvKeepAliveAck : NoBody {};
struct NotifyUserInfoAck : NoBody {};

struct ParamInfoBody {
    ParamInfo param;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("param", s.param);
    }
};
// The derived messages inherit fields; s.param resolves through the base even when Self is the
// derived type.
struct QueryParamInfoAck : ParamInfoBody {};
// Carries the whole record with no mark of what changed, so a sender fills in every field,
// including those it leaves as they were.
struct UpdateParamInfo : ParamInfoBody {};
struct BcQueryParamInfoAck : ParamInfoBody {};

struct UserInfoList {
    std::vector<UserInfo> users;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("users", s.users);
    }
};
struct QueryUserInfoAck : UserInfoList {};
struct NotifyUserInfo : UserInfoList {};

struct UpdateUserInfoClearType {
    std::vector<UserClearType> users;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("users", s.users);
    }
};

// Users are named by key alone, so the list holds plain strings rather than records.
struct DeleteUserInfoList {
    std::vector<std::string> user_keys;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("user_keys", s.user_keys);
    }
};

// Bodies of the server's other peers; their fields have no meaning for the console.
struct DriversLogin {
    uint8_t byte0 = 0;
    uint8_t block1[32] = {};
    uint8_t block2[32] = {};
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("byte0", s.byte0); v("block1", s.block1); v("block2", s.block2);
    }
};

struct DriversLoginAck {
    uint8_t byte0 = 0;
    // The count of seven is part of the array's type, unlike the data blocks below, whose length
    // is known only at run time.
    uint32_t words[7] = {};
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("byte0", s.byte0); v("words", s.words);
    }
};

// Its members are first, second and third; this is not the U32x3 record of the codec, whose
// members are v0 to v2.
struct DriversRead : pkt::codec::U32x3Body {};

struct DriversReadAck {
    uint8_t byte0 = 0;
    uint32_t value = 0;
    std::vector<char> data;  // u32 count, then the bytes
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("byte0", s.byte0); v("value", s.value); v("data", s.data);
    }
};

struct DriversKeepAlive : NoBody {};

struct DriversWriteData {
    uint32_t value0 = 0;
    uint32_t value1 = 0;
    std::vector<char> data;  // u32 count, then the bytes
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("value0", s.value0); v("value1", s.value1); v("data", s.data);
    }
};

struct DriversWriteDataAck {
    uint8_t byte0 = 0;
    uint32_t value = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("byte0", s.byte0); v("value", s.value);
    }
};

struct BcLogin : pkt::codec::StrBody {};
struct BcLoginAck : pkt::codec::U32Body {};

struct BcUserLogin {
    std::string text0, text1, text2;
    uint32_t value = 0;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("text0", s.text0); v("text1", s.text1); v("text2", s.text2); v("value", s.value);
    }
};

// The numbers come before the strings here, the reverse of BcUserLogin, so the two layouts can't
// share a body.
struct BcUserLoginAck {
    uint32_t value0 = 0;
    uint32_t value1 = 0;
    std::string text0, text1;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("value0", s.value0); v("value1", s.value1); v("text0", s.text0); v("text1", s.text1);
    }
};

struct BcQueryParamInfo : NoBody {};
struct BcKeepAlive : NoBody {};
struct BcKeepAliveAck : NoBody {};

struct BcReportUserDiskSizeInfo {
    std::string text0, text1, text2;
    template <class Self, class V>
    static void fields(Self& s, V& v) {
        v("text0", s.text0); v("text1", s.text1); v("text2", s.text2);
    }
};
struct BcReportUserDiskSizeInfoAck : pkt::codec::U32Body {};

// An answer's id is usually the request's with the top bit set: 0x5001 gives 0x80005001. Use the
// constants rather than computing it, since kDriversReadAck breaks the pattern.
enum : uint32_t {
    // Ids are unique only within a family: 0x00000001 is also kIndex of the gateway family, so the
    // family must be known before a packet is decoded.
    kDriversLogin = 0x00000001,
    kDriversLoginAck = 0x80000001,
    kDriversRead = 0x00000003,
    kDriversReadAck = 0x80000002,  // not 0x80000003
    kDriversKeepAlive = 0x00000010,
    kDriversWriteData = 0x00000013,
    kDriversWriteDataAck = 0x80000013,
    kBvLogin = 0x00005000,
    kBvLoginAck = 0x80005000,
    kQueryParamInfo = 0x00005001,
    kQueryParamInfoAck = 0x80005001,
    // 0x5002, 0x5004 and 0x5005 have no answer id in this list, so a sender can't wait for a
    // matching acknowledgement.
    kUpdateParamInfo = 0x00005002,
    kQueryUserInfo = 0x00005003,
    kQueryUserInfoAck = 0x80005003,
    kUpdateUserInfoClearType = 0x00005004,
    kDeleteUserInfoList = 0x00005005,
    kBvKeepAlive = 0x00005006,
    kBvKeepAliveAck = 0x80005006,
    kNotifyUserInfo = 0x00005007,
    kNotifyUserInfoAck = 0x80005007,
    kBcLogin = 0x00009000,
    kBcLoginAck = 0x80009000,
    kBcUserLogin = 0x00009001,
    kBcUserLoginAck = 0x80009001,
    kBcQueryParamInfo = 0x00009002,
    kBcQueryParamInfoAck = 0x80009002,
    kBcKeepAlive = 0x00009003,
    kBcKeepAliveAck = 0x80009003,
    kBcReportUserDiskSizeInfo = 0x00009004,
    kBcReportUserDiskSizeInfoAck = 0x80009004,
    kUdpLogin = 0x00100001,
    kUdpLoginAck = 0x80100001,
};

using Messages = pkt::codec::MessageList<
    Packet<DriversLogin, kDriversLogin>, Packet<DriversLoginAck, kDriversLoginAck>,
    Packet<DriversRead, kDriversRead>, Packet<DriversReadAck, kDriversReadAck>,
    Packet<DriversKeepAlive, kDriversKeepAlive>, Packet<DriversWriteData, kDriversWriteData>,
    Packet<DriversWriteDataAck, kDriversWriteDataAck>, Packet<BvLogin, kBvLogin>, Packet<BvLoginAck, kBvLoginAck>,
    Packet<QueryParamInfo, kQueryParamInfo>, Packet<QueryParamInfoAck, kQueryParamInfoAck>,
    Packet<UpdateParamInfo, kUpdateParamInfo>, Packet<QueryUserInfo, kQueryUserInfo>,
    Packet<QueryUserInfoAck, kQueryUserInfoAck>, Packet<UpdateUserInfoClearType, kUpdateUserInfoClearType>,
    Packet<DeleteUserInfoList, kDeleteUserInfoList>, Packet<BvKeepAlive, kBvKeepAlive>,
    Packet<BvKeepAliveAck, kBvKeepAliveAck>, Packet<NotifyUserInfo, kNotifyUserInfo>,
    Packet<NotifyUserInfoAck, kNotifyUserInfoAck>, Packet<BcLogin, kBcLogin>, Packet<BcLoginAck, kBcLoginAck>,
    Packet<BcUserLogin, kBcUserLogin>, Packet<BcUserLoginAck, kBcUserLoginAck>,
    Packet<BcQueryParamInfo, kBcQueryParamInfo>, Packet<BcQueryParamInfoAck, kBcQueryParamInfoAck>,
    Packet<BcKeepAlive, kBcKeepAlive>, Packet<BcKeepAliveAck, kBcKeepAliveAck>,
    Packet<BcReportUserDiskSizeInfo, kBcReportUserDiskSizeInfo>,
    Packet<BcReportUserDiskSizeInfoAck, kBcReportUserDiskSizeInfoAck>, Packet<UdpLogin, kUdpLogin>,
    Packet<UdpLoginAck, kUdpLoginAck>>;
using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;

}  // namespace pkt::client2pds
