#pragma once
// What the data-cache benchmarks share: statements on a plain sqlite3 handle, the client hardware
// rows they write, and the anchor they measure against (a SELECT * loop reading every column as
// text).
#include <sqlite3.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace orvbench {

inline bool exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err != nullptr ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// `items` rows per client into client_hardware (mac, type, value, new_value); mac_format takes
// the client's number as two bytes. new_value is the value (nothing waiting) or, when
// `waiting_empty`, empty. The caller holds the transaction.
inline bool fill_client_hardware(sqlite3* db, int clients, int items, const char* mac_format, bool waiting_empty) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "insert into client_hardware values (?, ?, ?, ?)", -1, &st, nullptr) != SQLITE_OK) {
        return false;
    }
    bool ok = true;
    for (int c = 0; c < clients; ++c) {
        char mac[32];
        std::snprintf(mac, sizeof mac, mac_format, c / 256, c % 256);
        for (int t = 1; t <= items; ++t) {
            const std::string value = "Hardware item " + std::to_string(t) + " of client " + std::to_string(c);
            sqlite3_bind_text(st, 1, mac, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 2, t);
            sqlite3_bind_text(st, 3, value.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, waiting_empty ? "" : value.c_str(), -1, SQLITE_TRANSIENT);
            ok = ok && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    return ok;
}

// SELECT * over each table, every column read as text, through sqlite3; the bytes read.
inline size_t select_all_as_text(const std::string& path, std::initializer_list<const char*> tables) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    size_t bytes = 0;
    for (const char* table : tables) {
        const std::string sql = std::string("select * from ") + table;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                if (text != nullptr) bytes += std::string(reinterpret_cast<const char*>(text)).size();
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return bytes;
}

}  // namespace orvbench
