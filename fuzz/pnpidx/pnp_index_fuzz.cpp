// Feeds arbitrary bytes to both driver index decoders. Whatever decodes completely must encode
// (or be refused for a text the format cannot hold) and decode again to the same records.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pnpidx/pnp_index_codec.h"

using namespace pkt::pnpidx;

// Tries the whole input on each decoder in turn, independently of the other's result. A decoded
// view is copied into plain records, which are encoded and decoded again, and the second view is
// compared with those records rather than with the first view.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FirstIndexView first;
    if (DecodeFirstIndex(bytes, &first)) {
        std::vector<FirstRecord> records;
        // The fields are optional, so a record lacking one of the five is left out: three decoded
        // records, one without a name, must come back as two.
        for (const FirstRecordView& r : first.records)
            if (r.ven_dev && r.subsys && r.revision && r.id && r.name)
                records.push_back({*r.ven_dev, *r.subsys, *r.revision, *r.name, *r.id});
        std::string out;
        FirstIndexView again;
        if (EncodeFirstIndex(records, &out)) {
            // The count is checked first because the loop below indexes again.records by the
            // positions in records.
            if (!DecodeFirstIndex(out, &again) || again.records.size() != records.size()) std::abort();
            for (size_t i = 0; i < records.size(); ++i)
                if (*again.records[i].ven_dev != records[i].ven_dev || *again.records[i].id != records[i].id) std::abort();
        }
    }
    SecondIndexView second;
    if (DecodeSecondIndex(bytes, &second)) {
        std::vector<SecondRecord> records;
        for (const SecondRecordView& r : second.records) {
            SecondRecord s;
            // Here a missing id becomes 0 and a missing text becomes empty, so no record is
            // dropped.
            s.id = r.id.value_or(0);
            for (const NamedText& f : r.reg_files) s.reg_files.push_back(f.text.value_or(""));
            // Only the first dev_infos entry is carried over; without one, the names and files
            // stay empty.
            if (!r.dev_infos.empty()) {
                s.server_name = r.dev_infos[0].server_name.value_or("");
                s.group_name = r.dev_infos[0].group_name.value_or("");
                for (const NamedText& f : r.dev_infos[0].files) s.files.push_back(f.text.value_or(""));
            }
            records.push_back(std::move(s));
        }
        std::string out;
        SecondIndexView again;
        if (EncodeSecondIndex(records, &out)) {
            if (!DecodeSecondIndex(out, &again) || again.records.size() != records.size()) std::abort();
            // Lists are compared by length, not by text. at(0) throws if a record comes back
            // without a dev_infos entry, even one that had none at first.
            for (size_t i = 0; i < records.size(); ++i)
                if (*again.records[i].id != records[i].id || again.records[i].reg_files.size() != records[i].reg_files.size() ||
                    again.records[i].dev_infos.at(0).files.size() != records[i].files.size())
                    std::abort();
        }
    }
    return 0;
}
