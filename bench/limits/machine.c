/* The machine's limits that the benchmarks measure the package against, called through ctypes (the
 * interpreter's lock is released for the call):
 *
 * - udp_receive: a recvmmsg loop that keeps the datagrams of one length from one address, copied
 *   into one buffer, or parsed into float64 as they come (16-bit big-endian samples);
 * - udp_send: prebuilt datagrams to one address, with sendto (batch 1) or sendmmsg (batch > 1);
 * - copy_parallel: memcpy of a buffer by a number of threads, each a contiguous part.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef SO_MEMINFO
#define SO_MEMINFO 55
#endif
enum { BATCH = 64, MEMINFO_DROPS = 8 };

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static struct sockaddr_in address(const char *ip, int port) {
    struct sockaddr_in out = {0};
    out.sin_family = AF_INET;
    out.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &out.sin_addr);
    return out;
}

/* Binds local_ip:local_port, sends `request` to board_ip:board_port, then receives until `count`
 * datagrams of `size` bytes from board_ip have come or none came for `timeout` seconds. Each is
 * copied to payloads (count * size bytes) or, when payloads is NULL, parsed into samples (count *
 * size / 2 doubles). Returns the number kept (-errno on a socket failure); *dropped gets the
 * socket's drop count, *finished the CLOCK_MONOTONIC time of the return. */
long udp_receive(const char *local_ip, int local_port, const char *board_ip, int board_port, const char *request,
                 int request_length, long count, int size, double timeout, unsigned char *payloads,
                 double *samples, long *dropped, double *finished) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) return -errno;
    int on = 1, buffer = 1 << 30;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    struct sockaddr_in local = address(local_ip, local_port), board = address(board_ip, board_port);
    if (bind(sock, (struct sockaddr *)&local, sizeof local) != 0 ||
        sendto(sock, request, (size_t)request_length, 0, (struct sockaddr *)&board, sizeof board) < 0) {
        int error = errno;
        close(sock);
        return -error;
    }
    static __thread unsigned char ring[BATCH][65536];
    struct mmsghdr messages[BATCH];
    struct iovec vectors[BATCH];
    struct sockaddr_in senders[BATCH];
    long kept = 0;
    int samples_per = size / 2;
    while (kept < count) {
        struct pollfd wait = {sock, POLLIN, 0};
        if (poll(&wait, 1, (int)(timeout * 1000)) <= 0) break;
        for (int i = 0; i < BATCH; ++i) {
            vectors[i].iov_base = ring[i];
            vectors[i].iov_len = sizeof ring[i];
            memset(&messages[i].msg_hdr, 0, sizeof messages[i].msg_hdr);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        }
        int n = recvmmsg(sock, messages, BATCH, MSG_DONTWAIT, NULL);
        for (int i = 0; i < n && kept < count; ++i) {
            if ((int)messages[i].msg_len != size || senders[i].sin_addr.s_addr != board.sin_addr.s_addr) continue;
            if (payloads) {
                memcpy(payloads + (size_t)kept * (size_t)size, ring[i], (size_t)size);
            } else {
                double *out = samples + (size_t)kept * (size_t)samples_per;
                const unsigned char *in = ring[i];
                for (int k = 0; k < samples_per; ++k) out[k] = (double)(int16_t)(in[2 * k] << 8 | in[2 * k + 1]);
            }
            ++kept;
        }
    }
    uint32_t memory[16] = {0};
    socklen_t length = sizeof memory;
    *dropped = getsockopt(sock, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 ? (long)memory[MEMINFO_DROPS] : -1;
    *finished = now();
    close(sock);
    return kept;
}

/* Sends `n` datagrams, datagram i being data[offsets[i]] .. + lengths[i], from a socket bound to
 * local_ip to to_ip:to_port, `batch` per call (1: sendto). Returns the number sent, -errno on failure. */
long udp_send(const char *local_ip, const char *to_ip, int to_port, const unsigned char *data, const long *offsets,
              const int *lengths, long n, int batch) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) return -errno;
    int buffer = 64 << 20;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    struct sockaddr_in local = address(local_ip, 0), to = address(to_ip, to_port);
    if (bind(sock, (struct sockaddr *)&local, sizeof local) != 0) {
        int error = errno;
        close(sock);
        return -error;
    }
    struct mmsghdr messages[BATCH];
    struct iovec vectors[BATCH];
    if (batch < 1) batch = 1;
    if (batch > BATCH) batch = BATCH;
    long sent = 0;
    while (sent < n) {
        if (batch == 1) {
            if (sendto(sock, data + offsets[sent], (size_t)lengths[sent], 0, (struct sockaddr *)&to, sizeof to) < 0) {
                if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) continue;
                break;
            }
            ++sent;
            continue;
        }
        int k = n - sent < batch ? (int)(n - sent) : batch;
        for (int i = 0; i < k; ++i) {
            vectors[i].iov_base = (void *)(data + offsets[sent + i]);
            vectors[i].iov_len = (size_t)lengths[sent + i];
            memset(&messages[i], 0, sizeof messages[i]);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
        }
        int r = sendmmsg(sock, messages, (unsigned)k, 0);
        if (r < 0) {
            if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) continue;
            break;
        }
        sent += r;
    }
    close(sock);
    return sent;
}

struct part {
    unsigned char *to;
    const unsigned char *from;
    size_t bytes;
};

static void *copy_part(void *arg) {
    struct part *p = arg;
    memcpy(p->to, p->from, p->bytes);
    return NULL;
}

/* memcpy of `bytes` bytes by `threads` threads (the caller's among them). */
void copy_parallel(unsigned char *to, const unsigned char *from, size_t bytes, int threads) {
    if (threads < 1) threads = 1;
    if (threads > 256) threads = 256;
    pthread_t ids[256];
    int started[256] = {0};
    struct part parts[256];
    size_t step = (bytes / (size_t)threads + 63) & ~(size_t)63;
    if (step == 0) step = bytes;
    for (int t = 0; t < threads; ++t) {
        size_t begin = step * (size_t)t;
        parts[t] = (struct part){to + begin, from + begin, begin >= bytes ? 0 : begin + step > bytes ? bytes - begin : step};
        if (t > 0 && parts[t].bytes > 0) started[t] = pthread_create(&ids[t], NULL, copy_part, &parts[t]) == 0;
    }
    for (int t = 0; t < threads; ++t)
        if (!started[t] && parts[t].bytes > 0) copy_part(&parts[t]);
    for (int t = 1; t < threads; ++t)
        if (started[t]) pthread_join(ids[t], NULL);
}
