// src.sram.cindral: the MD5 digest of a whole file as lower-case hexadecimal text.
#include "bind/common/toolkit.hpp"
#include "core/digest/md5.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::sram {

namespace {

// The digest comes back through `hex` and a failure through `error`; file_operation turns the
// filename into the path the lambda works on.
nb::str cindral(nb::handle filename) {
    std::string hex;
    file_operation(filename, [&](const std::string& path, int& error) { return src::digest::md5_file_hex(path, hex, error); });
    // The length is handed over explicitly, so the text is not measured by a search for its
    // terminator.
    return nb::str(hex.c_str(), hex.size());
}

}  // namespace

SRC_MODULE(cindral, m) {
    m.doc() = "The MD5 digest of a whole file, which ties an SRAM data file to its JSON description.";
    // Without none(), nanobind would turn None away as an argument mismatch; with it, None reaches
    // file_operation like other values.
    m.def("cindral", &cindral, nb::arg("filename").none(),
          nb::sig("def cindral(filename: str | bytes | os.PathLike) -> str"),
          "The MD5 digest of a whole file, as 32 lower-case hexadecimal digits.\n\n"
          "Args:\n"
          "    filename: path of the file (text, bytes or a path object).\n"
          "Returns:\n"
          "    str: the 16 digest bytes in order, two lower-case hex digits each.\n"
          "Raises:\n"
          "    FileNotFoundError: when the file does not exist (OSError for other file errors).");
}

}  // namespace src::bind::sram
