// src.infrastructure.axidma: byte transfers over AXI DMA through the user-space DMA library.
#include "bind/common/toolkit.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "core/axidma/library.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace src::bind::infrastructure {

namespace dma = src::axidma;
using src::bind::ScriptWait;  // transfers run without the GIL, which an exiting interpreter does not give back

namespace {

constexpr const char* k_doc = R"(Byte transfers over AXI DMA through the user-space DMA library.

Importing this module loads the library once for the process. The library is never looked for in the
working directory, where a planted file would run: it is loaded from the absolute path in the
environment variable SRC_AXIDMA_LIBRARY when that is set (a relative path there is refused), and
otherwise by the name "libaxidma.so" through the system's library search path (LD_LIBRARY_PATH, the
loader's cache and the system library folders). A library that cannot be opened makes the import
fail with OSError carrying the loader's message; a library that lacks one of the eight functions
makes it fail with AttributeError.

Every call checks the device and the buffers it names against those the library handed out, so a
stale handle or a stray address raises instead of reaching the library.)";

// Read once, in load_library, before the module exists. Changing the variable after a successful
// import has no effect in that process.
constexpr const char* k_library_variable = "SRC_AXIDMA_LIBRARY";
constexpr const char* k_library_name = "libaxidma.so";
// Printed and not raised: after a failed transfer the caller still gets the library's result or
// the received bytes.
constexpr const char* k_failure_line = "axidma: Failed to perform the AXI DMA transfer";

// The library stays loaded until the process ends: a transfer may still run on a thread that the
// interpreter abandons at exit, and unloading would pull the code from under it.
dma::Library* library = nullptr;

// The device pointer the library returned, as scripts hold it.
struct DeviceHandle {
    // A plain copy of the pointer without ownership: dropping the handle does not give the device
    // back, and copies all name the same device. axidma_destroy is the call that returns it.
    c_axidma_dev* dev = nullptr;
};

// The cast raises when the object is not a DeviceHandle, so a wrong object never turns into a
// pointer.
c_axidma_dev* device_of(nb::handle handle) { return nb::cast<DeviceHandle&>(handle).dev; }

// Null becomes None rather than 0, so that a script can tell a missing buffer from an address. Any
// other pointer becomes an unsigned int that as_pointer turns back into the same pointer.
nb::object address_or_none(void* address) {
    if (address == nullptr) return nb::none();
    return nb::int_(reinterpret_cast<std::uintptr_t>(address));
}

// Converts without any check, since whether an address lies in a live buffer is for the library to
// decide.
void* as_pointer(std::uintptr_t address) { return reinterpret_cast<void*>(address); }

// Zero and positive results stay silent. Printing runs Python code, so callers must hold the
// interpreter again when they get here.
void report_failure(std::int32_t rc) {
    if (rc < 0) nb::print(k_failure_line);
}

// A length the DMA buffer can hold, from an argument already checked to be exactly an int.
std::uint64_t transfer_length(nb::handle value, const char* name) {
    // An int beyond 64 bits, such as 2**70, comes back empty and is refused together with negative
    // and too large values. 0 and the full buffer size are both accepted. The empty case is tested
    // first because the later tests read the value.
    const std::optional<std::int64_t> length = exact_int_value(value);  // nothing beyond int64
    if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > dma::k_default_transfer_size)
        raise(PyExc_ValueError, std::string("argument \"") + name + "\" must lie between 0 and " +
                                    std::to_string(dma::k_default_transfer_size) + ", not " + text_of(value));
    return static_cast<std::uint64_t>(*length);
}

// The direction of a transfer, from an argument already checked to be exactly an int.
std::int32_t direction_of(nb::handle channel) {
    // Only the two direction constants pass. A huge int gives an empty value and ends in the same
    // ValueError as a 2 would.
    const std::optional<std::int64_t> direction = exact_int_value(channel);  // nothing beyond int64
    if (!direction || (*direction != AXIDMA_READ && *direction != AXIDMA_WRITE))
        raise(PyExc_ValueError, "channel控制读写方向，0读1写");
    return static_cast<std::int32_t>(*direction);
}

// Raising needs the interpreter, so the transfer functions only note a missing buffer while it is
// released and call this afterwards.
[[noreturn]] void raise_no_buffer() { raise(PyExc_OSError, "axidma: the library returned no buffer"); }

