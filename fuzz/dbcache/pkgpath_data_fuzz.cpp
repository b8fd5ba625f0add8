// The reader of "data\pkgpath.data": any bytes decode without reading past the input, and
// what decodes writes back to a file that decodes to the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "dbcache/pkg_second_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::multimap<uint32_t, std::string> records;
    cybs::pkgsecondpath::parse_entries(input, records);

    std::map<uint32_t, std::string> paths;
    cybs::pkgsecondpath::decode_pkg_second_paths(input, paths);
    const std::string encoded = cybs::pkgsecondpath::encode_pkg_second_paths(paths);
    std::map<uint32_t, std::string> again;
    if (!cybs::pkgsecondpath::decode_pkg_second_paths(encoded, again) || again != paths) std::abort();
    return 0;
}
