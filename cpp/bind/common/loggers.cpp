/*
 * Looks up the logger factory as a module attribute and turns keyword options into a logger.
 * logger_from_options prefers a logger given in the options, then the default one when the rule
 * names no module, and otherwise calls the factory and unpacks its two-part answer. check_created
 * judges that answer when the rule has an owner.
 */
#include "bind/common/loggers.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/objects.hpp"
#include "bind/common/unpacking.hpp"

#include <vector>

namespace src::bind {

namespace {
constexpr const char* k_factory_module = "src.infrastructure.ZelkLogHandlers";
}

nb::object module_logger_factory(const char* module_name) { return module_attr(module_name, "getLogger"); }

void bind_logger_factory(nb::module_& m) { m.attr("getLogger") = module_attr(k_factory_module, "getLogger"); }

LoggerPair call_logger_factory(nb::handle factory, nb::handle keywords) {
    nb::object answer = call_with(factory, nb::tuple(), keywords);
    std::vector<nb::object> pair = unpack(answer, 2);
    return LoggerPair{truth(pair[0]), pair[1]};
}

nb::object default_logger() { return module_attr(k_factory_module, "LOGGER"); }

nb::object logger_from_options(nb::handle options, const LoggerRule& rule) {
    // The options and what is read from them are held: the level's __bool__ and the factory are
    // script code, which may change the options meanwhile.
    const nb::object held_options = nb::borrow(options);
    PyObject* given = PyDict_GetItemString(options.ptr(), "logger");
    // A null pointer means the key is absent. An explicit None is returned as the logger only
    // under none_is_given; otherwise it is treated like an absent key.
    if (given != nullptr && (rule.none_is_given || given != Py_None)) return nb::borrow(given);
    if (rule.factory_module == nullptr) return default_logger();

    nb::dict keywords;
    keywords["name"] = rule.name;
    if (rule.level == LoggerRule::Level::info) keywords["log_level"] = "INFO";
    if (rule.level == LoggerRule::Level::from_options) {
        // A missing key gives an invalid object, so is_valid() must come before truth(). Missing
        // and false levels, such as an empty string, both become "INFO".
        const nb::object level = nb::borrow(PyDict_GetItemString(options.ptr(), "log_level"));
        keywords["log_level"] = level.is_valid() && truth(level) ? level : nb::object(nb::str("INFO"));
    }
    if (rule.pass_options) keywords["kwargs"] = options;
    LoggerPair pair = call_logger_factory(module_logger_factory(rule.factory_module), keywords);
    if (rule.owner != nullptr) check_created(pair, rule.owner);
    return pair.logger;
}

void check_created(const LoggerPair& pair, const std::string& owner) {
    if (pair.created) return;
    if (truth(pair.logger.attr("handlers")))
        pair.logger.attr("warning")(nb::str(("Logger for " + owner + " already exists").c_str()));
    else
        raise_value_error("Problem creating logger for " + owner);
}

}  // namespace src::bind
