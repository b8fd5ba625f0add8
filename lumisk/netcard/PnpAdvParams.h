#pragma once
// The advanced settings of a network-card driver (jumbo frames, flow control, offloads ...),
// read from a registry text file of the driver store: the Ndi\Params lines give each
// parameter's description, type, default and options; plain values of the device key
// (HKR with an empty subkey) give the current values. Texts are GBK and kept whole. One thread.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace netcard {

struct PnpAdvOption {
    std::string name;  // registry value name: for an enumeration the value that selects it
    std::string text;  // the line's value: for an enumeration the display text
    bool operator==(const PnpAdvOption&) const = default;
};

struct PnpAdvParam {
    std::string file;    // name of the registry text file where it was first met
    std::string subkey;  // subkey of that first line
    std::string name;
    std::string desc;  // ParamDesc
    int value = 0;     // default, replaced by the direct value of the same name
    std::string type;  // as the driver writes it; only "edit" means something here
    std::vector<PnpAdvOption> options;
};

struct PnpDirectValue {
    int value = 0;
    std::string file;
};

class PnpAdvParams {
public:
    // Reads the file and applies the direct values; an unreadable file leaves the tables empty.
    bool Load(const std::string& path);
    // false when the file cannot be read.
    bool ReadRegFile(const std::string& path);
    // The lines of a registry text (LF or CR LF) as if read from a file of that name.
    void ReadRegText(std::string_view text, const std::string& file_name);
    void AddRegLine(const std::vector<std::string>& fields, const std::string& file_name);
    // Drops edit-type parameters and gives the others the direct value of their name.
    void ApplyDirectValues();
    void Clear();

    const std::map<std::string, PnpAdvParam>& Params() const { return params_; }
    std::map<std::string, PnpAdvParam>& Params() { return params_; }
    const std::map<std::string, PnpDirectValue>& DirectValues() const { return direct_; }
    // Sets (or adds, with file_name) a direct value.
    void SetDirectValue(const std::string& name, int value, const std::string& file_name);

    // Up to five fields (root, subkey, value name, flags, value) split at commas outside double
    // quotes, the quotes dropped; missing fields are empty.
    static std::vector<std::string> SplitRegLine(std::string_view line);
    static std::string GetQuotedField(std::string_view text, char separator, size_t index);
    static std::string GetFileNamePart(std::string_view path);
    // Decimal as atoi reads it; 0 when it does not parse.
    static int ReadDecimal(std::string_view text);

private:
    std::map<std::string, PnpAdvParam> params_;
    std::map<std::string, PnpDirectValue> direct_;
};

}  // namespace netcard