// The script-facing transport: one device, one buffer per operation.
struct Axidma {
    // Set once in axidma_new and offered to scripts read-only as _axidma_dev, so each operation of
    // one transport works on the same device.
    ScriptSlot device;  // a DeviceHandle
};

// Runs on raw storage: the object exists only after the placement new, so a refused device raises
// with nothing to clean up in self.
void axidma_new(Axidma* self) {
    c_axidma_dev* dev = library->init();
    if (dev == nullptr) raise(PyExc_OSError, "axidma: the library returned no device");
    // The handle is wrapped into a Python object here, so each read of _axidma_dev gives the
    // script this same object, which the module's axidma functions accept as their dev argument.
    new (self) Axidma{nb::cast(DeviceHandle{dev})};
}

// Everything that needs Python, the argument checks and the device lookup, is done before the
// interpreter is released; the library calls run in between, and the result is built after it is
// taken back. Types are checked before values, so a wrong type is reported even when the other
// argument is out of range.
nb::tuple oneway_transfer(Axidma& self, nb::handle channel, nb::handle datalen, nb::handle wait) {
    require_exact_int(channel, "channel");
    require_exact_int(datalen, "datalen");
    // Taking the truth of an arbitrary object can run its __bool__, so this has to happen while
    // the interpreter is held.
    const bool wait_flag = truth(wait);
    const std::int32_t direction = direction_of(channel);
    const std::uint64_t length = transfer_length(datalen, "datalen");

    c_axidma_dev* dev = device_of(self.device.get());
    std::int32_t rc = 0;
    void* buffer = nullptr;
    {
        ScriptWait unlocked;
        // The full default size is taken whatever datalen says, so datalen, checked against that
        // same size, always fits. A caller who gives the buffer back with axidma_free passes
        // DEFAULT_TRANSFER_SIZE, not datalen, as its size.
        buffer = library->allocate(dev, dma::k_default_transfer_size);
        // Without a buffer the transfer is skipped and the null pointer is reported below, once
        // the interpreter is held again.
        if (buffer != nullptr)
            rc = library->oneway(dev, direction, buffer, length, wait_flag);
    }
    if (buffer == nullptr) raise_no_buffer();
    report_failure(rc);
    // The buffer stays with the caller, who finds the data at its address.
    return nb::make_tuple(rc, address_or_none(buffer));
}

// One waiting transfer of `length` bytes through a DMA buffer taken for it and given back after it:
// `in` is copied into the buffer first, or the buffer is copied to `out` after. The interpreter is
// released throughout; the caller holds the objects behind `in` and `out`.
std::int32_t transfer_through_buffer(const Axidma& self, std::int32_t direction, std::uint64_t length,
                                     const char* in, char* out) {
    // The device pointer is read before the release, since the slot holds a Python object.
    c_axidma_dev* dev = device_of(self.device.get());
    std::int32_t rc = 0;
    // Kept outside the block because the buffer object is gone by the time the result is judged.
    bool have_buffer = false;
    {
        // Declared before the buffer and therefore destroyed after it, so giving the buffer back
        // also runs with the interpreter released.
        ScriptWait unlocked;
        // Holds the buffer for this block, so it is given back on each way out, also when the
        // library's oneway throws.
        dma::OwnedBuffer buffer(*library, dev, dma::k_default_transfer_size);
        if (buffer.data() != nullptr) {
            have_buffer = true;
            // send passes no out and recv passes no in, so exactly one of the two copies runs.
            // Both callers have checked length against the buffer size before they come here.
            if (in != nullptr) std::memcpy(buffer.data(), in, length);
            // The wait flag is fixed to true because the buffer is read and given back right after
            // this call; a transfer still running would then be using memory that is no longer
            // ours.
            rc = library->oneway(dev, direction, buffer.data(), length, true);
            // Copied whatever rc says. The bytes object that recv made is unfilled, and this is
            // the step that gives all its bytes a value.
            if (out != nullptr) std::memcpy(out, buffer.data(), length);
        }
    }
    // Comes before the failure report, because without a buffer rc is still its initial 0 and says
    // nothing.
    if (!have_buffer) raise_no_buffer();
    report_failure(rc);
    return rc;
}

