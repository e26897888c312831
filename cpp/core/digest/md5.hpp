// MD5 digests (libcrypto), as lower-case hexadecimal text.
#pragma once

#include <string>

namespace src::digest {

// Digest of a whole file. Returns false with `error_number` set (errno) when the file cannot be
// opened or read; the file is always closed before returning.
bool md5_file_hex(const std::string& path, std::string& hex_out, int& error_number);

}  // namespace src::digest
