/*
 * Reads and writes whole files through C stdio, reporting failures through error_number. Both
 * readers open through open_regular_file, then loop over fixed-size blocks until a short read. The
 * unique_ptr closes the file on every return path.
 */
#include "core/files/files.hpp"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

namespace src::files {

namespace {

// Falls back to EIO so that a failure never reports 0; callers clear errno first, or a stale value
// could be reported.
int last_error() { return errno != 0 ? errno : EIO; }

constexpr std::size_t k_block = std::size_t(1) << 20;

}  // namespace

InputFile open_regular_file(const std::string& path, int& error_number) {
    errno = 0;
    InputFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error_number = last_error();
        return nullptr;
    }
    // Tested on the open file, so that the file read is the file tested.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0) {
        error_number = last_error();
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error_number = S_ISDIR(status.st_mode) ? EISDIR : k_not_regular_file;
        return nullptr;
    }
    return file;
}

bool read_blocks(const std::string& path, const std::function<void(const std::uint8_t*, std::size_t)>& consume,
                 int& error_number) {
    const InputFile file = open_regular_file(path, error_number);
    if (!file) return false;
    std::vector<std::uint8_t> block(k_block);
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got > 0) consume(block.data(), got);
        // A short count means end of file or an error, and only ferror tells them apart. A file of
        // exactly one block takes a second read that returns 0, and consume is not called for it.
        if (got < block.size()) {
            if (std::ferror(file.get())) {
                error_number = last_error();
                return false;
            }
            return true;
        }
    }
}

bool read_file(const std::string& path, std::string& content, int& error_number) {
    const InputFile file = open_regular_file(path, error_number);
    if (!file) return false;
    // Cleared only after a successful open, so a failed open leaves content as it was; a later
    // read error leaves the part read so far.
    content.clear();
    // Sized once from the file's length, then filled; a file that grows meanwhile is read on.
    struct stat status {};
    // The length only saves reallocations, so a failed fstat is ignored here.
    if (fstat(fileno(file.get()), &status) == 0 && status.st_size > 0)
        content.reserve(static_cast<std::size_t>(status.st_size));
    std::vector<char> block(k_block);
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        content.append(block.data(), got);
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) {
        error_number = last_error();
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const void* data, std::size_t size, int& error_number) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error_number = last_error();
        return false;
    }
    // The size test lets an empty write skip fwrite, so data is not touched then.
    if (size > 0 && std::fwrite(data, 1, size, file.get()) != size) {
        error_number = last_error();
        return false;
    }
    // fwrite may only have filled the buffer, so a full disk can first show up here; FileCloser
    // discards the result of fclose.
    if (std::fflush(file.get()) != 0) {
        error_number = last_error();
        return false;
    }
    return true;
}

}  // namespace src::files
