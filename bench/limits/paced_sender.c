/* The board side of the UDP receive benchmarks: answers the first datagram that reaches the board
 * socket it is handed (an inherited descriptor, bound by the caller to the board's address) with `count`
 * numbered datagrams of `size` bytes, from `senders` threads, each with its own socket bound to the
 * board's address and connected to the requester, sendmmsg in batches of 64. Each datagram starts
 * with its number, 32-bit big-endian; the rest is filler.
 *
 * Pacing: before each batch a thread asks the kernel's socket diagnostics how many bytes wait in the
 * receiver's queue and holds back while that is above `window` (a window of 0: no pacing, the
 * receiver's buffer may overflow). A thread stops at `seconds` after the request, or on SIGTERM.
 *
 * With a start token the stream waits, after that first datagram (whose sender it goes to), for a
 * datagram holding exactly the token: the board is armed by the first and triggered by the token, as
 * a real board streams only once its triggers come after the host has armed every channel.
 *
 * usage: paced_sender <count> <size> <senders> <window> <seconds> <board socket descriptor> [start token]
 * Prints "request" when the first datagram has come, then "sent <datagrams> <seconds the sending
 * took> <CLOCK_MONOTONIC time the last went out>" once every thread has stopped.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { BATCH = 64 };
static int board_fd;

static long count, window;
static int size, senders;
static double deadline;
static struct sockaddr_in board, requester;
static atomic_long sent_total;
static volatile sig_atomic_t stopping;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

/* Bytes queued on the receiver's socket, by a netlink look-up of that one socket; -1 if refused. */
static long queued(int netlink, struct sockaddr_in *from) {
    struct {
        struct nlmsghdr header;
        struct inet_diag_req_v2 request;
    } message = {0};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_UDP;
    message.request.idiag_states = 0xFFFFFFFF;
    message.request.id.idiag_dport = requester.sin_port;
    message.request.id.idiag_src[0] = from->sin_addr.s_addr;
    message.request.id.idiag_dst[0] = requester.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (send(netlink, &message, sizeof message, 0) < 0) return -1;
    char answer[8192];
    ssize_t n = recv(netlink, answer, sizeof answer, 0);
    struct nlmsghdr *header = (struct nlmsghdr *)answer;
    if (n < (ssize_t)(sizeof *header + sizeof(struct inet_diag_msg)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return -1;
    return ((struct inet_diag_msg *)NLMSG_DATA(header))->idiag_rqueue;
}

static void *stream(void *arg) {
    long first = (long)arg;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in from = board;
    from.sin_port = 0;
    if (sock < 0 || bind(sock, (struct sockaddr *)&from, sizeof from) != 0 ||
        connect(sock, (struct sockaddr *)&requester, sizeof requester) != 0)
        return NULL;
    int netlink = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
    struct timeval wait = {1, 0};
    setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    unsigned char *frames = calloc(BATCH, (size_t)size);
    struct mmsghdr messages[BATCH];
    struct iovec vectors[BATCH];
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < BATCH; ++i) {
        memset(frames + (size_t)i * size, 0xa5, (size_t)size);
        vectors[i].iov_base = frames + (size_t)i * size;
        vectors[i].iov_len = (size_t)size;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    long number = first;
    while (number < count && !stopping && now() < deadline) {
        if (window > 0) {
            long waiting = queued(netlink, &from);
            if (waiting > window) {
                struct timespec pause = {0, 50000};
                nanosleep(&pause, NULL);
                continue;
            }
        }
        int n = 0;
        for (long k = number; k < count && n < BATCH; k += senders, ++n) {
            unsigned char *p = frames + (size_t)n * size;
            p[0] = (unsigned char)(k >> 24), p[1] = (unsigned char)(k >> 16);
            p[2] = (unsigned char)(k >> 8), p[3] = (unsigned char)k;
        }
        for (int done = 0; done < n && !stopping;) {
            int r = sendmmsg(sock, messages + done, (unsigned)(n - done), 0);
            if (r > 0) done += r, atomic_fetch_add(&sent_total, r);
        }
        number += (long)n * senders;
    }
    free(frames);
    close(netlink);
    close(sock);
    return NULL;
}

static void on_term(int signal_number) { (void)signal_number; stopping = 1; }

int main(int argc, char **argv) {
    if (argc != 7 && argc != 8) return 2;
    board_fd = atoi(argv[6]);
    count = atol(argv[1]), size = atoi(argv[2]), senders = atoi(argv[3]), window = atol(argv[4]);
    double seconds = atof(argv[5]);
    signal(SIGTERM, on_term);
    socklen_t length = sizeof board;
    if (getsockname(board_fd, (struct sockaddr *)&board, &length) != 0) return 1;
    struct pollfd first = {board_fd, POLLIN, 0};
    if (poll(&first, 1, (int)(seconds * 1000)) <= 0) return 1;
    char request[65536];
    length = sizeof requester;
    if (recvfrom(board_fd, request, sizeof request, 0, (struct sockaddr *)&requester, &length) < 0) return 1;
    printf("request\n");
    fflush(stdout);
    if (argc == 8) {
        const size_t token_length = strlen(argv[7]);
        for (;;) {
            if (poll(&first, 1, (int)(seconds * 1000)) <= 0) return 1;
            const ssize_t got = recv(board_fd, request, sizeof request, 0);
            if (got == (ssize_t)token_length && memcmp(request, argv[7], token_length) == 0) break;
        }
    }
    double start = now();
    deadline = start + seconds;
    pthread_t threads[64];
    if (senders < 1 || senders > 64) return 2;
    for (long k = 0; k < senders; ++k) pthread_create(&threads[k], NULL, stream, (void *)k);
    for (int k = 0; k < senders; ++k) pthread_join(threads[k], NULL);
    double last = now();
    printf("sent %ld %.9f %.9f\n", atomic_load(&sent_total), last - start, last);
    fflush(stdout);
    return 0;
}
