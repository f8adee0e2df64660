/*
 * What the plug-in reports to the example host. The three callbacks run on the library's
 * threads (request threads with the client lock held, download threads) or on the calling
 * thread for an immediate outcome; they only copy what they receive into a queue guarded by one
 * mutex and return, so they never block the library. The main thread waits on the queue.
 */
#ifndef CRATEWAY_EXAMPLE_C_HOST_HOST_EVENTS_H
#define CRATEWAY_EXAMPLE_C_HOST_HOST_EVENTS_H

#include "crateway/crateway.h"

/* One status or result report. text is the status text or the result body, copied (NULL when
 * the library passed none); next is the result's next page. Free with host_event_free. */
struct host_event {
  int32_t code;
  char* text;
  char* next;
  int32_t count, page, pages;
};

/* The latest state of the track the host has open: the last code of the track callback and the
 * bytes it announced. updates counts the callbacks received. */
struct track_state {
  int32_t code;
  int32_t total;
  int32_t available;
  long updates;
};

/* The callbacks to register with crateway_setCallbacks. */
void host_on_status(int32_t slot, int32_t code, const char* text);
void host_on_result(int32_t slot, void* user_data, crateway_request* request, int32_t code,
                    const char* body, const char* next, const char* previous, int32_t count,
                    int32_t per_page, int32_t page, int32_t pages);
void host_on_track(int32_t slot, void* user_data, int64_t track_id, int32_t code, int32_t total,
                   int32_t available, crateway_reader* reader);

/* Takes the oldest status report, waiting up to timeout_ms. Returns 1 with *event filled, 0 on
 * time-out. */
int host_next_status(int timeout_ms, struct host_event* event);

/* Takes the result report whose user_data is tag (dropping reports of other requests), waiting
 * up to timeout_ms. Returns 1 with *event filled, 0 on time-out. */
int host_next_result(void* tag, int timeout_ms, struct host_event* event);

/* The state of the track that host_follow_track named, as of now. */
void host_follow_track(int64_t track_id);
struct track_state host_track_state(void);

void host_event_free(struct host_event* event);

/* Frees whatever is still queued; call after crateway_close once no callback can come. */
void host_events_clear(void);

#endif /* CRATEWAY_EXAMPLE_C_HOST_HOST_EVENTS_H */
