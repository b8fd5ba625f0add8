#pragma once
// Result of a query, read row by row and column by column by name.
// A caller walks it as: while (!rs->is_eof()) { read columns; rs->move_next(); }
// A step that fails puts the set at its end (is_eof() true, failed() true), so that walk ends.
#include <cstdint>
#include <string>

namespace cybs::db {

class RecordSet {
public:
    virtual ~RecordSet() = default;

    // Any thread; one record set is read by one caller at a time.
    virtual bool is_eof() = 0;
    // True when the next row was reached; false at the end or after a failed step.
    virtual bool move_next() = 0;
    // Each read returns false when the statement has no column of that name.
    // A NULL value leaves a string unchanged and reads as 0 for the integer forms.
    virtual bool get_string(const std::string& column, std::string& out) = 0;
    virtual bool get_int64(const std::string& column, int64_t& out) = 0;
    virtual bool get_int(const std::string& column, int32_t& out) = 0;
    virtual bool get_uint(const std::string& column, uint32_t& out) = 0;
    virtual int32_t get_column_count() = 0;
    // True once a step failed (neither a row nor the end): the rows read so far are incomplete.
    virtual bool failed() = 0;
};

}  // namespace cybs::db
