/*
 * The example's callbacks and the queue between them and the main thread. Callbacks arrive on
 * the library's threads, so every field below is guarded by `mutex`; the main thread waits on
 * `changed`. A callback copies its texts (they are valid only during the call) and returns at
 * once: it never calls back into the plug-in and never waits for another thread.
 */
#define _POSIX_C_SOURCE 200809L

#include "host_events.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum event_kind { KIND_STATUS, KIND_RESULT };

struct queued_event {
  enum event_kind kind;
  void* tag;
  struct host_event event;
  struct queued_event* next;
};

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed;
static pthread_once_t changed_once = PTHREAD_ONCE_INIT;
static struct queued_event* queue_head;
static struct queued_event* queue_tail;
static int64_t followed_track;
static struct track_state track = {-1, -1, -1, 0};

/* Waits measure monotonic time, so a clock change cannot stretch or cut them. */
static void make_condition(void) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&changed, &attributes);
  pthread_condattr_destroy(&attributes);
}

static char* copy_text(const char* text) {
  if (text == NULL) {
    return NULL;
  }
  const size_t length = strlen(text) + 1;
  char* copy = malloc(length);
  if (copy != NULL) {
    memcpy(copy, text, length);
  }
  return copy;
}

/* Appends a report; a report that cannot be allocated is lost, which the waiting side sees as a
 * time-out. */
static void enqueue(enum event_kind kind, void* tag, int32_t code, const char* text,
                    const char* next, int32_t count, int32_t page, int32_t pages) {
  struct queued_event* entry = calloc(1, sizeof *entry);
  if (entry == NULL) {
    return;
  }
  entry->kind = kind;
  entry->tag = tag;
  entry->event.code = code;
  entry->event.text = copy_text(text);
  entry->event.next = copy_text(next);
  entry->event.count = count;
  entry->event.page = page;
  entry->event.pages = pages;
  pthread_once(&changed_once, make_condition);
  pthread_mutex_lock(&mutex);
  if (queue_tail != NULL) {
    queue_tail->next = entry;
  } else {
    queue_head = entry;
  }
  queue_tail = entry;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&mutex);
}

void host_on_status(int32_t slot, int32_t code, const char* text) {
  (void)slot;
  enqueue(KIND_STATUS, NULL, code, text, NULL, 0, 0, 0);
}

void host_on_result(int32_t slot, void* user_data, crateway_request* request, int32_t code,
                    const char* body, const char* next, const char* previous, int32_t count,
                    int32_t per_page, int32_t page, int32_t pages) {
  (void)slot, (void)request, (void)previous, (void)per_page;
  enqueue(KIND_RESULT, user_data, code, body, next, count, page, pages);
}

void host_on_track(int32_t slot, void* user_data, int64_t track_id, int32_t code, int32_t total,
                   int32_t available, crateway_reader* reader) {
  (void)slot, (void)user_data, (void)reader;
  pthread_once(&changed_once, make_condition);
  pthread_mutex_lock(&mutex);
  if (track_id == followed_track) {
    track.code = code;
    track.total = total;
    track.available = available;
    ++track.updates;
    pthread_cond_broadcast(&changed);
  }
  pthread_mutex_unlock(&mutex);
}

/* Unlinks and returns the first entry of that kind (and, for results, that tag); drops results
 * of other requests on the way. Called with the mutex held. */
static struct queued_event* take(enum event_kind kind, void* tag) {
  struct queued_event* previous = NULL;
  struct queued_event* entry = queue_head;
  while (entry != NULL) {
    struct queued_event* following = entry->next;
    const int wanted = entry->kind == kind && (kind == KIND_STATUS || entry->tag == tag);
    const int stale = !wanted && entry->kind == KIND_RESULT && kind == KIND_RESULT;
    if (wanted || stale) {
      if (previous != NULL) {
        previous->next = following;
      } else {
        queue_head = following;
      }
      if (queue_tail == entry) {
        queue_tail = previous;
      }
      entry->next = NULL;
      if (wanted) {
        return entry;
      }
      host_event_free(&entry->event);
      free(entry);
    } else {
      previous = entry;
    }
    entry = following;
  }
  return NULL;
}

static int wait_for(enum event_kind kind, void* tag, int timeout_ms, struct host_event* event) {
  pthread_once(&changed_once, make_condition);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&mutex);
  struct queued_event* entry = take(kind, tag);
  while (entry == NULL && pthread_cond_timedwait(&changed, &mutex, &deadline) == 0) {
    entry = take(kind, tag);
  }
  if (entry == NULL) {
    entry = take(kind, tag); /* a report may have come with the time-out */
  }
  pthread_mutex_unlock(&mutex);
  if (entry == NULL) {
    return 0;
  }
  *event = entry->event;
  free(entry);
  return 1;
}

int host_next_status(int timeout_ms, struct host_event* event) {
  return wait_for(KIND_STATUS, NULL, timeout_ms, event);
}

int host_next_result(void* tag, int timeout_ms, struct host_event* event) {
  return wait_for(KIND_RESULT, tag, timeout_ms, event);
}

void host_follow_track(int64_t track_id) {
  pthread_mutex_lock(&mutex);
  followed_track = track_id;
  track.code = -1;
  track.total = -1;
  track.available = -1;
  track.updates = 0;
  pthread_mutex_unlock(&mutex);
}

struct track_state host_track_state(void) {
  pthread_mutex_lock(&mutex);
  const struct track_state now = track;
  pthread_mutex_unlock(&mutex);
  return now;
}

void host_event_free(struct host_event* event) {
  free(event->text);
  free(event->next);
  event->text = NULL;
  event->next = NULL;
}

void host_events_clear(void) {
  pthread_mutex_lock(&mutex);
  while (queue_head != NULL) {
    struct queued_event* entry = queue_head;
    queue_head = entry->next;
    host_event_free(&entry->event);
    free(entry);
  }
  queue_tail = NULL;
  pthread_mutex_unlock(&mutex);
}
