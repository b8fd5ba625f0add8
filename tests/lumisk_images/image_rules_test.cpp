// Rules of the image pages without windows: drive letters a mount may use, the time texts, and
// the number reading of the export files.
#include <gtest/gtest.h>

#include "Dlg/DlgDisklessModule/ImageExportReader.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"

namespace lumisk::diskless {
namespace {

TEST(ImageRules, FreeDriveLetters) {
    EXPECT_EQ(free_drive_letters("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::vector<char>{});
    EXPECT_EQ(free_drive_letters("cdz"), (std::vector<char>{'Y', 'X', 'W', 'V', 'U', 'T', 'S', 'R', 'Q', 'P', 'O', 'N',
                                                             'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E'}));
    EXPECT_EQ(free_drive_letters("").front(), 'Z');
    EXPECT_EQ(free_drive_letters("").back(), 'D');  // A, B and C are never offered
}

TEST(ImageRules, TimeTexts) {
    EXPECT_EQ(config_time_text({2015, 4, 11, 16, 37, 5}), "2015-4-11 16:37:05");
    EXPECT_EQ(snapshot_time_text_padded({2015, 4, 11, 16, 37, 5}), "2015-04-11 16:37:05");
}

TEST(ImageRules, ExportNumbersReadAsAtoiDoes) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    for (const Case& c : {Case{"40960", 40960}, Case{"  12abc", 12}, Case{"", 0}, Case{"x1", 0}, Case{"+7", 7},
                          Case{"-1", 0xFFFFFFFFu}, Case{"99999999999999999999", 0xFFFFFFFFu}}) {
        EXPECT_EQ(export_number(c.text), c.value) << c.text;
    }
}

}  // namespace
}  // namespace lumisk::diskless
