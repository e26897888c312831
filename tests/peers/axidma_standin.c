/* A stand-in for the user-space AXI DMA library, built by the tests.
 *
 * The send channel and the receive channel of a device are joined in a loopback: a WRITE transfer
 * appends its bytes to the device's loopback queue, a READ transfer takes the oldest queued bytes.
 * A READ that asks for more than is queued fails with -EAGAIN and moves nothing. Buffers come from
 * calloc, so a fresh buffer reads as zeros.
 *
 * The functions named standin_* are for the tests only: they count calls, record the last transfer,
 * script failures and make transfers last a while, as a device's do. */
/* nanosleep */
#define _POSIX_C_SOURCE 200809L

#include "core/axidma/abi.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct standin_dev {
    c_axidma_dev dev; /* first, so the library's pointer and ours are one */
    c_dma_channel tx_channel;
    c_dma_channel rx_channel;
    unsigned char* queued;
    size_t queued_len;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int init_calls;
static int malloc_calls;
static int live_buffers;
static int null_next_init;
static int null_next_malloc;
static int fail_next_transfer; /* 0: none; otherwise the result the next transfer returns */
static int last_direction = -1;
static uint64_t last_length;
static int last_wait = -1;
static void* last_buffer;
static int transfer_delay_ms;

c_axidma_dev* axidma_init(void) {
    pthread_mutex_lock(&lock);
    ++init_calls;
    int give_null = null_next_init;
    null_next_init = 0;
    pthread_mutex_unlock(&lock);
    if (give_null) return NULL;

    struct standin_dev* d = calloc(1, sizeof *d);
    if (!d) return NULL;
    d->tx_channel = (c_dma_channel){.dir = AXIDMA_WRITE, .type = 0, .channel_id = 0};
    d->rx_channel = (c_dma_channel){.dir = AXIDMA_READ, .type = 0, .channel_id = 1};
    d->dev.initialized = true;
    d->dev.fd = -1;
    d->dev.dma_tx_chans = (c_array){.len = 1, .data = &d->tx_channel};
    d->dev.vdma_rx_chans = (c_array){.len = 1, .data = &d->rx_channel};
    d->dev.num_channels = 2;
    d->dev.channels = d->tx_channel;
    return &d->dev;
}

void* axidma_destroy(c_axidma_dev* dev) {
    struct standin_dev* d = (struct standin_dev*)dev;
    if (d) {
        free(d->queued);
        free(d);
    }
    return NULL;
}

c_array* axidma_get_dma_tx(c_axidma_dev* dev) { return dev ? &dev->dma_tx_chans : NULL; }

c_array* axidma_get_dma_rx(c_axidma_dev* dev) { return dev ? &dev->vdma_rx_chans : NULL; }

void* axidma_malloc(c_axidma_dev* dev, uint64_t size) {
    pthread_mutex_lock(&lock);
    ++malloc_calls;
    int give_null = null_next_malloc || !dev;
    null_next_malloc = 0;
    pthread_mutex_unlock(&lock);
    if (give_null) return NULL;
    void* buffer = calloc(1, size ? size : 1);
    if (buffer) {
        pthread_mutex_lock(&lock);
        ++live_buffers;
        pthread_mutex_unlock(&lock);
    }
    return buffer;
}

void* axidma_free(c_axidma_dev* dev, void* buffer, uint64_t size) {
    (void)dev;
    (void)size;
    if (buffer) {
        free(buffer);
        pthread_mutex_lock(&lock);
        --live_buffers;
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

static int32_t move_bytes(struct standin_dev* d, int32_t direction, void* buffer, uint64_t length) {
    if (direction == AXIDMA_WRITE) {
        unsigned char* grown = realloc(d->queued, d->queued_len + length + 1);
        if (!grown) return -ENOMEM;
        memcpy(grown + d->queued_len, buffer, length);
        d->queued = grown;
        d->queued_len += length;
        return 0;
    }
    if (direction != AXIDMA_READ) return -EINVAL;
    if (length > d->queued_len) return -EAGAIN;
    memcpy(buffer, d->queued, length);
    memmove(d->queued, d->queued + length, d->queued_len - length);
    d->queued_len -= length;
    return 0;
}

int32_t axidma_oneway_transfer(c_axidma_dev* dev, int32_t direction, void* buffer, uint64_t length, bool wait) {
    struct standin_dev* d = (struct standin_dev*)dev;
    pthread_mutex_lock(&lock);
    last_direction = direction;
    last_length = length;
    last_wait = wait ? 1 : 0;
    last_buffer = buffer;
    int32_t rc = fail_next_transfer;
    fail_next_transfer = 0;
    if (rc == 0) rc = d && buffer ? move_bytes(d, direction, buffer, length) : -EINVAL;
    int delay_ms = transfer_delay_ms;
    pthread_mutex_unlock(&lock);
    if (delay_ms > 0) {
        struct timespec pause = {delay_ms / 1000, (long)(delay_ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    return rc;
}

int32_t axidma_twoway_transfer(c_axidma_dev* dev, int32_t tx_channel, void* tx_buffer, uint64_t tx_length,
                               c_axidma_video_frame* tx_frame, int32_t rx_channel, void* rx_buffer,
                               uint64_t rx_length, c_axidma_video_frame* rx_frame, bool wait) {
    (void)tx_channel;
    (void)rx_channel;
    (void)tx_frame;
    (void)rx_frame;
    int32_t rc = axidma_oneway_transfer(dev, AXIDMA_WRITE, tx_buffer, tx_length, wait);
    return rc < 0 ? rc : axidma_oneway_transfer(dev, AXIDMA_READ, rx_buffer, rx_length, wait);
}

/* Test hooks. */

int standin_init_calls(void) { return init_calls; }
int standin_malloc_calls(void) { return malloc_calls; }
int standin_live_buffers(void) { return live_buffers; }
void standin_null_next_init(void) { null_next_init = 1; }
void standin_null_next_malloc(void) { null_next_malloc = 1; }
void standin_fail_next_transfer(int rc) { fail_next_transfer = rc; }
void standin_transfer_delay_ms(int ms) { transfer_delay_ms = ms; }
int standin_last_direction(void) { return last_direction; }
uint64_t standin_last_length(void) { return last_length; }
int standin_last_wait(void) { return last_wait; }
void* standin_last_buffer(void) { return last_buffer; }
