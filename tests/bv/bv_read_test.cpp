// Reading requests of a logged-in console: every list equals what sqlite3 shows in data.db.
#include <set>

#include "bsbv/bsbv_packet_io.h"
#include "bv_fixture.h"

namespace bv_test {
namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace bsbv = pkt::bsbv;

// ConsoleReader hands out fields in the order they stand in the packet, so the tests also read the
// values they do not compare; dropping one of those bare reads would shift every field after it.
class BvRead : public BvFixture {};

// The package list leaves out type-2 packages and shows packages deleted at the cloud with
// local version 0xFFFFFFFF; ids, names and versions equal the pkg_info rows.
TEST_F(BvRead, PackageListEqualsDatabase) {
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kPkgInfo));
    std::vector<char> p;
    ASSERT_TRUE(c->wait_for(bsbv::kPkgInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    const uint32_t n = r.u32();
    std::set<std::string> got;
    // The r.ok() check ends the loop at the first failed read, so a wrong count cannot keep it
    // running.
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        const uint32_t id = r.u32();
        const std::string name = r.text();
        r.u32();  // type
        r.text();
        r.u32();
        r.text();
        r.text();
        const uint32_t idc = r.u32();
        const uint32_t local = r.u32();
        for (int k = 0; k < 6; ++k) r.u32();  // time, size, play counts, associated id, status
        r.text();
        const std::string path = r.text();
        r.text();
        // The row is put together with "|" just as sqlite3 prints columns. The cast to a signed
        // number turns 0xFFFFFFFF into -1, which is what the query's case expression gives for a
        // package deleted at the cloud.
        got.insert(std::to_string(id) + "|" + name + "|" + std::to_string(idc) + "|" +
                   std::to_string(static_cast<int32_t>(local)) + "|" + path);
    }
    ASSERT_TRUE(r.ok());
    // Nothing may be left over: a field added to the answer but not read above would show up here.
    EXPECT_TRUE(r.at_end());
    std::set<std::string> want;
    std::istringstream rows(sql("select pkg_id, pkg_name, pkg_idc_version, "
                                "case pkg_idc_delete_status when 0 then pkg_local_version else -1 end, "
                                "pkg_down_path from pkg_info where pkg_type <> 2;"));
    for (std::string line; std::getline(rows, line);) want.insert(line);
    EXPECT_EQ(got, want);
    // Two empty sets would also be equal, so the count proves that rows were really compared. It
    // has to follow the fixture when packages other than type 2 are added or removed.
    EXPECT_EQ(want.size(), 3u);
}

// The package list is encoded once and the same bytes serve every console until the list
// changes; they are what the encoder writes for the list, also when broadcast to two consoles.
TEST_F(BvRead, PackageListIsEncodedOnceAndSharedUntilItChanges) {
    // Encodes the cache's present list afresh, apart from the frame the manager keeps, so it gives
    // the expected bytes both before and after the change.
    const auto encoder_bytes = [&] {
        pkt::bsbv::Packet<pkt::bsbv::PkgInfoAck, pkt::bsbv::kPkgInfo | pkt::bsbv::kAckBit> ack;
        cybs::bv::build_pkg_info_ack(*cache_, ack);
        std::vector<char> body;
        EXPECT_TRUE(pkt::bsbv::PacketIo::write(ack, body));
        return std::string(body.data(), body.size());
    };
    const cs::SharedFrame first = mgr_->pkg_info_frame();
    ASSERT_TRUE(first);
    // This compares the handles and not the bytes: the second call must return the very same
    // frame, where a fresh encoding with equal content would fail.
    EXPECT_EQ(mgr_->pkg_info_frame(), first);
    // The first 12 bytes of the frame come ahead of what PacketIo::write produces, so they are
    // skipped.
    EXPECT_EQ(first->substr(12), encoder_bytes());

    const auto all = cache_->get_pkg_info_snapshot();
    ASSERT_FALSE(all->empty());
    // The snapshot is read-only, so a copy is edited. Only the name differs and the id stays,
    // which makes this a change to a known package.
    cy::dbdatacache::PkgInfo pkg = all->front();
    pkg.pkg_name = "renamed";
    bool is_new = false;
    cache_->set_map_pkg_info(pkg, is_new);
    const cs::SharedFrame second = mgr_->pkg_info_frame();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->substr(12), encoder_bytes());

    auto a = console();
    auto b = console();
    // Neither console has asked for the list, so the answer each one waits for below comes from
    // this broadcast. Both must be logged in before it is sent.
    mgr_->notify_all_pkg_info();
    for (auto* c : {a.get(), b.get()}) {
        std::vector<char> p;
        ASSERT_TRUE(c->wait_for(bsbv::kPkgInfo | bsbv::kAckBit, p));
        // Guards the subtraction below: with a packet longer than the frame the unsigned
        // difference would wrap round and substr would throw.
        ASSERT_LE(p.size(), second->size());
        // The received packet is matched against the tail of the frame. If the frame had 100 bytes
        // and the packet 90, the comparison would start at byte 10.
        EXPECT_EQ(std::string(p.data(), p.size()), second->substr(second->size() - p.size()));
    }
}

