/* The board side of the capture benchmark: sends bursts of raw frames as fast as the link takes them,
 * through a packet socket bound to the interface (run inside the namespace of the far end).
 *
 * usage: burst_sender <interface>
 * Reads commands from standard input, one per line, and answers "done" after each:
 *   <dst MAC hex> <src MAC hex> <type/length> <payload bytes> <count>
 * Each frame carries its sequence number in its first four payload bytes.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

enum { BATCH = 64 };

static void mac(const char *hex, unsigned char *out) {
    for (int i = 0; i < 6; ++i) sscanf(hex + 2 * i, "%2hhx", &out[i]);
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return 1;
    int size = 64 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    struct sockaddr_ll address = {0};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = (int)if_nametoindex(argv[1]);
    if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0) return 1;
    printf("ready\n");
    fflush(stdout);

    char dst[13], src[13];
    unsigned type, length;
    long count;
    static unsigned char frames[BATCH][65536];
    struct mmsghdr messages[BATCH];
    struct iovec vectors[BATCH];
    while (scanf("%12s %12s %u %u %ld", dst, src, &type, &length, &count) == 5) {
        for (int i = 0; i < BATCH; ++i) {
            mac(dst, frames[i]);
            mac(src, frames[i] + 6);
            frames[i][12] = (unsigned char)(type >> 8);
            frames[i][13] = (unsigned char)type;
            memset(frames[i] + 14, 0x5a, length);
            vectors[i].iov_base = frames[i];
            vectors[i].iov_len = 14 + length;
            memset(&messages[i], 0, sizeof messages[i]);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        for (long sent = 0; sent < count;) {
            int n = count - sent < BATCH ? (int)(count - sent) : BATCH;
            for (int i = 0; i < n; ++i) {
                unsigned long seq = (unsigned long)(sent + i);
                frames[i][14] = (unsigned char)(seq >> 24);
                frames[i][15] = (unsigned char)(seq >> 16);
                frames[i][16] = (unsigned char)(seq >> 8);
                frames[i][17] = (unsigned char)seq;
            }
            int done = sendmmsg(fd, messages, (unsigned)n, 0);
            if (done > 0) sent += done;
        }
        printf("done\n");
        fflush(stdout);
    }
    return 0;
}
