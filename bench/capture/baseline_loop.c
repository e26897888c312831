/* The baseline of the capture benchmark: a plain libpcap capture loop in C with the capture handler's
 * settings (128 MiB ring handed over at least every millisecond, incoming frames only, whole frames). It counts the frames
 * whose source address and type/length field are the wanted ones and prints, once `count` of them
 * have arrived (or `seconds` have passed), how many came and the CLOCK_MONOTONIC time of the last.
 *
 * usage: baseline_loop <interface> <source MAC, 12 hex digits> <type/length> <count> <seconds>
 * Prints "ready" when the device is open, then "<frames> <seconds of the last frame>".
 */
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct wanted {
    unsigned char key[8];
    long count, seen;
    double last;
    pcap_t *p;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static void on_frame(u_char *user, const struct pcap_pkthdr *header, const u_char *bytes) {
    struct wanted *w = (struct wanted *)user;
    if (header->caplen < 14 || memcmp(bytes + 6, w->key, 8) != 0) return;
    w->last = now();
    if (++w->seen >= w->count) pcap_breakloop(w->p);
}

int main(int argc, char **argv) {
    if (argc != 6) return 2;
    char errbuf[PCAP_ERRBUF_SIZE];
    struct wanted w = {{0}, atol(argv[4]), 0, 0.0, NULL};
    for (int i = 0; i < 6; ++i) sscanf(argv[2] + 2 * i, "%2hhx", &w.key[i]);
    unsigned type = (unsigned)atoi(argv[3]);
    w.key[6] = (unsigned char)(type >> 8);
    w.key[7] = (unsigned char)type;
    w.p = pcap_create(argv[1], errbuf);
    if (!w.p) return 1;
    pcap_set_snaplen(w.p, 65535);
    pcap_set_timeout(w.p, 1);
    pcap_set_buffer_size(w.p, 128 << 20);
    if (pcap_activate(w.p) < 0) return 1;
    pcap_setdirection(w.p, PCAP_D_IN);
    printf("ready\n");
    fflush(stdout);
    double deadline = now() + atof(argv[5]);
    while (w.seen < w.count && now() < deadline)
        if (pcap_dispatch(w.p, -1, on_frame, (u_char *)&w) < 0 && w.seen < w.count) continue;
    printf("%ld %.9f\n", w.seen, w.last);
    pcap_close(w.p);
    return 0;
}
