// The toolkit for Python objects: what nanobind's object API (`a + b`, `a < b`, `h[k]`, nb::len,
// nb::isinstance) has no answer for, offered once for every module, one focused header per topic.
// A file that needs only one topic includes that header; this one brings them all.
//
//   errors.hpp        the host's exceptions raised from C++, checked raw calls, construction steps
//   numbers.hpp       exact built-in types, int64 and float values of script numbers
//   objects.hpp       text, class, comparison, truth, mapping look-ups, interned keys, calls, attributes
//   unpacking.hpp     `a, b, ... = value` with the host's messages
//   buffers.hpp       held buffer exports, so a raw pointer never outlives the memory it reads
//   sequences.hpp     bytes and lists made at their final size, untracked pairs, list snapshots
//   paths.hpp         paths as open() takes them, the core's file operations
//   fast_methods.hpp  methods bound as the host's own descriptors, for hot loops
//   loggers.hpp       the outside logger factory and the logger-from-options rule
//   interpreter_exit.hpp  the exit hook, waits with the GIL released, references any thread may drop
#pragma once

#include "bind/common/buffers.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/fast_methods.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/loggers.hpp"
#include "bind/common/module.hpp"
#include "bind/common/numbers.hpp"
#include "bind/common/objects.hpp"
#include "bind/common/paths.hpp"
#include "bind/common/sequences.hpp"
#include "bind/common/unpacking.hpp"
