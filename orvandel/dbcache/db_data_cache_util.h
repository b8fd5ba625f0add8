#pragma once
// Helpers shared by the files of the data cache: reading row values and binding numbers.
// Pure; any thread.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sqlite/RecordSet.h"

namespace cy::dbdatacache::detail {

// Decimal text to number as the tables hold them: leading blanks and a sign allowed, the digits
// up to the first other character; text without digits gives 0. Held as u32 (the value is
// parsed as 64 bits and cut to its low 32 bits, as every number is written as u32).
inline uint32_t parse_u32(const std::string& text) {
    return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// The column's text in the current row; empty when the value is NULL or the set lacks the column.
// The loaders read every column of every row by name: one name buffer per thread keeps that from
// allocating a string for each read.
inline const std::string& column_name(const char* column) {
    thread_local std::string name;
    name.assign(column);
    return name;
}

inline std::string read_text(cybs::db::RecordSet& rs, const char* column) {
    std::string out;
    rs.get_string(column_name(column), out);
    return out;
}

// A numeric column as u32. SQLite's own conversion of the stored value gives what parse_u32 gives
// for the column's text (the leading decimal digits; 0 for NULL and text without digits) without
// copying the text out first.
inline uint32_t read_u32(cybs::db::RecordSet& rs, const char* column) {
    int64_t value = 0;
    rs.get_int64(column_name(column), value);
    return static_cast<uint32_t>(value);
}

// A u32 as the bound integer value.
inline int64_t num(uint32_t v) {
    return static_cast<int64_t>(v);
}

}  // namespace cy::dbdatacache::detail
