#pragma once
// Values bound to the '?' parameters of a statement. Every value reaches SQLite through
// sqlite3_bind_*, never through the SQL text, so quotes or odd bytes in a value cannot
// change a statement. Text is bound as the caller's bytes (GBK), without conversion.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cybs::db {

// A BLOB value: bytes that are stored as they are, embedded zero bytes included.
struct Blob {
    std::string bytes;
};

// NULL, an integer (every integer type up to 32 bits unsigned and 64 bits signed
// converts without narrowing), a real number, a text or a BLOB.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

// Parameters in the order of the statement's '?' markers (index 1 is the first).
using Params = std::vector<Value>;

// Appends values in order, each built in place (an initializer list of values would be copied
// through, and some compilers then warn about the copies of its texts).
template <class... Values>
void append_params(Params& params, Values&&... values) {
    params.reserve(params.size() + sizeof...(Values));
    (params.emplace_back(std::forward<Values>(values)), ...);
}

}  // namespace cybs::db
