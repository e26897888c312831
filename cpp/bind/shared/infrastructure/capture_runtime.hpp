// The interpreter-exit machinery under the names the capture transports use (it lives in
// bind/common/interpreter_exit.hpp).
#pragma once

#include "bind/common/interpreter_exit.hpp"

namespace src::bind::capture {

using ::src::bind::ensure_exit_hook;
using ::src::bind::exit_safe_signal_ticker;
using ::src::bind::ExitStoppable;
using ::src::bind::ForeignHandle;
using ::src::bind::mark_joined_capture_thread;
using ::src::bind::on_joined_capture_thread;
using ::src::bind::park_for_exit;
using ::src::bind::park_if_closed;
using ::src::bind::python_closed;
using ::src::bind::python_finalizing;
using ::src::bind::referenced;
using ::src::bind::report_ignored;
using ::src::bind::ScriptCall;
using ::src::bind::ScriptWait;
using ::src::bind::share_reference;

}  // namespace src::bind::capture