// Checks the payload and hands its own memory to the transfer, so the only copy made is the one
// into the DMA buffer.
std::int32_t send_payload(const Axidma& self, nb::handle payload) {
    // bytes and its subclasses pass. A bytearray is refused: another thread could change or resize
    // it while the interpreter is released.
    if (!nb::isinstance<nb::bytes>(payload)) raise_argument_type("payload", "bytes", payload);
    nb::object held = nb::borrow(payload);  // immutable bytes, kept alive across the transfer
    const std::string_view bytes = bytes_view(held);
    // A payload of exactly the buffer size still fits; one byte more is refused before any buffer
    // is taken.
    if (bytes.size() > dma::k_default_transfer_size)
        raise(PyExc_ValueError, "axidma: a payload of " + std::to_string(bytes.size()) +
                                    " bytes does not fit the DMA buffer of " +
                                    std::to_string(dma::k_default_transfer_size) + " bytes");
    return transfer_through_buffer(self, AXIDMA_WRITE, bytes.size(), bytes.data(), nullptr);
}

// Creates the result object first and lets the transfer write straight into it, which saves a
// second copy of what may be many megabytes.
nb::bytes receive_bytes(const Axidma& self, nb::handle type_len, nb::handle timeout_s) {
    require_exact_int(type_len, "type_len");
    require_exact_int(timeout_s, "timeout_s");  // accepted and unused: the transfer waits until it ends
    const std::uint64_t length = transfer_length(type_len, "type_len");
    // Made without contents, as Python allows for a bytes object that nobody else has seen yet.
    // With length 0 Python may hand out its shared empty object, which is harmless because the
    // copy then writes nothing.
    nb::bytes result(nullptr, length);  // not yet filled: ours alone until it is returned
    // The const_cast is confined to this call: once the object is returned it counts as immutable,
    // and nothing here writes to it again.
    transfer_through_buffer(self, AXIDMA_READ, length, nullptr, static_cast<char*>(const_cast<void*>(result.data())));
    return result;
}

// The library's functions as scripts call them directly.

DeviceHandle raw_init() { return DeviceHandle{library->init()}; }

// The handle keeps its address after the call, as do copies of it. Using one of them later depends
// on the library's device check, which raises.
nb::object raw_destroy(const DeviceHandle& dev) { return address_or_none(library->destroy(dev.dev)); }

// Returns a copy of the library's record, or None for null. The data address inside the copy still
// points at the library's own entries.
std::optional<c_array> raw_get_dma_tx(const DeviceHandle& dev) { return library->dma_tx(dev.dev); }
std::optional<c_array> raw_get_dma_rx(const DeviceHandle& dev) { return library->dma_rx(dev.dev); }

// Unlike the Axidma methods, which always take the default size, this passes the requested size to
// the library unchanged.
nb::object raw_malloc(const DeviceHandle& dev, std::uint64_t size) {
    void* buffer = nullptr;
    {
        ScriptWait unlocked;
        buffer = library->allocate(dev.dev, size);
    }
    return address_or_none(buffer);
}

// The device, address and size go to the library together, so that it can match them with a buffer
// it handed out. The interpreter stays held during this call.
nb::object raw_free(const DeviceHandle& dev, std::uintptr_t buffer, std::uint64_t size) {
    return address_or_none(library->release(dev.dev, as_pointer(buffer), size));
}

// The result goes back to the script as it is: no failure line is printed here, unlike in the
// Axidma methods, so the script has to look at the sign itself.
std::int32_t raw_oneway(const DeviceHandle& dev, std::int32_t direction, std::uintptr_t buffer, std::uint64_t length,
                        nb::handle wait) {
    // Evaluated before the release on the next line, because a script's __bool__ may run here.
    const bool wait_flag = truth(wait);
    // Lasts until the function returns. If the library throws, unwinding takes the interpreter
    // back before the exception is turned into a Python error.
    ScriptWait unlocked;
    return library->oneway(dev.dev, direction, as_pointer(buffer), length, wait_flag);
}

