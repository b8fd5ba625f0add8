#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clients/client_manager.h"
#include "fake_client_store.h"
#include "test_util.h"

namespace {

using cs_test::FakeClientStore;
using cs_test::ip;

// Free slot n (1-based) of the fixture.
uint32_t slot(uint32_t n) {
    return ip(10, 0, 1, 2 * n);
}
// The registered client just below free slot n.
uint32_t client(uint32_t n) {
    return ip(10, 0, 1, 2 * n - 1);
}

// The registration screen's pages over a registry of 25 free slots, each just above a registered
// client, so the fall-back list of the last page shows both kinds.
class PagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = std::make_shared<FakeClientStore>();
        for (uint32_t n = 1; n <= 25; ++n) {
            store->rows[slot(n)] = FakeClientStore::to_row(cs_test::free_slot(slot(n), "FREE"));
            cs_test::Mac mac = cs_test::mac_of(static_cast<uint8_t>(n));
            store->rows[client(n)] = FakeClientStore::to_row(cs_test::registered(client(n), mac));
        }
        registry.set_store(store);
        ASSERT_TRUE(registry.init());
    }

    static std::vector<uint32_t> addresses(const ClientManager::FreeSlotPage& page) {
        std::vector<uint32_t> out;
        for (const ClientManager::FreeSlotEntry& entry : page.entries) {
            out.push_back(entry.client_ip);
        }
        return out;
    }
    static std::vector<uint32_t> slots(uint32_t first, uint32_t last) {
        std::vector<uint32_t> out;
        for (uint32_t n = first; n <= last; ++n) {
            out.push_back(slot(n));
        }
        return out;
    }

    ClientManager registry;
};

struct Expected {
    uint32_t page;
    uint32_t selected;
    std::vector<uint32_t> list;
};

void expect_page(const ClientManager::FreeSlotPage& got, const Expected& want, const char* what) {
    EXPECT_EQ(got.total, 25u) << what;
    EXPECT_EQ(got.page, want.page) << what;
    EXPECT_EQ(got.selected, want.selected) << what;
    std::vector<uint32_t> list;
    for (const auto& entry : got.entries) {
        list.push_back(entry.client_ip);
    }
    EXPECT_EQ(list, want.list) << what;
}

// The page holding the selected slot: the 14th of 25 is on page 2 (slots 11 to 20).
TEST_F(PagingTest, current_page_holds_the_selected_slot) {
    registry.select_next_free_slot(slot(14));
    ClientManager::FreeSlotPage page;
    registry.get_current_client_infor(page);
    expect_page(page, {2, slot(14), slots(11, 20)}, "14th");
    EXPECT_EQ(page.entries.front().client_name, "FREE");

    registry.select_next_free_slot(slot(25));
    ClientManager::FreeSlotPage last;
    registry.get_current_client_infor(last);
    expect_page(last, {3, slot(25), slots(21, 25)}, "25th");
}

// Without a selection the first free slot is selected first.
TEST_F(PagingTest, current_page_selects_the_first_free_slot_when_none_is_selected) {
    ClientManager::FreeSlotPage page;
    registry.get_current_client_infor(page);
    expect_page(page, {1, slot(1), slots(1, 10)}, "none selected");
    EXPECT_EQ(registry.current_free_slot(), slot(1));
}

// A selected slot that was registered since is replaced by the first free slot, so the screen
// does not page past the end looking for it.
TEST_F(PagingTest, current_page_reselects_when_the_selected_slot_was_taken) {
    registry.select_next_free_slot(slot(20));
    cs::ClientInfo taken = cs_test::registered(slot(20), cs_test::mac_of(0xEE));
    registry.update_client_infor_list({taken});
    // Taking the 5th too leaves 23 free slots.
    registry.update_client_infor_list({cs_test::registered(slot(5), cs_test::mac_of(0xEF))});
    ClientManager::FreeSlotPage page;
    registry.get_current_client_infor(page);
    EXPECT_EQ(page.total, 23u);
    EXPECT_EQ(page.page, 1u);
    EXPECT_EQ(page.selected, slot(1));
    EXPECT_EQ(page.entries.size(), 10u);
}

