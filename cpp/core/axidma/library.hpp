// The user-space AXI DMA library, loaded once and called through a guard that keeps track of the
// devices and buffers it handed out.
//
// The library itself checks nothing: a stale device pointer or a buffer address it never gave out
// would make it write anywhere. Every call therefore names a device the library returned and has not
// destroyed, and every transfer stays inside one live buffer of that device; a device or buffer in use
// by a running transfer is not taken back. Transfers block; callers release the interpreter first.
#pragma once

#include "core/axidma/abi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace src::axidma {

inline constexpr std::uint64_t k_image_size = 16777210;
inline constexpr std::uint64_t k_default_transfer_size = k_image_size * 4;

// Loading failed: the file (or name) could not be opened, or a function is missing from it.
class LoadError : public std::runtime_error {
public:
    enum class Kind { cannot_open, missing_function };
    LoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// A device that the library never returned, returned as null, or that was destroyed; or a device or
// buffer that a running transfer still uses.
class DeviceError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A buffer range that lies in no live buffer of the device.
class BufferError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Library;

// A buffer taken for one operation and given back when the operation ends, however it ends.
class OwnedBuffer {
public:
    OwnedBuffer(Library& library, c_axidma_dev* dev, std::uint64_t size);
    ~OwnedBuffer();
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    // Null when the library had no buffer.
    unsigned char* data() const noexcept { return static_cast<unsigned char*>(address_); }

private:
    Library& library_;
    c_axidma_dev* dev_;
    std::uint64_t size_;
    void* address_;
};

class Library {
public:
    // Opens `path` (an absolute file name) when it is given, else `name` through the loader's search
    // path; a name without a slash is never looked for in the working directory.
    static std::unique_ptr<Library> open(const std::string& path, const std::string& name);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // What was opened: the absolute path or the bare name.
    const std::string& origin() const noexcept { return origin_; }

    c_axidma_dev* init();
    void* destroy(c_axidma_dev* dev);
    std::optional<c_array> dma_tx(c_axidma_dev* dev);
    std::optional<c_array> dma_rx(c_axidma_dev* dev);
    // The buffer's address, or null when the library had none.
    void* allocate(c_axidma_dev* dev, std::uint64_t size);
    // Gives back a whole buffer; `size` may not exceed what was allocated.
    void* release(c_axidma_dev* dev, void* buffer, std::uint64_t size);
    std::int32_t oneway(c_axidma_dev* dev, std::int32_t direction, void* buffer, std::uint64_t length, bool wait);

    struct Side {
        std::int32_t channel;
        void* buffer;
        std::uint64_t length;
        c_axidma_video_frame* frame;
    };
    std::int32_t twoway(c_axidma_dev* dev, const Side& tx, const Side& rx, bool wait);

private:
    struct Functions {
        axidma_init_fn init;
        axidma_destroy_fn destroy;
        axidma_get_dma_tx_fn get_dma_tx;
        axidma_get_dma_rx_fn get_dma_rx;
        axidma_malloc_fn malloc;
        axidma_free_fn free;
        axidma_oneway_transfer_fn oneway_transfer;
        axidma_twoway_transfer_fn twoway_transfer;
    };
    struct Buffer {
        c_axidma_dev* dev;
        std::uint64_t size;
        int transfers = 0;
    };
    class Lease;

    Library(void* handle, std::string origin, const Functions& functions);
    void require_device(c_axidma_dev* dev) const;  // mutex held
    std::map<std::uintptr_t, Buffer>::iterator buffer_holding(c_axidma_dev* dev, void* start,
                                                              std::uint64_t length);  // mutex held

    void* handle_;
    std::string origin_;
    Functions fn_;
    std::mutex mutex_;
    std::map<c_axidma_dev*, int> devices_;              // live device -> running transfers
    std::map<std::uintptr_t, Buffer> buffers_;          // start address -> live buffer
};

}  // namespace src::axidma
