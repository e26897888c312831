#include "core/capture/live_capture.hpp"

#include <pcap/pcap.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <set>

namespace src::core::capture {

namespace {

// Every device of the process, so that an exiting interpreter can end their loops.
struct Registry {
    std::mutex mutex;
    std::set<LiveCapture*> devices;
    bool shutting_down = false;
};

// Never destroyed: it outlives every device, also at process exit.
std::atomic<Registry*>& registry_slot() {
    static std::atomic<Registry*> slot{new Registry};
    return slot;
}

Registry& registry() { return *registry_slot().load(std::memory_order_acquire); }

// In a forked child, right after the fork: the devices made before it are the parent's, and so are
// their loops (see LiveCapture::inherited). The parent's registry, whose lock a thread of the
// parent may hold, is left alone.
void forget_devices_after_fork() noexcept { registry_slot().store(new Registry, std::memory_order_release); }

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, forget_devices_after_fork);

void collect(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    reinterpret_cast<FrameBatch*>(user)->add(bytes, header->caplen, header->len, header->ts.tv_sec,
                                             header->ts.tv_usec);
}

void hand_to_sink(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    reinterpret_cast<FrameSink*>(user)->on_frame(bytes, header->caplen, header->len);
}

std::string activation_error(pcap_t* p, const std::string& device, int status) {
    const std::string detail = pcap_geterr(p);
    if (status == PCAP_ERROR) return device + ": " + detail;
    std::string text = device + ": " + pcap_statustostr(status);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace

void FrameBatch::add(const unsigned char* data, std::uint32_t caplen, std::uint32_t len, std::int64_t sec,
                     std::int64_t usec) {
    frames_.push_back(Frame{bytes_.size(), caplen, len, sec, usec});
    bytes_.insert(bytes_.end(), data, data + caplen);
}

LiveCapture::LiveCapture() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.insert(this);
}

LiveCapture::~LiveCapture() {
    if (made_.inherited()) return;  // its handle and loop are the parent's
    close();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.erase(this);
}

std::string LiveCapture::open(const std::string& device, const OpenSettings& settings) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(device.c_str(), errbuf);
    if (p == nullptr) return errbuf;
    pcap_set_snaplen(p, settings.snap_length);
    pcap_set_promisc(p, settings.promiscuous ? 1 : 0);
    pcap_set_timeout(p, settings.timeout_ms);
    if (settings.buffer_size > 0) pcap_set_buffer_size(p, settings.buffer_size);
    if (settings.immediate) pcap_set_immediate_mode(p, 1);
    const int status = pcap_activate(p);
    if (status < 0) {
        std::string why = activation_error(p, device, status);
        pcap_close(p);
        return why;
    }
    if (settings.incoming_only) pcap_setdirection(p, PCAP_D_IN);
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ != nullptr) {
        pcap_close(p);
        return device + ": the capture is already open";
    }
    handle_ = p;
    close_when_loop_ends_ = false;
    return {};
}

bool LiveCapture::is_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_ != nullptr;
}

pcap* LiveCapture::native_handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return close_when_loop_ends_ ? nullptr : handle_;
}