// First, last, previous and next pages, as the boot screen's buttons ask for them.
TEST_F(PagingTest, first_last_previous_and_next_pages) {
    struct Case {
        const char* what;
        int kind;  // 1 first, 2 last, 3 previous selecting first, 4 next, 5 previous selecting last
        uint32_t reference;
        Expected want;
    };
    const std::vector<uint32_t> fallback_from_25 = {ip(10, 0, 1, 41), ip(10, 0, 1, 42), ip(10, 0, 1, 43),
                                                    ip(10, 0, 1, 44), ip(10, 0, 1, 45), ip(10, 0, 1, 46),
                                                    ip(10, 0, 1, 47), ip(10, 0, 1, 48), ip(10, 0, 1, 49),
                                                    ip(10, 0, 1, 50)};
    std::vector<uint32_t> fallback_from_client_11;
    for (uint32_t d = 12; d <= 21; ++d) {
        fallback_from_client_11.push_back(ip(10, 0, 1, d));
    }
    const Case cases[] = {
        {"first", 1, 0, {1, slot(1), slots(1, 10)}},
        {"last", 2, 0, {3, slot(21), slots(21, 25)}},
        {"next after the 10th", 4, slot(10), {2, slot(11), slots(11, 20)}},
        {"next after the 9th", 4, slot(9), {1, slot(10), slots(10, 19)}},
        {"next after the 20th", 4, slot(20), {3, slot(21), slots(21, 25)}},
        {"next after the last", 4, slot(25), {3, ip(10, 0, 1, 41), fallback_from_25}},
        {"next after a registered client", 4, client(11), {3, ip(10, 0, 1, 12), fallback_from_client_11}},
        {"next after an unknown address", 4, ip(10, 0, 9, 9), {3, 0, {}}},
        {"previous before the 21st", 3, slot(21), {2, slot(11), slots(11, 20)}},
        {"previous before the 21st, last", 5, slot(21), {2, slot(20), slots(11, 20)}},
        {"previous before the 15th", 3, slot(15), {1, slot(5), slots(5, 14)}},
        {"previous before the 11th", 3, slot(11), {1, slot(1), slots(1, 10)}},
        {"previous before the 11th, last", 5, slot(11), {1, slot(10), slots(1, 10)}},
        {"previous before the 5th", 3, slot(5), {1, slot(1), slots(1, 10)}},
        {"previous before the 5th, last", 5, slot(5), {1, slot(4), slots(1, 10)}},
        {"previous before the 1st, last", 5, slot(1), {1, 0, slots(1, 10)}},
    };
    for (const Case& c : cases) {
        ClientManager::FreeSlotPage page;
        switch (c.kind) {
        case 1: registry.get_first_page(page); break;
        case 2: registry.get_last_page(page); break;
        case 3: registry.get_previous_page(c.reference, false, page); break;
        case 4: registry.get_next_page(c.reference, page); break;
        case 5: registry.get_previous_page(c.reference, true, page); break;
        }
        expect_page(page, c.want, c.what);
    }
}

// A registry without free slots answers empty pages and a warning instead of a selection.
TEST(PagingEmpty, no_free_slots_give_empty_pages) {
    ClientManager registry;
    auto store = std::make_shared<FakeClientStore>();
    store->rows[ip(10, 0, 0, 1)] = FakeClientStore::to_row(cs_test::registered(ip(10, 0, 0, 1), cs_test::mac_of(1)));
    registry.set_store(store);
    ASSERT_TRUE(registry.init());
    ClientManager::FreeSlotPage current;
    registry.get_current_client_infor(current);
    EXPECT_EQ(current.total, 0u);
    EXPECT_EQ(current.page, 0u);
    EXPECT_EQ(current.selected, 0u);
    EXPECT_TRUE(current.entries.empty());
    ClientManager::FreeSlotPage last;
    registry.get_last_page(last);
    EXPECT_EQ(last.page, 1u);
    EXPECT_EQ(last.selected, 0u);
    EXPECT_TRUE(last.entries.empty());
}

}  // namespace
