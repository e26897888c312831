// src.sram.cindral: the MD5 digest of a whole file as lower-case hexadecimal text.
#include "bind/common/toolkit.hpp"
#include "core/digest/md5.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind::sram {

namespace {

nb::str cindral(nb::handle filename) {
    std::string hex;
    file_operation(filename, [&](const std::string& path, int& error) { return src::digest::md5_file_hex(path, hex, error); });
    return nb::str(hex.c_str(), hex.size());
}

}  // namespace

SRC_MODULE(cindral, m) {
    m.def("cindral", &cindral, nb::arg("filename").none(), "MD5 digest of a whole file, as 32 lower-case hex digits.");
}

}  // namespace src::bind::sram
