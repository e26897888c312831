/*
 * Loads the DMA library at run time and forwards calls to it once the device and buffer they name
 * are known to be live. init and allocate record what the library hands out in two tables, which
 * the other device calls consult under one mutex. Transfers run with that mutex released, so a
 * Lease counts them on the device and its buffers, and destroy and release refuse while a count is
 * above zero.
 */
#include "core/axidma/library.hpp"

#include <dlfcn.h>

#include <utility>
#include <vector>

namespace src::axidma {

namespace {

// Closes the handle before throwing, because no Library owns it yet; the caller must not use it
// after a failure.
template <typename F>
F symbol(void* handle, const char* name) {
    dlerror();
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        dlclose(handle);
        throw LoadError(LoadError::Kind::missing_function, std::string("undefined symbol: ") + name);
    }
    return reinterpret_cast<F>(address);
}

}  // namespace

// Counts one transfer on a device and its buffers for as long as the library runs it.
class Library::Lease {
public:
    // The caller must hold mutex_ here, while the destructor takes it itself.
    Lease(Library& library, c_axidma_dev* dev, std::vector<Buffer*> buffers)
        : library_(library), dev_(dev), buffers_(std::move(buffers)) {
        ++library_.devices_[dev_];
        for (Buffer* b : buffers_) ++b->transfers;
    }
    ~Lease() {
        std::lock_guard<std::mutex> lock(library_.mutex_);
        --library_.devices_[dev_];
        for (Buffer* b : buffers_) --b->transfers;
    }
    // A copy would lower the counts twice for one increment.
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    Library& library_;
    c_axidma_dev* dev_;
    // The pointers stay valid because map nodes do not move and release and destroy refuse to
    // erase a counted entry.
    std::vector<Buffer*> buffers_;
};

// address_ is null when the library's malloc fails, and the destructor then has nothing to
// release. The Library must outlive this object, which keeps a reference to it.
OwnedBuffer::OwnedBuffer(Library& library, c_axidma_dev* dev, std::uint64_t size)
    : library_(library), dev_(dev), size_(size), address_(library.allocate(dev, size)) {}

OwnedBuffer::~OwnedBuffer() {
    if (address_ == nullptr) return;
    try {
        library_.release(dev_, address_, size_);
    } catch (const std::exception&) {
        // Only a buffer still under a transfer is refused, and the transfer that held it has returned.
    }
}

std::unique_ptr<Library> Library::open(const std::string& path, const std::string& name) {
    const std::string& origin = path.empty() ? name : path;
    // An empty path leaves the bare name to the dynamic linker's search; a relative path is
    // refused, as its meaning would depend on the working directory.
    if (!path.empty() && path.front() != '/')
        throw LoadError(LoadError::Kind::cannot_open, origin + ": the library path must be absolute");
    // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols from later-loaded objects.
    void* handle = dlopen(origin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw LoadError(LoadError::Kind::cannot_open, why ? why : origin + ": cannot open shared object file");
    }
    Functions f{};
    f.init = symbol<axidma_init_fn>(handle, "axidma_init");
    f.destroy = symbol<axidma_destroy_fn>(handle, "axidma_destroy");
    f.get_dma_tx = symbol<axidma_get_dma_tx_fn>(handle, "axidma_get_dma_tx");
    f.get_dma_rx = symbol<axidma_get_dma_rx_fn>(handle, "axidma_get_dma_rx");
    f.malloc = symbol<axidma_malloc_fn>(handle, "axidma_malloc");
    f.free = symbol<axidma_free_fn>(handle, "axidma_free");
    f.oneway_transfer = symbol<axidma_oneway_transfer_fn>(handle, "axidma_oneway_transfer");
    f.twoway_transfer = symbol<axidma_twoway_transfer_fn>(handle, "axidma_twoway_transfer");
    return std::unique_ptr<Library>(new Library(handle, origin, f));
}

Library::Library(void* handle, std::string origin, const Functions& functions)
    : handle_(handle), origin_(std::move(origin)), fn_(functions) {}

// Closing may unmap the code behind fn_, so transfers must have returned; devices still in the
// table are not destroyed here.
Library::~Library() { dlclose(handle_); }

// The caller holds mutex_. Null has its own message because init passes a null result on to its
// caller.
void Library::require_device(c_axidma_dev* dev) const {
    if (dev == nullptr) throw DeviceError("axidma: no device (the library returned none)");
    if (devices_.find(dev) == devices_.end()) throw DeviceError("axidma: not a live device of the library");
}

