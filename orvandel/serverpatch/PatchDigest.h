#pragma once
// The digest a server patch is checked by before it runs: SHA-256 (OpenSSL's libcrypto) of the
// sha256sum manifest of the staged tree, every file's line "<hex>  ./<path>" sorted by path
// bytes, as
//     cd <folder> && find . -type f | LC_ALL=C sort | xargs sha256sum | sha256sum
// prints it for plain names. A tree holding anything but files and folders (a link, a device),
// or a name sha256sum would escape (a backslash or a line break), has no digest. Any thread.
#include <string>
#include <string_view>

namespace cy::bspatch {

// Lower-case hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);
// Lower-case hex SHA-256 of a file's content; false with the reason.
bool sha256_file_hex(const std::string& native_path, std::string& hex, std::string& reason);
// The manifest of a native folder; false with the reason.
bool tree_manifest(const std::string& native_folder, std::string& manifest, std::string& reason);
// sha256_hex of tree_manifest.
bool tree_digest(const std::string& native_folder, std::string& hex, std::string& reason);

}  // namespace cy::bspatch
