// The file layer: every file the package reads or writes (the SRAM file pair, the jump-table data
// the simulator replays, the files whose digest is taken, waveform data files) goes through here.
//
// Failures are reported as errno values (k_not_regular_file for something that is not a regular
// file), so the caller can raise the host's OSError subclass with the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace src::files {

// error_number when the path names something other than a regular file (errno values are positive).
constexpr int k_not_regular_file = -1;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for binary reading, or null with error_number set (errno or k_not_regular_file).
// Only a regular file is one: a device (/dev/zero), a pipe or a directory named where a data file
// belongs would be read for ever or not at all.
InputFile open_regular_file(const std::string& path, int& error_number);

// The whole content of a regular file; false with error_number set when it cannot be read.
bool read_file(const std::string& path, std::string& content, int& error_number);

// Hands a regular file to `consume` block by block (for files too large to hold at once).
bool read_blocks(const std::string& path, const std::function<void(const std::uint8_t*, std::size_t)>& consume,
                 int& error_number);

// Creates or truncates the file and writes `size` bytes; false with error_number set when the
// file cannot be opened, written or flushed.
bool write_file(const std::string& path, const void* data, std::size_t size, int& error_number);

}  // namespace src::files
