#include "core/files/input_file.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace src::files {

InputFile open_regular_file(const std::string& path, int& error_number) {
    errno = 0;
    InputFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error_number = errno != 0 ? errno : EIO;
        return nullptr;
    }
    // Tested on the open file, so that the file read is the file tested.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0) {
        error_number = errno != 0 ? errno : EIO;
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error_number = S_ISDIR(status.st_mode) ? EISDIR : k_not_regular_file;
        return nullptr;
    }
    return file;
}

}  // namespace src::files
