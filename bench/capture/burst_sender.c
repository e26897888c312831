/* The board side of the capture benchmark: sends bursts of raw frames as fast as the link takes them,
 * through packet sockets bound to the interface (run inside the namespace of the far end), from one
 * thread (frames in order) or several (each its own socket and share of the frames, which then
 * interleave: for bursts whose order nobody checks, so that the sender is not what limits the
 * capture).
 *
 * usage: burst_sender <interface>
 * Reads commands from standard input, one per line, and answers "done" after each:
 *   <dst MAC hex> <src MAC hex> <type/length> <payload bytes> <count> [<threads>]
 * Each frame carries its sequence number in its first four payload bytes.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

enum { BATCH = 64, THREADS = 16 };

static void mac(const char *hex, unsigned char *out) {
    for (int i = 0; i < 6; ++i) sscanf(hex + 2 * i, "%2hhx", &out[i]);
}

static int open_socket(int ifindex) {
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return -1;
    int size = 64 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    struct sockaddr_ll address = {0};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = ifindex;
    if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0) return -1;
    return fd;
}

struct burst {
    int fd;
    char dst[13], src[13];
    unsigned type, length;
    long first, count, step;   /* frames first, first + step, ... below count */
};

static void *send_burst(void *arg) {
    struct burst *b = arg;
    static __thread unsigned char frames[BATCH][65536];
    struct mmsghdr messages[BATCH];
    struct iovec vectors[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        mac(b->dst, frames[i]);
        mac(b->src, frames[i] + 6);
        frames[i][12] = (unsigned char)(b->type >> 8);
        frames[i][13] = (unsigned char)b->type;
        memset(frames[i] + 14, 0x5a, b->length);
        vectors[i].iov_base = frames[i];
        vectors[i].iov_len = 14 + b->length;
        memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (long next = b->first; next < b->count;) {
        int n = 0;
        for (long seq = next; seq < b->count && n < BATCH; seq += b->step, ++n) {
            frames[n][14] = (unsigned char)(seq >> 24);
            frames[n][15] = (unsigned char)(seq >> 16);
            frames[n][16] = (unsigned char)(seq >> 8);
            frames[n][17] = (unsigned char)seq;
        }
        for (int done = 0; done < n;) {
            int r = sendmmsg(b->fd, messages + done, (unsigned)(n - done), 0);
            if (r > 0) done += r;
        }
        next += (long)n * b->step;
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int ifindex = (int)if_nametoindex(argv[1]);
    int fds[THREADS];
    for (int t = 0; t < THREADS; ++t)
        if ((fds[t] = open_socket(ifindex)) < 0) return 1;
    printf("ready\n");
    fflush(stdout);

    char line[256];
    struct burst bursts[THREADS];
    pthread_t ids[THREADS];
    while (fgets(line, sizeof line, stdin)) {
        struct burst b = {0};
        int threads = 1;
        if (sscanf(line, "%12s %12s %u %u %ld %d", b.dst, b.src, &b.type, &b.length, &b.count, &threads) < 5) break;
        if (threads < 1 || threads > THREADS) threads = 1;
        for (int t = 0; t < threads; ++t) {
            bursts[t] = b;
            bursts[t].fd = fds[t], bursts[t].first = t, bursts[t].step = threads;
            if (t > 0) pthread_create(&ids[t], NULL, send_burst, &bursts[t]);
        }
        send_burst(&bursts[0]);
        for (int t = 1; t < threads; ++t) pthread_join(ids[t], NULL);
        printf("done\n");
        fflush(stdout);
    }
    return 0;
}