// Finds the last buffer starting at or below the address, then checks its owner and bounds; the
// caller holds mutex_. For 0x100 bytes at 0x1000, a start of 0x1080 allows a length up to 0x80.
std::map<std::uintptr_t, Library::Buffer>::iterator Library::buffer_holding(c_axidma_dev* dev, void* start,
                                                                             std::uint64_t length) {
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    auto it = buffers_.upper_bound(address);
    if (address != 0 && it != buffers_.begin()) {
        --it;
        const std::uint64_t offset = address - it->first;
        // Comparing with size - offset avoids the wrap that offset + length could suffer, and
        // testing offset first keeps the subtraction from going below zero.
        if (it->second.dev == dev && offset <= it->second.size && length <= it->second.size - offset) return it;
    }
    throw BufferError("axidma: the range lies in no buffer that the library gave this device");
}

c_axidma_dev* Library::init() {
    c_axidma_dev* dev = fn_.init();
    if (dev != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        // For a device already in the table, emplace keeps its transfer count.
        devices_.emplace(dev, 0);
    }
    return dev;
}

void* Library::destroy(c_axidma_dev* dev) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_device(dev);
    // The mutex stays held through the library call, so no transfer can start between this check
    // and the destruction.
    if (devices_[dev] > 0) throw DeviceError("axidma: the device is in use by a transfer");
    void* result = fn_.destroy(dev);
    devices_.erase(dev);
    // Dropping the device's buffer records makes later uses of those addresses fail the lookup.
    for (auto it = buffers_.begin(); it != buffers_.end();) it = it->second.dev == dev ? buffers_.erase(it) : ++it;
    return result;
}

std::optional<c_array> Library::dma_tx(c_axidma_dev* dev) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_device(dev);
    const c_array* chans = fn_.get_dma_tx(dev);
    // Copies only the record; its data pointer still refers to the library's array.
    return chans ? std::optional<c_array>(*chans) : std::nullopt;
}

std::optional<c_array> Library::dma_rx(c_axidma_dev* dev) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_device(dev);
    const c_array* chans = fn_.get_dma_rx(dev);
    return chans ? std::optional<c_array>(*chans) : std::nullopt;
}

void* Library::allocate(c_axidma_dev* dev, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_device(dev);
    void* buffer = fn_.malloc(dev, size);
    if (buffer != nullptr) buffers_[reinterpret_cast<std::uintptr_t>(buffer)] = Buffer{dev, size};
    return buffer;
}

// Unlike a transfer, this needs the buffer's exact start address; a size below the recorded one is
// accepted and passed on.
void* Library::release(c_axidma_dev* dev, void* buffer, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    require_device(dev);
    auto it = buffers_.find(reinterpret_cast<std::uintptr_t>(buffer));
    if (it == buffers_.end() || it->second.dev != dev || size > it->second.size)
        throw BufferError("axidma: not a buffer that the library gave this device");
    if (it->second.transfers > 0) throw DeviceError("axidma: the buffer is in use by a transfer");
    buffers_.erase(it);
    return fn_.free(dev, buffer, size);
}

std::int32_t Library::oneway(c_axidma_dev* dev, std::int32_t direction, void* buffer, std::uint64_t length,
                             bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    require_device(dev);
    Buffer& held = buffer_holding(dev, buffer, length)->second;
    Lease lease(*this, dev, {&held});
    // Unlocking lets other threads work during the transfer, and it must happen before the lease
    // ends, since ~Lease locks the same mutex.
    lock.unlock();
    return fn_.oneway_transfer(dev, direction, buffer, length, wait);
}

std::int32_t Library::twoway(c_axidma_dev* dev, const Side& tx, const Side& rx, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    require_device(dev);
    Buffer& tx_held = buffer_holding(dev, tx.buffer, tx.length)->second;
    Buffer& rx_held = buffer_holding(dev, rx.buffer, rx.length)->second;
    // Both ranges are checked before anything is counted, so a bad one leaves no count behind. One
    // buffer serving both sides is counted twice and released twice.
    Lease lease(*this, dev, {&tx_held, &rx_held});
    lock.unlock();
    return fn_.twoway_transfer(dev, tx.channel, tx.buffer, tx.length, tx.frame, rx.channel, rx.buffer, rx.length,
                               rx.frame, wait);
}

}  // namespace src::axidma
