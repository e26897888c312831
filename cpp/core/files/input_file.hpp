// Opening a data file for reading: only a regular file is one. A device (/dev/zero), a pipe or a
// directory named where a data file belongs would be read for ever or not at all.
#pragma once

#include <cstdio>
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
InputFile open_regular_file(const std::string& path, int& error_number);

}  // namespace src::files