// Menus and menu-package pairs equal menu_info and menu_assoc_pkg_id_info.
TEST_F(BvRead, MenusEqualDatabase) {
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kMenuInfo));
    std::vector<char> p;
    ASSERT_TRUE(c->wait_for(bsbv::kMenuInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    std::set<std::string> got;
    const uint32_t n = r.u32();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        const uint32_t id = r.u32();
        const std::string name = r.text();
        const uint32_t order = r.u32();
        const uint32_t open = r.u32();
        r.text();
        const std::string type = r.text();
        r.text();  // image bytes
        r.u32();
        got.insert(std::to_string(id) + "|" + name + "|" + std::to_string(order) + "|" + std::to_string(open) +
                   "|" + type);
    }
    // One more number follows the menu rows, and it must be 0.
    EXPECT_EQ(r.u32(), 0u);
    ASSERT_TRUE(r.ok());
    std::set<std::string> want;
    std::istringstream rows(
        sql("select menu_id, menu_name, menu_order, menu_open_type, menu_image_type from menu_info;"));
    // Sets make the row order irrelevant, but they also fold equal rows into one, so a menu sent
    // twice would go unnoticed here.
    for (std::string line; std::getline(rows, line);) want.insert(line);
    EXPECT_EQ(got, want);

    ASSERT_TRUE(c->send_packet(bsbv::kMenuAssocPkgIdInfo));
    ASSERT_TRUE(c->wait_for(bsbv::kMenuAssocPkgIdInfo | bsbv::kAckBit, p));
    ConsoleReader a(p);
    std::set<std::string> pairs;
    const uint32_t m = a.u32();
    for (uint32_t i = 0; i < m && a.ok(); ++i) {
        const uint32_t menu = a.u32();
        const uint32_t pkg = a.u32();
        pairs.insert(std::to_string(menu) + "|" + std::to_string(pkg));
    }
    std::set<std::string> want_pairs;
    std::istringstream prow(sql("select menu_id, pkg_id from menu_assoc_pkg_id_info;"));
    for (std::string line; std::getline(prow, line);) want_pairs.insert(line);
    EXPECT_EQ(pairs, want_pairs);
}

