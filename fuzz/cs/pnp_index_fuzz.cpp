// The driver index reader on arbitrary documents: the input is parsed as PnpFirst.xml and as
// PnpSecond.xml of one context. Never a crash; what is kept fits its fields and names no file
// outside the store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/path_guard.h"
#include "pnpidx/PNPInformationLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pnpidx::PNPInfoContextEx context;
    pnpidx::PNPInformationLoader loader;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    loader.ReadPnpFirstIndexByRoot(&context, document.RootElement());
    loader.ReadPnpSecondIndexByRoot(&context, document.RootElement());
    for (const auto& [key, info] : context.first_index) {
        if (info.card_name.size() > pnpidx::kCardNameBytes) __builtin_trap();
    }
    for (const auto& [id, info] : context.second_index) {
        if (info.server_name.size() > pnpidx::kServerNameBytes || info.group_name.size() > pnpidx::kGroupNameBytes) {
            __builtin_trap();
        }
        for (const auto* list : {&info.reg_files, &info.sys_files}) {
            for (const std::string& name : *list) {
                std::string confined, reason;
                if (name.size() > pnpidx::kFileNameBytes || !platform::confine_native("/", name, &confined, &reason)) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
