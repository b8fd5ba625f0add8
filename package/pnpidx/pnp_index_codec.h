#pragma once
// The two index files of a network-card driver store, decoded and encoded in one place.
//
// PnpFirst.xml: root "PNPInfoFirst", one "VenDev" per device with "VenDevID", "SubVenDevID",
// "RevisionID" (decimal), "NetworkCarName" (text) and "ID" (decimal, the package id).
// PnpSecond.xml: root "PNPInfoSecond", one "SecondIndex" per package with "ID",
// "RegFileNameNod" (one "RegFileName" per registry file) and "DevInfor" with "ServerName",
// "GroupName" and "SysFileName" (one "FileName" per driver file). Texts are GBK bytes.
//
// Decoding gives a view of what the file holds, element by element, with every child marked
// present or absent: the console's store and the server's loader apply their own rules for
// missing children to the same view. Readers accept any layout and line ends. Encoding prints
// TinyXML's layout (four blanks per level, CR LF, no declaration) and refuses texts longer than
// the readers take instead of cutting them. Pure; never logs; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkt::pnpidx {

// Longest texts, in bytes, that the readers of the files take.
inline constexpr size_t kMaxNameBytes = 127;        // NetworkCarName, RegFileName, FileName
inline constexpr size_t kMaxServerNameBytes = 14;   // ServerName (the server keeps 16 bytes)
inline constexpr size_t kMaxGroupNameBytes = 30;    // GroupName (the server keeps 32 bytes)

// A child element: absent, or present with its text (empty when it has none).
using OptText = std::optional<std::string>;
// A number child: absent, or its text read as a signed decimal kept in 32 bits (no text: 0).
using OptNumber = std::optional<uint32_t>;

struct FirstRecordView {
    std::string element;  // name of the record element ("VenDev" when written by us)
    OptNumber ven_dev, subsys, revision, id;
    OptText name;
};

struct FirstIndexView {
    bool has_root = false;
    std::vector<FirstRecordView> records;  // from the first "VenDev" on, every sibling element
};

struct NamedText {
    std::string element;
    OptText text;
};

struct DevInforView {
    std::string element;  // "DevInfor" for the first one; later siblings keep their own name
    OptText server_name, group_name;
    bool has_sys_files = false;
    std::vector<NamedText> files;  // from the first "FileName" on, every sibling element
};

struct SecondRecordView {
    std::string element;
    OptNumber id;
    bool has_reg_files = false;
    std::vector<NamedText> reg_files;     // from the first "RegFileName" on, every sibling
    std::vector<DevInforView> dev_infos;  // from the first "DevInfor" on, every sibling
};

struct SecondIndexView {
    bool has_root = false;
    std::vector<SecondRecordView> records;  // from the first "SecondIndex" on, every sibling
};

// false with the parser's reason when the bytes are not well-formed XML. Empty or blank text
// is well-formed and has no root.
bool DecodeFirstIndex(std::string_view bytes, FirstIndexView* view, std::string* reason = nullptr);
bool DecodeSecondIndex(std::string_view bytes, SecondIndexView* view, std::string* reason = nullptr);

struct FirstRecord {
    uint32_t ven_dev = 0;
    uint32_t subsys = 0;
    uint32_t revision = 0;
    std::string name;
    uint32_t id = 0;
    bool operator==(const FirstRecord&) const = default;
};

struct SecondRecord {
    uint32_t id = 0;
    std::vector<std::string> reg_files;
    std::string server_name;
    std::string group_name;
    std::vector<std::string> files;
    bool operator==(const SecondRecord&) const = default;
};

// The whole file in the given order. false, *bytes untouched, when a text is too long or holds
// a control byte or "&#x" (the reason names the record and the field).
bool EncodeFirstIndex(const std::vector<FirstRecord>& records, std::string* bytes, std::string* reason = nullptr);
bool EncodeSecondIndex(const std::vector<SecondRecord>& records, std::string* bytes, std::string* reason = nullptr);

// Decimal text as the readers take it: blanks, an optional sign, digits up to the first other
// byte, read as 64 bits and kept in the low 32; no digits give 0.
uint32_t ParseIndexNumber(std::string_view text);

}  // namespace pkt::pnpidx