// Groups the flat argument list into one record per side, each in the order channel, buffer,
// length, frame, with the transmit side first. Swapping the two would send from the receive
// buffer.
std::int32_t raw_twoway(const DeviceHandle& dev, std::int32_t tx_channel, std::uintptr_t tx_buffer,
                        std::uint64_t tx_length, c_axidma_video_frame* tx_frame, std::int32_t rx_channel,
                        std::uintptr_t rx_buffer, std::uint64_t rx_length, c_axidma_video_frame* rx_frame,
                        nb::handle wait) {
    // The frame records are held by the call's arguments until it returns.
    const bool wait_flag = truth(wait);
    // Everything from here on works on plain C++ values; the flag was read above because that may
    // run Python code.
    ScriptWait unlocked;
    return library->twoway(dev.dev, {tx_channel, as_pointer(tx_buffer), tx_length, tx_frame},
                           {rx_channel, as_pointer(rx_buffer), rx_length, rx_frame}, wait_flag);
}

namespace doc {

constexpr const char* shared_library = R"(The loaded DMA library.

Its `name` is what was opened: the absolute path from SRC_AXIDMA_LIBRARY, or the bare name
"libaxidma.so" found through the system's library search path.)";
constexpr const char* library_name = "The absolute path or the bare name the library was opened by.";

constexpr const char* c_array = R"(A channel list of the library: length and data pointer.

Fields are plain C values: `len` a 32-bit int, `data` an address (int) or None for null.)";
constexpr const char* c_array_init = "An all-zero record.";
constexpr const char* c_array_len = "The number of entries, a 32-bit int.";
constexpr const char* c_array_data = "The entries' address (int), or None for null.";

constexpr const char* c_dma_channel = R"(One DMA channel of the device.

Fields are plain C values: `dir`, `type` and `channel_id` 32-bit ints, `callback` and `user_data`
addresses (int) or None for null.)";
constexpr const char* c_dma_channel_init = "An all-zero record.";
constexpr const char* channel_dir = "The channel's direction, a 32-bit int.";
constexpr const char* channel_type = "The channel's type, a 32-bit int.";
constexpr const char* channel_id = "The channel's id, a 32-bit int.";
constexpr const char* channel_callback = "The callback's address (int), or None for null.";
constexpr const char* channel_user_data = "The user data's address (int), or None for null.";

constexpr const char* video_frame = R"(The geometry of a video frame transfer.

Fields: `height`, `width` and `depth`, 32-bit ints; axidma_twoway_transfer takes one per side.)";
constexpr const char* video_frame_init = "An all-zero record.";
constexpr const char* frame_height = "The frame's height, a 32-bit int.";
constexpr const char* frame_width = "The frame's width, a 32-bit int.";
constexpr const char* frame_depth = "The frame's depth, a 32-bit int.";

// Held by value means that dev.dma_tx_chans.len = 2 changes this record itself and not a copy of
// its nested part.
constexpr const char* device_record = R"(The library's device record, laid out by the platform's C rules.

The module never reads or writes its fields: a device is reached through the DeviceHandle that
axidma_init returns. The nested records are held by value, inside this record.)";
constexpr const char* device_record_init = "An all-zero record.";
constexpr const char* device_initialized = "Whether the device is initialised, a bool.";
constexpr const char* device_fd = "The device's file descriptor, a 32-bit int.";
constexpr const char* device_tx = "The transmit channels, a c_array held inside this record.";
constexpr const char* device_rx = "The video receive channels, a c_array held inside this record.";
constexpr const char* device_channel_count = "The number of channels, a 32-bit int.";
constexpr const char* device_channels = "The channel record, a c_dma_channel held inside this record.";

constexpr const char* device_handle = R"(The device pointer that axidma_init returned, as scripts hold it.

False when the library returned null; `address` is the pointer as an int.)";
constexpr const char* device_address = "The device pointer as an int (0 for null).";

constexpr const char* init = R"(The library's axidma_init().

Returns:
    The device handle (false when the library returned null).)";

constexpr const char* destroy = R"(The library's axidma_destroy(dev): gives the device back.

Args:
    dev: a device handle from axidma_init.
Returns:
    The library's result pointer as an int, or None for null.
Raises:
    OSError: when `dev` is no live device of the library or a transfer still uses it.)";

constexpr const char* get_dma_tx = R"(The library's axidma_get_dma_tx(dev): the transmit channels.

Args:
    dev: a device handle from axidma_init.
Returns:
    A copy of the library's c_array, or None when it returned null.
Raises:
    OSError: when `dev` is no live device of the library.)";

constexpr const char* get_dma_rx = R"(The library's axidma_get_dma_rx(dev): the receive channels.

Args:
    dev: a device handle from axidma_init.
