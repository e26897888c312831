// A script's value handed to the jump table's core encoders and compiler (core/skerra/operand),
// and the core's refusals raised as the host's exceptions. Shared by src.skerra.skerra and
// src.skerra.compiler.
#pragma once

#include "bind/common/toolkit.hpp"
#include "core/skerra/operand.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::skerra {

SRC_BIND_API src::skerra::Operand operand_of(nb::handle value);

// Raises the host's exception for a refusal of the core.
[[noreturn]] SRC_BIND_API void raise_fault(const src::skerra::Fault& fault);

// Runs `step`, raising a refusal of the core as the host's exception.
template <class Step>
auto faults_raised(Step&& step) {
    try {
        return step();
    } catch (const src::skerra::Fault& fault) {
        raise_fault(fault);
    }
}

}  // namespace src::bind::skerra