// The bar parameters come back as stored, user_password turned from hex into its bytes.
TEST_F(BvRead, ParametersEqualDatabase) {
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kBarParamInfo));
    std::vector<char> p;
    ASSERT_TRUE(c->wait_for(bsbv::kBarParamInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    // sqlite3 ends its output with a line break, and taking four characters cuts it off: "1024\n"
    // becomes "1024". This works only while the fixture's speed has exactly four digits; "512\n"
    // would keep its line break and not match.
    EXPECT_EQ(std::to_string(r.u32()), sql("select value from bar_param_info where key='down_load_speed';").substr(0, 4));
    for (int i = 0; i < 6; ++i) r.u32();
    EXPECT_EQ(r.u32(), 1u);  // bv_remote_login
    r.u32();
    r.u32();
    // The texts here are checked against literals, so they must be kept in step with
    // console_data.sql. A plain query would not do for user_password, since the table holds hex
    // and the answer carries the decoded bytes.
    EXPECT_EQ(r.text(), "D:\\;");
    EXPECT_EQ(r.text(), "Secret1");
    r.text();
    EXPECT_EQ(r.text(), "pas");
    EXPECT_EQ(r.text(), "cafe");
    r.u32();
    r.text();
    r.u32();
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.at_end());

    ASSERT_TRUE(c->send_packet(bsbv::kQuerySpeedParamInfo));
    ASSERT_TRUE(c->wait_for(bsbv::kQuerySpeedParamInfo | bsbv::kAckBit, p));
    ConsoleReader s(p);
    // Rows are joined into one string with a line break after each, as sqlite3 prints them. Unlike
    // the set comparisons above, this also requires the same row order as the query.
    std::string speeds;
    const uint32_t n = s.u32();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t type = s.u32();
        const uint32_t up = s.u32();
        const uint32_t down = s.u32();
        speeds += std::to_string(type) + "|" + std::to_string(up) + "|" + std::to_string(down) + "\n";
    }
    EXPECT_EQ(speeds, sql("select type, up_speed, down_speed from down_speed_info;"));

    ASSERT_TRUE(c->send_packet(bsbv::kQueryBarclientParamInfo));
    ASSERT_TRUE(c->wait_for(bsbv::kQueryBarclientParamInfo | bsbv::kAckBit, p));
    ConsoleReader k(p);
    std::string kv;
    const uint32_t m = k.u32();
    for (uint32_t i = 0; i < m; ++i) {
        // The key is read in a statement of its own because the operands of + may be evaluated in
        // either order; two reads in one expression could swap key and value.
        const std::string key = k.text();
        kv += key + "|" + k.text() + "\n";
    }
    EXPECT_EQ(kv, sql("select key, value from barclient_param_info;"));
}

// Client groups equal cs_group_info; user info equals bar_base_info; the stamps answer kinds 3 and 9.
TEST_F(BvRead, GroupsUserInfoAndStampsEqualDatabase) {
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kQueryGroupList));
    std::vector<char> p;
    ASSERT_TRUE(c->wait_for(bsbv::kQueryGroupList | bsbv::kAckBit, p));
    ConsoleReader r(p);
    std::string groups;
    const uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; ++i) groups += r.text() + "\n";
    EXPECT_EQ(groups, sql("select group_name from cs_group_info;"));

    ASSERT_TRUE(c->send_packet(bsbv::kUserInfo));
    ASSERT_TRUE(c->wait_for(bsbv::kUserInfo | bsbv::kAckBit, p));
    ConsoleReader u(p);
    const uint32_t bar_id = u.u32();
    const std::string bar_name = u.text();
    u.u32();
    u.u32();
    u.u32();
    const std::string league = u.text();
    const std::string phone = u.text();
    // The whole query output is compared with one line, so the table must hold exactly one row.
    EXPECT_EQ(std::to_string(bar_id) + "|" + bar_name + "|" + league + "|" + phone + "\n",
              sql("select bar_id, bar_name, bar_alliance_name, bar_alliance_telenum from bar_base_info;"));

    ASSERT_TRUE(c->send_packet(bsbv::kPkgInfoIndex));
    ASSERT_TRUE(c->wait_for(bsbv::kPkgInfoIndex | bsbv::kAckBit, p));
    EXPECT_EQ(std::to_string(ConsoleReader(p).u32()) + "\n", sql("select data_time from data_time_info where id=3;"));
    // QuerySpeedParamIndex carries one byte that the server does not use.
    std::vector<char> raw = ConsoleStandin::packet(bsbv::kQuerySpeedParamIndex);
    // The extra byte is appended and position 8 patched before frame() is called, so that the
    // frame is built over the complete packet.
    raw.push_back(0);
    raw[8] = 25;
    ASSERT_TRUE(c->send_bytes(ConsoleStandin::frame(raw)));
    ASSERT_TRUE(c->wait_for(bsbv::kQuerySpeedParamIndex | bsbv::kAckBit, p));
    EXPECT_EQ(std::to_string(ConsoleReader(p).u32()) + "\n", sql("select data_time from data_time_info where id=9;"));
}

}  // namespace
}  // namespace bv_test