Returns:
    A copy of the library's c_array, or None when it returned null.
Raises:
    OSError: when `dev` is no live device of the library.)";

// The names malloc and free stay inside namespace doc, where they cannot clash with the C
// library's functions; the bindings write doc::malloc and doc::free.
constexpr const char* malloc = R"(The library's axidma_malloc(dev, size): takes a DMA buffer.

Args:
    dev: a device handle from axidma_init.
    size: the buffer's size in bytes (64-bit unsigned).
Returns:
    The buffer's address (int), or None when the library had none.
Raises:
    OSError: when `dev` is no live device of the library.)";

constexpr const char* free = R"(The library's axidma_free(dev, buffer, size): gives a buffer back.

Args:
    dev: a device handle from axidma_init.
    buffer: the address malloc returned.
    size: the buffer's size in bytes, at most what was taken.
Returns:
    The library's result pointer as an int, or None for null.
Raises:
    OSError: when `dev` is no live device or a transfer still uses the buffer.
    ValueError: when `buffer` and `size` name no live buffer of the device.)";

constexpr const char* oneway = R"(The library's axidma_oneway_transfer: one transfer in one direction.

Runs with the interpreter released.

Args:
    dev: a device handle from axidma_init.
    direction: READ (0, device to host) or WRITE (1, host to device).
    buffer: an address inside a live buffer of the device.
    length: the bytes to transfer; the range must lie inside that buffer.
    wait: true: return once the transfer has ended.
Returns:
    The library's result, negative on failure.
Raises:
    OSError: when `dev` is no live device of the library.
    ValueError: when the range lies in no live buffer of the device.)";

constexpr const char* twoway = R"(The library's axidma_twoway_transfer: a transmit and a receive transfer at once.

Runs with the interpreter released.

Args:
    dev: a device handle from axidma_init.
    tx_channel: the transmit channel id.
    tx_buffer: an address inside a live buffer of the device.
    tx_length: the bytes to send; the range must lie inside that buffer.
    tx_frame: the transmit frame geometry, or None.
    rx_channel: the receive channel id.
    rx_buffer: an address inside a live buffer of the device.
    rx_length: the bytes to receive; the range must lie inside that buffer.
    rx_frame: the receive frame geometry, or None.
    wait: true: return once both transfers have ended.
Returns:
    The library's result, negative on failure.
Raises:
    OSError: when `dev` is no live device of the library.
    ValueError: when a range lies in no live buffer of the device.)";

// The two kinds of ownership are the point to remember: only _oneway_transfer returns an address,
// so only after it does a script have a buffer to give back.
constexpr const char* axidma = R"(A byte transport over AXI DMA: one device, one DMA buffer of DEFAULT_TRANSFER_SIZE bytes per operation.

send and recv give their buffer back when they end; _oneway_transfer leaves it to the caller.)";

constexpr const char* axidma_init = R"(Opens one device with the library's axidma_init().

Raises:
    OSError: when the library returns no device.)";

constexpr const char* oneway_transfer = R"(One transfer through a fresh DMA buffer that the caller keeps.

A WRITE sends whatever the fresh buffer holds; after a READ the data is at the returned address.
A negative result prints "axidma: Failed to perform the AXI DMA transfer".

Args:
    channel: the direction, READ (0) or WRITE (1), exactly an int.
    datalen: the bytes to transfer, exactly an int from 0 to DEFAULT_TRANSFER_SIZE.
    wait: its truth is the library's wait flag.
Returns:
    (the library's result, the buffer's address as an int).
Raises:
    TypeError: when `channel` or `datalen` is not exactly an int (a bool is refused).
    ValueError: "channel控制读写方向，0读1写" for another direction; when `datalen` is out of range.
    OSError: when the library returns no buffer.)";

constexpr const char* send = R"(Writes `payload` to the device in one waiting transfer.

A negative result prints "axidma: Failed to perform the AXI DMA transfer" and is returned.

Args:
    payload: the bytes to send, at most DEFAULT_TRANSFER_SIZE.
Returns:
    The library's result, negative on failure.
Raises:
    TypeError: when `payload` is not bytes.
    ValueError: when `payload` does not fit the DMA buffer.
    OSError: when the library returns no buffer.)";

constexpr const char* recv = R"(Reads `type_len` bytes from the device in one waiting transfer.

