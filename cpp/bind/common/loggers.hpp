// Loggers: the outside logger factory (looked up on each module at call time, so a script may
// replace it) and the rule by which a class takes its logger from its keyword options.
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

// factory(**keywords), unpacked like `created, logger = ...`.
SRC_BIND_API LoggerPair call_logger_factory(nb::handle factory, nb::handle keywords);

// What a pair whose created flag is false means: with handlers present it logs "Logger for <owner>
// already exists" as a warning; without handlers it raises ValueError "Problem creating logger for
// <owner>". A created pair passes.
SRC_BIND_API void check_created(const LoggerPair& pair, const std::string& owner);

// The factory's default logger, src.infrastructure.ZelkLogHandlers.LOGGER.
SRC_BIND_API nb::object default_logger();

// How a class takes its logger from its keyword options: options["logger"] when given, else a new
// one from the factory of `factory_module` (or the factory's default logger when that is null).
struct LoggerRule {
    enum class Level { none, info, from_options };  // the log_level= keyword of the factory call
    const char* factory_module = nullptr;
    const char* name = nullptr;      // name= of the factory call
    bool none_is_given = false;      // logger=None counts as a logger given
    Level level = Level::none;       // from_options: options["log_level"] when true, else "INFO"
    bool pass_options = false;       // kwargs=options in the factory call
    // Set: a pair whose created flag is false logs "Logger for <owner> already exists" as a warning
    // when the logger has handlers, and raises ValueError "Problem creating logger for <owner>"
    // when it has none.
    const char* owner = nullptr;
};
SRC_BIND_API nb::object logger_from_options(nb::handle options, const LoggerRule& rule);

}  // namespace src::bind
