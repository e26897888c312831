#include "bind/shared/infrastructure/lunder.hpp"

#include "bind/common/toolkit.hpp"

#include <nanobind/stl/string.h>

namespace src::bind {

namespace {

constexpr const char* k_module = "src.infrastructure.lunder";

std::string bytes_of(const nb::object& value, const char* name) {
    if (!nb::isinstance<nb::bytes>(value)) raise_type_error(std::string(name) + " must be bytes");
    const nb::bytes bytes = nb::borrow<nb::bytes>(value);
    return std::string(static_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Lunder::Lunder(nb::handle self, nb::handle dst_in, nb::handle netif_in, nb::dict options) {
    dst = nb::borrow(dst_in);
    netif = nb::borrow(netif_in);

    // Looked up on the module at call time, as the module imported them, so they can be replaced.
    nb::module_ module = nb::module_::import_(k_module);
    nb::object mac_text = module.attr("QueryMAC")(netif_in);
    if (mac_text.is_none()) raise_value_error("网络设备状态异常");
    src = module.attr("Mac2Byte")(mac_text);

    transparency = nb::bool_(false);
    timeout = options.contains("timeout") ? nb::object(options["timeout"]) : nb::object(nb::int_(3));
    // Named after the object's own class, so each derived transport gets its own logger.
    const std::string class_name = nb::cast<std::string>(type_of(self).attr("__name__"));
    LoggerRule rule;
    rule.factory_module = k_module;
    rule.name = class_name.c_str();
    rule.level = LoggerRule::Level::from_options;
    logger = logger_from_options(options, rule);
}

std::string Lunder::board_mac() const { return bytes_of(dst.get(), "dst"); }

std::string Lunder::own_mac() const { return bytes_of(src.get(), "src"); }

bool Lunder::relay_mode() const { return truth(transparency.get()); }

}  // namespace src::bind