A negative result prints "axidma: Failed to perform the AXI DMA transfer"; the bytes are returned
all the same.

Args:
    type_len: the bytes to read, exactly an int from 0 to DEFAULT_TRANSFER_SIZE.
    timeout_s: exactly an int; not used: the read waits until the transfer ends.
Returns:
    `type_len` bytes.
Raises:
    TypeError: when an argument is not exactly an int (a bool is refused).
    ValueError: when `type_len` is out of range.
    OSError: when the library returns no buffer.)";

constexpr const char* device = "The device handle (a DeviceHandle) that axidma_init returned for this transport.";

}  // namespace doc

// Binds a void* member as an int or None. nanobind's own conversion would show such a pointer as
// an opaque capsule, which a script could neither read nor compute with. The getter and setter go
// through the same two helpers as the functions above, so an address read from one record can be
// written to another unchanged.
template <typename Record>
void bind_pointer_field(nb::class_<Record>& cls, const char* name, void* Record::*field, const char* getter_signature,
                        const char* doc) {
    // The lambdas keep the member pointer by value, because they live as long as the class while
    // this function's arguments do not. The none() marker is needed for the setter to accept None,
    // which it stores as null.
    cls.def_prop_rw(
        name, [field](const Record& r) { return address_or_none(r.*field); },
        [field](Record& r, std::optional<std::uintptr_t> address) { r.*field = address ? as_pointer(*address) : nullptr; },
        nb::arg("value").none(), nb::for_getter(nb::sig(getter_signature)), doc);
}

// The channel list and the channel record are bound before the device record, whose fields have
// those types, so that its signatures can name the Python classes.
void bind_records(nb::module_& m) {
    auto array = nb::class_<c_array>(m, "c_array", doc::c_array)
                     .def(nb::init<>(), doc::c_array_init)
                     .def_rw("len", &c_array::len, doc::c_array_len);
    // The pointer field is added apart from the chain above because it needs the int-or-None
    // conversion; callback and user_data below are handled the same way.
    bind_pointer_field(array, "data", &c_array::data, "def data(self, /) -> int | None", doc::c_array_data);

    auto channel = nb::class_<c_dma_channel>(m, "c_dma_channel", doc::c_dma_channel)
                       .def(nb::init<>(), doc::c_dma_channel_init)
                       .def_rw("dir", &c_dma_channel::dir, doc::channel_dir)
                       .def_rw("type", &c_dma_channel::type, doc::channel_type)
                       .def_rw("channel_id", &c_dma_channel::channel_id, doc::channel_id);
    bind_pointer_field(channel, "callback", &c_dma_channel::callback, "def callback(self, /) -> int | None",
                       doc::channel_callback);
    bind_pointer_field(channel, "user_data", &c_dma_channel::user_data, "def user_data(self, /) -> int | None",
                       doc::channel_user_data);

    // axidma_twoway_transfer receives these by pointer, so the library sees the fields of the
    // script's own object and not a copy.
    nb::class_<c_axidma_video_frame>(m, "c_axidma_video_frame", doc::video_frame)
        .def(nb::init<>(), doc::video_frame_init)
        .def_rw("height", &c_axidma_video_frame::height, doc::frame_height)
        .def_rw("width", &c_axidma_video_frame::width, doc::frame_width)
        .def_rw("depth", &c_axidma_video_frame::depth, doc::frame_depth);

    // Offered for its layout only: no function of this module takes or returns this record, and a
    // record made by a script does not name a device.
    nb::class_<c_axidma_dev>(m, "c_axidma_dev", doc::device_record)
        .def(nb::init<>(), doc::device_record_init)
        .def_rw("initialized", &c_axidma_dev::initialized, doc::device_initialized)
        .def_rw("fd", &c_axidma_dev::fd, doc::device_fd)
        .def_rw("dma_tx_chans", &c_axidma_dev::dma_tx_chans, doc::device_tx)
        .def_rw("vdma_rx_chans", &c_axidma_dev::vdma_rx_chans, doc::device_rx)
        .def_rw("num_channels", &c_axidma_dev::num_channels, doc::device_channel_count)
        .def_rw("channels", &c_axidma_dev::channels, doc::device_channels);
}

struct LoadedLibrary {
    // A copy of the text and not a tie to the library, so the script's object may live or die
    // without affecting the loaded code.
    std::string origin;
};

