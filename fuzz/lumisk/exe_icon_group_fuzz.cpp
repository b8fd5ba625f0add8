// The executable icon reader over arbitrary bytes: it never reads outside the input, and a
// group it accepts encodes to an .ico whose directory points inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "controls/ExeIconGroup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto group = lumisk::controls::ParseExeIconGroup(std::span<const uint8_t>(data, size));
    if (!group) return 0;
    const auto ico = lumisk::controls::EncodeIcoFile(*group);
    size_t total = 6 + 16 * group->images.size();
    for (const auto& image : group->images) {
        if (image.data.size() > size) std::abort();
        if (!image.png && (image.color_offset > image.data.size() || image.mask_offset > image.data.size())) std::abort();
        total += image.data.size();
    }
    if (ico.size() != total) std::abort();
    return 0;
}
