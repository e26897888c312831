// Calls into the outside logger factory (src.infrastructure.ZelkLogHandlers.getLogger).
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace src::bind {

namespace nb = nanobind;

struct SRC_BIND_API LoggerPair {
    bool created = false;
    nb::object logger;
};

// The attribute `getLogger` of module `module_name`. Each module binds the factory as its own
// attribute when it loads and looks it up there at call time, so a script (or a test) can replace
// it on that module.
SRC_BIND_API nb::object module_logger_factory(const char* module_name);

// Binds the factory as attribute `getLogger` of module `m` (call from the module's init).
SRC_BIND_API void bind_logger_factory(nb::module_& m);

// factory(**keywords), unpacked like `created, logger = ...` (ValueError/TypeError as the host raises).
SRC_BIND_API LoggerPair call_logger_factory(nb::handle factory, nb::handle keywords);

// What every caller does with a pair whose created flag is false: with handlers present it logs
// "Logger for <who> already exists" as a warning; without handlers it raises
// ValueError "Problem creating logger for <who>".
SRC_BIND_API void check_logger_pair(const LoggerPair& pair, const std::string& who);

// The factory's default logger, src.infrastructure.ZelkLogHandlers.LOGGER.
SRC_BIND_API nb::object default_logger();

}  // namespace src::bind