// Loads the library once for the process: OSError when it cannot be opened, AttributeError when
// it lacks a function.
void load_library() {
    // A second call finds the pointer set and keeps the library that is already loaded, whatever
    // the environment says by then.
    if (library != nullptr) return;
    // getenv returns null for a variable that is not set, and the conditional below keeps that
    // null from reaching open.
    const char* setting = std::getenv(k_library_variable);
    try {
        // release gives up the owning pointer on purpose, so no destructor unloads the library at
        // exit. If open throws, library stays null and a later import tries again.
        library = dma::Library::open(setting ? setting : "", k_library_name).release();
    } catch (const dma::LoadError& e) {
        // Only a missing function becomes AttributeError; the other load errors become OSError,
        // with the loader's text in both cases.
        raise(e.kind() == dma::LoadError::Kind::missing_function ? PyExc_AttributeError : PyExc_OSError, e.what());
    } catch (const std::exception& e) {
        // Anything else derived from std::exception also ends as OSError, so a C++ exception of
        // that kind does not escape from the module's entry function.
        raise(PyExc_OSError, e.what());
    }
}

// The library's refusals of a stale device or a stray buffer, as the host's errors.
void translate_library_errors(const std::exception_ptr& failure) {
    // A translator finds out the type by throwing the failure again. Only the two library errors
    // are caught; another exception leaves this function, which is how nanobind passes it on to
    // the next translator.
    try {
        std::rethrow_exception(failure);
    } catch (const dma::DeviceError& e) {
        // Sets the Python error and returns, since a translator reports by leaving an error
        // pending and not by throwing a new one.
        set_pending_error(PyExc_OSError, e.what());
    } catch (const dma::BufferError& e) {
        set_pending_error(PyExc_ValueError, e.what());
    }
}

// The constants, the loaded library's record and the library's own errors.
void bind_library(nb::module_& m) {
    src::bind::register_translator(translate_library_errors);
    m.attr("IMAGE_SIZE") = dma::k_image_size;
    m.attr("DEFAULT_TRANSFER_SIZE") = dma::k_default_transfer_size;
    // The casts make plain Python ints, which is what require_exact_int demands when a script
    // passes READ or WRITE back as channel.
    m.attr("READ") = static_cast<int>(AXIDMA_READ);
    m.attr("WRITE") = static_cast<int>(AXIDMA_WRITE);

    nb::class_<LoadedLibrary>(m, "SharedLibrary", doc::shared_library)
        .def_ro("name", &LoadedLibrary::origin, doc::library_name)
        .def("__repr__", [](const LoadedLibrary& l) { return "<SharedLibrary " + l.origin + ">"; });
    // Comes after the class above because nanobind can only convert a C++ type it already knows.
    m.attr("libaxidma") = nb::cast(LoadedLibrary{library->origin()});
}

