#include "XListCellData.h"

namespace lumisk::controls {

std::string XListCellData::comparedText() const {
    return bProgress ? std::to_string(nProgressPercent) : strText;
}

std::string XListCellData::progressLabel() const {
    // The format comes from page code, but it is still never handed to printf: only the one
    // %d conversion and %% are understood, so a stray %s cannot read past the argument.
    const std::string& format = strProgressFormat.empty() ? std::string("%d%%") : strProgressFormat;
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'd') {
                out += std::to_string(nProgressPercent);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

}  // namespace lumisk::controls
