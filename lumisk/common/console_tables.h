#pragma once
// The console's constant tables and fixed names, shared by the core and the pages. Every text
// is GBK bytes (the sources are compiled with a GBK execution charset). Defined once, in
// console_tables.cpp; never changed after start-up. Any thread.
#include <array>
#include <cstddef>
#include <cstdint>

namespace cy::bv::tables {

// One choice of a combo box: the value stored as the item's data and its label.
struct ValueLabel {
    uint32_t value;
    const char* label;
};

// Client settings.
extern const std::array<ValueLabel, 21> kResolutions;  // value = width << 16 | height
extern const std::array<ValueLabel, 15> kCacheSizes;   // MB, 0 = automatic
extern const std::array<ValueLabel, 2> kSwitches;
extern const std::array<ValueLabel, 5> kRefreshRates;  // Hz
extern const std::array<ValueLabel, 6> kNetmasks;      // host order

// The label of `value` in a table; nullptr when the table has no such value.
template <std::size_t N>
const char* label_of(const std::array<ValueLabel, N>& table, uint32_t value) {
    for (const ValueLabel& entry : table) {
        if (entry.value == value) return entry.label;
    }
    return nullptr;
}

// Client strings.
extern const char* const kDefaultGroupName;  // present in every client-group list
extern const char* const kEmptyMacText;

// Diskless-server detail page.
extern const std::array<const char*, 5> kDiskServerInfoLabels;
extern const std::array<const char*, 2> kServerCacheKindLabels;  // by cache kind

// Keys of the client agent's options, in the pages' order, and the two label lists after them.
extern const std::array<const char*, 9> kBarclientOptionKeys;
extern const std::array<const char*, 2> kMenuDisplayLabels;
extern const std::array<const char*, 4> kBackgroundLabels;

// Shortcuts and their icon cache.
extern const char* const kUpdateFolder;
extern const char* const kIconRoot;
extern const char* const kDefaultIconFolder;
extern const char* const kMenuClassIconFolder;
extern const char* const kPkgIconFolder;
extern const char* const kCustomIconFolder;
extern const char* const kSystemToolIconFolder;
extern const char* const kPkgIconFile;
extern const char* const kTemplateGroupKey;
extern const char* const kAllGroupsKey;
extern const char* const kShortcutPathKey;
extern const char* const kShortcutCommandKey;
extern const std::array<const char*, 4> kShortcutKindLabels;  // by custom sub type
extern const std::array<const char*, 2> kWebPrefixes;
extern const std::array<const char*, 3> kSystemToolNames;      // by type-4 sub type
extern const std::array<const char*, 5> kPersonalDiskSizeLabels;

// Built-in menu classes by class id (0 has no name).
extern const std::array<const char*, 3> kBuiltinMenuClassNames;

// Names of the list and combo controls' registered messages.
extern const std::array<const char*, 10> kControlMessageNames;

// Notifications whose first parameter is an object owned by the notification.
inline constexpr uint32_t kFirstOwnedPayloadNotify = 25655;
inline constexpr uint32_t kLastOwnedPayloadNotify = 25669;
inline constexpr bool carries_owned_payload(uint32_t id) {
    return id >= kFirstOwnedPayloadNotify && id <= kLastOwnedPayloadNotify;
}

// Texts of the data model's rules.
extern const char* const kLocalAppClassName;     // packages below 10001
extern const char* const kUnknownClassName;
extern const char* const kSpecialResourceName;

}  // namespace cy::bv::tables
