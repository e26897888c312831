// Files and paths: a path as the host's open() takes it, and the core's file operations run on it
// with the interpreter unlocked and the host's OSError on failure.
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/interpreter_exit.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <string>

namespace src::bind {

namespace nb = nanobind;

// A path as the host's open() takes it (text, bytes or a path-like object), file-system encoded.
SRC_BIND_API std::string fs_path(nb::handle path);

// Runs a file operation of the core, op(file-system name, int& error_number) -> bool, on a path as
// the host's open() takes it, with the interpreter unlocked; OSError from errno (with the path)
// when it fails.
template <class Operation>
void file_operation(nb::handle path, Operation&& op) {
    // Held for the whole call: its __fspath__ is script code, and the failure names it afterwards.
    const nb::object held = nb::borrow(path);
    const std::string name = fs_path(path);
    int error_number = 0;
    bool ok = false;
    {
        ScriptWait unlocked;
        ok = op(name, error_number);
    }
    if (!ok) raise_from_errno(error_number, path);
}

// The whole content of a regular file / a file written with `size` bytes (created or truncated).
SRC_BIND_API std::string read_file(nb::handle path);
SRC_BIND_API void write_file(nb::handle path, const void* data, std::size_t size);

}  // namespace src::bind