// The device handle and the library's eight functions as scripts call them directly.
void bind_library_functions(nb::module_& m) {
    // The truth value lets a script test the result of axidma_init directly, as that function
    // returns a false handle for null where the Axidma constructor raises.
    nb::class_<DeviceHandle>(m, "DeviceHandle", doc::device_handle)
        .def("__bool__", [](const DeviceHandle& d) { return d.dev != nullptr; })
        .def_prop_ro("address", [](const DeviceHandle& d) { return reinterpret_cast<std::uintptr_t>(d.dev); },
                     doc::device_address)
        .def("__repr__", [](const DeviceHandle& d) {
            // Large enough for a 64-bit address: 14 characters before it, up to 18 for 0x and 16
            // digits, the closing bracket and the terminating zero make 34.
            char text[48];
            std::snprintf(text, sizeof text, "<DeviceHandle %p>", static_cast<void*>(d.dev));
            return std::string(text);
        });

    // Returns a handle even for null and raises nothing of its own, so a script that uses it has
    // to test the handle.
    m.def("axidma_init", &raw_init, doc::init);
    m.def("axidma_destroy", &raw_destroy, nb::arg("dev"), nb::sig("def axidma_destroy(dev: DeviceHandle) -> int | None"),
          doc::destroy);
    m.def("axidma_get_dma_tx", &raw_get_dma_tx, nb::arg("dev"), doc::get_dma_tx);
    m.def("axidma_get_dma_rx", &raw_get_dma_rx, nb::arg("dev"), doc::get_dma_rx);
    m.def("axidma_malloc", &raw_malloc, nb::arg("dev"), nb::arg("size"),
          nb::sig("def axidma_malloc(dev: DeviceHandle, size: int) -> int | None"), doc::malloc);
    // buffer is a plain int, the address from axidma_malloc or from _oneway_transfer.
    m.def("axidma_free", &raw_free, nb::arg("dev"), nb::arg("buffer"), nb::arg("size"),
          nb::sig("def axidma_free(dev: DeviceHandle, buffer: int, size: int) -> int | None"), doc::free);
    m.def("axidma_oneway_transfer", &raw_oneway, nb::arg("dev"), nb::arg("direction"), nb::arg("buffer"),
          nb::arg("length"), nb::arg("wait"),
          nb::sig("def axidma_oneway_transfer(dev: DeviceHandle, direction: int, buffer: int, length: int, "
                  "wait: object) -> int"),
          doc::oneway);
    // The none() markers on the two frames let None arrive as a null pointer, meaning no frame
    // geometry; the other arguments have to be given in full.
    m.def("axidma_twoway_transfer", &raw_twoway, nb::arg("dev"), nb::arg("tx_channel"), nb::arg("tx_buffer"),
          nb::arg("tx_length"), nb::arg("tx_frame").none(), nb::arg("rx_channel"), nb::arg("rx_buffer"),
          nb::arg("rx_length"), nb::arg("rx_frame").none(), nb::arg("wait"),
          nb::sig("def axidma_twoway_transfer(dev: DeviceHandle, tx_channel: int, tx_buffer: int, tx_length: int, "
                  "tx_frame: c_axidma_video_frame | None, rx_channel: int, rx_buffer: int, rx_length: int, "
                  "rx_frame: c_axidma_video_frame | None, wait: object) -> int"),
          doc::twoway);
}

void bind_transport(nb::module_& m) {
    // The 67108840 in the signature of _oneway_transfer is text for help and type checkers, while
    // the real default comes from k_default_transfer_size; a change of the constant has to be
    // repeated there. The default of timeout_s must stay a plain int, since receive_bytes refuses
    // other types.
    nb::class_<Axidma>(m, "Axidma", doc::axidma)
        .def("__init__", &axidma_new, doc::axidma_init)
        .def_prop_ro("_axidma_dev", [](const Axidma& a) { return a.device.get(); },
                     nb::sig("def _axidma_dev(self, /) -> DeviceHandle"), doc::device)
        .def("_oneway_transfer", &oneway_transfer, nb::arg("channel"),
             nb::arg("datalen") = nb::int_(dma::k_default_transfer_size), nb::arg("wait") = true,
             nb::sig("def _oneway_transfer(self, channel: int, datalen: int = 67108840, wait: object = True) "
                     "-> tuple[int, int | None]"),
             doc::oneway_transfer)
        .def("send", &send_payload, nb::arg("payload"), nb::sig("def send(self, payload: bytes) -> int"), doc::send)
        .def("recv", &receive_bytes, nb::arg("type_len"), nb::arg("timeout_s") = 3,
             nb::sig("def recv(self, type_len: int, timeout_s: int = 3) -> bytes"), doc::recv);
}

}  // namespace

// The library is loaded before the module is made, so that a failed load is the import's own
// OSError or AttributeError rather than an error wrapped into ImportError.
#define PyInit_axidma src_axidma_bind_module
// While the macro above is in force, the entry function defined here gets the name
// src_axidma_bind_module, which leaves the name PyInit_axidma free for the guarded entry below.
SRC_MODULE(axidma, m) {
    m.doc() = k_doc;
    // Done before any function is bound that waits with the interpreter released.
    src::bind::ensure_exit_hook();
    // First of the four, as it registers the translation of library errors and dereferences the
    // loaded library. The records follow before the functions that use them in their signatures,
    // and DeviceHandle is bound before the transport that wraps one.
    bind_library(m);
    bind_records(m);
    bind_library_functions(m);
    bind_transport(m);
}
#undef PyInit_axidma
// Placed after the #undef so that it defines the true PyInit_axidma, the name Python looks for on
// import. load_library runs first, and the module is bound only if it succeeds.
SRC_GUARDED_MODULE_ENTRY(axidma, load_library)

}  // namespace src::bind::infrastructure
