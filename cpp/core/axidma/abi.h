/* The user-space AXI DMA library's records and entry points, as this package calls them.
 *
 * Plain C so that the stand-in library the tests build shares the one layout. Records use the
 * platform's natural alignment; the package never reads their fields, it only hands the device
 * pointer back to the library. */
#ifndef SRC_CORE_AXIDMA_ABI_H
#define SRC_CORE_AXIDMA_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_array {
    int32_t len;
    void* data;
} c_array;

typedef struct c_dma_channel {
    int32_t dir;
    int32_t type;
    int32_t channel_id;
    void* callback;
    void* user_data;
} c_dma_channel;

typedef struct c_axidma_video_frame {
    int32_t height;
    int32_t width;
    int32_t depth;
} c_axidma_video_frame;

typedef struct c_axidma_dev {
    bool initialized;
    int32_t fd;
    c_array dma_tx_chans;
    c_array vdma_rx_chans;
    int32_t num_channels;
    c_dma_channel channels;
} c_axidma_dev;

/* Transfer directions. */
enum { AXIDMA_READ = 0, AXIDMA_WRITE = 1 };

typedef c_axidma_dev* (*axidma_init_fn)(void);
typedef void* (*axidma_destroy_fn)(c_axidma_dev* dev);
typedef c_array* (*axidma_get_dma_tx_fn)(c_axidma_dev* dev);
typedef c_array* (*axidma_get_dma_rx_fn)(c_axidma_dev* dev);
typedef void* (*axidma_malloc_fn)(c_axidma_dev* dev, uint64_t size);
typedef void* (*axidma_free_fn)(c_axidma_dev* dev, void* buffer, uint64_t size);
typedef int32_t (*axidma_oneway_transfer_fn)(c_axidma_dev* dev, int32_t direction, void* buffer, uint64_t length,
                                             bool wait);
typedef int32_t (*axidma_twoway_transfer_fn)(c_axidma_dev* dev, int32_t tx_channel, void* tx_buffer,
                                             uint64_t tx_length, c_axidma_video_frame* tx_frame,
                                             int32_t rx_channel, void* rx_buffer, uint64_t rx_length,
                                             c_axidma_video_frame* rx_frame, bool wait);

#ifdef __cplusplus
}
#endif

#endif
