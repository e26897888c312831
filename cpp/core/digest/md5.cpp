/*
 * Computes a file's MD5 by feeding it block by block into a libcrypto context, so the file is
 * never held whole in memory here.
 */
#include "core/digest/md5.hpp"
#include "core/files/files.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace src::digest {

namespace {

struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextDeleter>;

std::string to_hex(const unsigned char* digest, unsigned int size) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string hex(size * 2, '0');
    for (unsigned int i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0xAF becomes "af".
        hex[2 * i] = k_digits[digest[i] >> 4];
        hex[2 * i + 1] = k_digits[digest[i] & 0x0F];
    }
    return hex;
}

class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        // Sets `size` to 16 for MD5, which gives 32 digits. It also finishes the context, so hex()
        // can be called only once and no update() may follow.
        EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size);
        return to_hex(digest.data(), size);
    }

private:
    EvpContext ctx_;
};

}  // namespace

bool md5_file_hex(const std::string& path, std::string& hex_out, int& error_number) {
    Md5 md5;
    if (!files::read_blocks(path, [&](const std::uint8_t* data, std::size_t size) { md5.update(data, size); },
                            error_number))
        return false;
    // Reached only after the whole file was read; on failure `hex_out` keeps its old value.
    hex_out = md5.hex();
    return true;
}

}  // namespace src::digest
