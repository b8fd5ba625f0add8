/*
 * Stands in for the real image requests in tests: a test sets `link_up`, runs the code under test,
 * then reads back what was recorded. The flag is read at each call, so a mount can leave and its
 * later discard fail. Only cancels and announcements are recorded.
 */
#pragma once
// Image requests that record what they are asked and leave while `link_up` holds (a mount then
// leaves on link 1).
#include <cstdint>
#include <string>
#include <vector>

#include "Dlg/DlgDisklessModule/ImageRequests.h"

namespace lumisk_test {

struct StubImageRequests : lumisk::diskless::ImageRequests {
    struct Cancel {
        uint32_t image_id = 0;
        uint32_t keep = 0;
    };
    bool link_up = true;
    std::vector<pkt::bsbv::DiskAllInfor> announced;
    std::vector<Cancel> cancels;  // asked, whether they left or not

    bool modify_image(uint32_t, const std::string&) override { return link_up; }
    bool delete_image(uint32_t) override { return link_up; }
    bool create_config(uint32_t, const std::string&) override { return link_up; }
    bool modify_config(uint32_t, uint32_t, const std::string&) override { return link_up; }
    bool copy_config(uint32_t, uint32_t, const std::string&) override { return link_up; }
    bool merge_config(uint32_t, uint32_t) override { return link_up; }
    bool delete_config(uint32_t, uint32_t) override { return link_up; }
    bool make_snapshot_current(uint32_t, uint32_t, uint32_t) override { return link_up; }
    bool modify_snapshot(uint32_t, uint32_t, const std::string&) override { return link_up; }
    bool delete_snapshot(uint32_t, uint32_t) override { return link_up; }
    bool merge_snapshot(uint32_t, uint32_t) override { return link_up; }
    uint32_t mount(uint32_t, uint32_t) override { return link_up ? 1 : 0; }
    // The string is not kept, so a test cannot check it.
    bool cancel_mount(uint32_t image_id, uint32_t keep, const std::string&) override {
        cancels.push_back({image_id, keep});
        return link_up;
    }
    // Shares the list with cancels: discarding image 4 adds {4, 0}, the same entry as a cancel
    // with keep 0, and with the link down still adds it but returns false.
    bool discard_mount(uint32_t image_id) override { return cancel_mount(image_id, 0, ""); }
    bool announce_image(const pkt::bsbv::DiskAllInfor& body) override {
        // Unlike a cancel, a body that did not leave is not recorded, so the list's size counts
        // successful announcements.
        if (link_up) announced.push_back(body);
        return link_up;
    }
};

}  // namespace lumisk_test