bool LiveCapture::looping() const {
    if (made_.inherited()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return looping_;
}

// One read's per-frame step, and the count of frames it handed over.
struct LiveCapture::Read {
    Read(pcap_handler step, u_char* target) : per_frame(step), user(target) {}

    pcap_handler per_frame;
    u_char* user;
    long frames = 0;
    pcap_t* handle = nullptr;
    std::exception_ptr failure;

    // Nothing may unwind through the capture library's frames: a failing step (a batch that cannot
    // grow) ends the read, and the loop raises it once the library has returned.
    static void step(u_char* self, const pcap_pkthdr* header, const u_char* bytes) {
        Read& read = *reinterpret_cast<Read*>(self);
        if (read.failure) return;
        ++read.frames;
        try {
            read.per_frame(read.user, header, bytes);
        } catch (...) {
            read.failure = std::current_exception();
            pcap_breakloop(read.handle);
        }
    }
};

LiveCapture::LoopEnd LiveCapture::loop(long limit, const Deliver& deliver, const std::atomic<bool>* wanted) {
    FrameBatch batch;
    Read read{collect, reinterpret_cast<u_char*>(&batch)};
    return run_loop(
        limit, read,
        [&] {
            const bool go_on = batch.empty() || deliver(batch);
            batch.clear();
            return go_on;
        },
        wanted);
}

LiveCapture::LoopEnd LiveCapture::loop_frames(long limit, FrameSink& sink, const std::atomic<bool>* wanted) {
    Read read{hand_to_sink, reinterpret_cast<u_char*>(&sink)};
    return run_loop(limit, read, [] { return true; }, wanted);
}

LiveCapture::LoopEnd LiveCapture::run_loop(long limit, Read& read, const std::function<bool()>& after_read,
                                           const std::atomic<bool>* wanted) {
    pcap_t* p = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> registry_lock(r.mutex);
        std::lock_guard<std::mutex> lock(mutex_);
        if (r.shutting_down) return LoopEnd::shut_down;
        if (handle_ == nullptr) return LoopEnd::not_open;
        if (looping_) return LoopEnd::already_running;
        looping_ = true;
        loop_thread_ = std::this_thread::get_id();
        break_requested_ = false;
        p = handle_;
    }

    // However the loop ends (a deliver may throw), the device is marked idle and a close waiting for
    // it goes on.
    struct LoopExit {
        LiveCapture& device;
        ~LoopExit() {
            std::unique_lock<std::mutex> lock(device.mutex_);
            device.looping_ = false;
            if (device.close_when_loop_ends_) device.close_locked(lock);
            device.idle_.notify_all();
        }
    } loop_exit{*this};

    // The flag is read after the loop is marked running: an owner's stop either finds the loop
    // running (and breaks it) or has cleared the flag before this read.
    LoopEnd end = LoopEnd::broken;
    while (!break_requested_ && (wanted == nullptr || wanted->load())) {
        const int count = limit > 0 ? static_cast<int>(std::min<long>(limit - read.frames, INT_MAX)) : -1;
        read.handle = p;
        const int status = pcap_dispatch(p, count, Read::step, reinterpret_cast<u_char*>(&read));
        if (read.failure) std::rethrow_exception(read.failure);
        if (!after_read()) break;
        if (status == PCAP_ERROR) {
            end = LoopEnd::failed;
            break;
        }
        if (limit > 0 && read.frames >= limit) {
            end = LoopEnd::limit_reached;
            break;
        }
    }
    return end;
}

void LiveCapture::break_loop() {
    if (made_.inherited()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!looping_) return;
    break_requested_ = true;
    pcap_breakloop(handle_);
}

LiveCapture::Counts LiveCapture::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    pcap_stat stat{};
    if (handle_ == nullptr || pcap_stats(handle_, &stat) != 0) return {};
    return {stat.ps_recv, stat.ps_drop, stat.ps_ifdrop};
}

std::string LiveCapture::send(const unsigned char* data, std::size_t length) {
    pcap_t* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle_ == nullptr || close_when_loop_ends_) return "the capture device is not open";
        if (length > static_cast<std::size_t>(INT_MAX)) return "the frame is too long to send";
        ++sends_;
        p = handle_;
    }
    std::string error;
    if (pcap_sendpacket(p, data, static_cast<int>(length)) != 0) error = pcap_geterr(p);
    std::lock_guard<std::mutex> lock(mutex_);
    --sends_;
    idle_.notify_all();
    return error;
}

void LiveCapture::close() {
    if (made_.inherited()) return;  // a forked child leaves the parent's device and loop alone
    std::unique_lock<std::mutex> lock(mutex_);
    if (handle_ == nullptr) return;
    if (looping_) {
        break_requested_ = true;
        pcap_breakloop(handle_);
        if (loop_thread_ == std::this_thread::get_id()) {
            close_when_loop_ends_ = true;
            return;
        }
        idle_.wait(lock, [this] { return !looping_; });
    }
    close_locked(lock);
}

void LiveCapture::close_locked(std::unique_lock<std::mutex>& lock) {
    close_when_loop_ends_ = true;  // no new send starts
    idle_.wait(lock, [this] { return sends_ == 0; });
    if (handle_ != nullptr) pcap_close(handle_);
    handle_ = nullptr;
    close_when_loop_ends_ = false;
}

bool LiveCapture::shutdown_all(std::chrono::steady_clock::time_point until) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> registry_lock(r.mutex);
        r.shutting_down = true;
        for (LiveCapture* device : r.devices) device->break_loop();
    }
    // Poll rather than wait under the registry lock: a loop on its way out may hand its last frames
    // to code that destroys a device, which takes that lock.
    for (;;) {
        {
            std::lock_guard<std::mutex> registry_lock(r.mutex);
            if (std::none_of(r.devices.begin(), r.devices.end(), [](LiveCapture* d) { return d->looping(); }))
                return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace src::core::capture
