#include "platform/native_name.h"

#include <errno.h>
#include <iconv.h>

namespace platform {
namespace {

// iconv descriptors keep state and are not shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Whole input or nothing: any sequence iconv cannot take fails the conversion.
    bool run(std::string_view in, std::string* out) {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string buffer(in.size() * 2 + 8, '\0');  // UTF-8 needs at most 3 bytes for 2 GBK bytes
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        if (::iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
        if (::iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        buffer.resize(buffer.size() - dst_left);
        *out = std::move(buffer);
        return true;
    }

private:
    iconv_t cd_;
};

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

// Converts and insists on the way back, so two names of one form never share a name of the other.
bool convert(std::string_view in, std::string* out, Converter& there, Converter& back) {
    if (in.find('\0') != std::string_view::npos) return false;
    if (is_ascii(in)) {
        out->assign(in);
        return true;
    }
    if (!there.ok() || !back.ok()) return false;
    std::string converted, again;
    if (!there.run(in, &converted) || !back.run(converted, &again) || again != in) return false;
    *out = std::move(converted);
    return true;
}

}  // namespace

bool native_of_gbk(std::string_view gbk, std::string* native, std::string* reason) {
    thread_local Converter there("UTF-8", "GBK");
    thread_local Converter back("GBK", "UTF-8");
    if (!convert(gbk, native, there, back)) return fail(reason, "name is not valid GBK");
    return true;
}

bool gbk_of_native(std::string_view native, std::string* gbk, std::string* reason) {
    thread_local Converter there("GBK", "UTF-8");
    thread_local Converter back("UTF-8", "GBK");
    if (!convert(native, gbk, there, back)) return fail(reason, "name is not UTF-8 text that GBK can hold");
    return true;
}

std::string escaped_name(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Length of the UTF-8 sequence that starts at text[at] (lead byte and its continuation bytes
// as far as they go); 1 for a byte that starts none, so it is escaped alone.
size_t sequence_length(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t wanted = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xF8) return 1;
    size_t n = 1;
    while (n < wanted && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
    return n == wanted ? n : 1;
}

std::string log_name(std::string_view native) {
    std::string gbk;
    if (gbk_of_native(native, &gbk)) return gbk;
    // Character by character: what converts reads as it is, only the rest is written out, so
    // the operator sees which part of the name to change.
    std::string out;
    for (size_t at = 0; at < native.size();) {
        const size_t n = sequence_length(native, at);
        const std::string_view piece = native.substr(at, n);
        std::string converted;
        const auto lead = static_cast<unsigned char>(piece.front());
        if (n > 1 || (lead >= 0x20 && lead < 0x7F)) {
            if (gbk_of_native(piece, &converted)) {
                out += converted;
                at += n;
                continue;
            }
        }
        out += escaped_name(piece);
        at += n;
    }
    return out;
}

}  // namespace platform
