/*
 * Reduces a folder to one SHA-256 value that an operator can reproduce with sha256sum.
 * tree_manifest lists the regular files, hashes each with sha256_file_hex and writes one sorted
 * line per file; tree_digest then hashes that text. An empty hex string stands for a failed digest
 * throughout.
 */
#include "serverpatch/PatchDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

namespace cy::bspatch {

namespace fs = std::filesystem;

namespace {

using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The high four bits come first, so byte 0xA7 becomes "a7".
std::string to_hex(const unsigned char* digest, unsigned int size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

// Gives a null context when allocation or initialisation fails, so callers test it before use.
MdContext new_sha256() {
    MdContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) return {};
    return to_hex(digest, size);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    MdContext ctx = new_sha256();
    if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
    return finish(ctx.get());
}

bool sha256_file_hex(const std::string& native_path, std::string& hex, std::string& reason) {
    std::ifstream in(native_path, std::ios::binary);
    MdContext ctx = new_sha256();
    if (!in || !ctx) {
        reason = "cannot read " + native_path;
        return false;
    }
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and sets the stream's fail state, yet gcount still
    // reports its bytes, so they are hashed before the loop tests the stream again. A 70000-byte
    // file gives 65536 bytes, then 4464.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
            reason = "digest failed";
            return false;
        }
    }
    // Reaching the end sets eof and fail but not bad, so this singles out a real read error.
    if (in.bad()) {
        reason = "cannot read " + native_path;
        return false;
    }
    hex = finish(ctx.get());
    return !hex.empty();
}

bool tree_manifest(const std::string& native_folder, std::string& manifest, std::string& reason) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> files;  // ./relative path, native path
    fs::recursive_directory_iterator it(native_folder, fs::directory_options::none, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) break;
        // Folders get no line of their own; they show only in the paths of their files.
        if (type == fs::file_type::directory) continue;
        const std::string relative = fs::relative(it->path(), native_folder, ec).string();
        if (type != fs::file_type::regular) {
            reason = "not a file or folder: " + relative;
            return false;
        }
        // sha256sum writes such names in an escaped form, so a plain line would no longer match
        // its output.
        if (relative.find_first_of("\\\n\r") != std::string::npos) {
            reason = "a name sha256sum would escape: " + relative;
            return false;
        }
        files.emplace_back("./" + relative, it->path().string());
    }
    if (ec) {
        reason = "cannot list " + native_folder + ": " + ec.message();
        return false;
    }
    // Directory order is unspecified, so the lines are sorted by name, byte by byte: "./a-b" comes
    // before "./a/b". Without this, equal folders could give different digests.
    std::sort(files.begin(), files.end());
    manifest.clear();
    for (const auto& [name, path] : files) {
        std::string hex;
        if (!sha256_file_hex(path, hex, reason)) return false;
        // Two spaces between digest and name, as sha256sum prints in text mode; any change here
        // alters every accepted digest.
        manifest += hex + "  " + name + "\n";
    }
    return true;
}

bool tree_digest(const std::string& native_folder, std::string& hex, std::string& reason) {
    std::string manifest;
    if (!tree_manifest(native_folder, manifest, reason)) return false;
    hex = sha256_hex(manifest);
    return !hex.empty();
}

}  // namespace cy::bspatch
