/*
 * crateway-c-host: the smallest complete host of libcrateway, in plain C. It loads the plug-in
 * with dlopen, logs in (the authorisation page of the reference service approves at once),
 * searches the catalogue, opens the first track found and reads it to the end while it
 * downloads, then closes everything. Every call into the plug-in is made from this one thread;
 * the callbacks (host_events.c) only queue what they receive.
 *
 *   crateway-c-host --plugin PATH --data DIR --key-block FILE [--ca FILE] [--search TEXT]
 *                   [--client-id ID] [--redirect-uri URI] [--slot N]
 *
 * Exit status: 0 when the whole tour succeeded, 1 when a step failed, 2 for a bad command line.
 */
#define _POSIX_C_SOURCE 200809L

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "authorise.h"
#include "crateway/crateway.h"
#include "crateway_plugin.h"
#include "host_events.h"

enum {
  WAIT_MS = 30000,        /* longest wait for a status or result report */
  STALL_MS = 30000,       /* longest wait for a track to make progress */
  RETRY_MS = 10,          /* pause before reading again where no bytes were readable */
  READ_CHUNK = 64 * 1024, /* what a deck might ask for at once */
  MAX_KEY_BLOCK = 64 * 1024
};

struct options {
  const char* plugin;
  const char* data_folder;
  const char* key_block_file;
  const char* ca_file;
  const char* search;
  const char* client_id;
  const char* redirect_uri;
  int32_t slot;
};

/* The host's key material for the credential files: the same bytes on every start, or stored
 * logins cannot be read back. A real host keeps them with its own secrets. */
static uint8_t* read_key_block(const char* path, int32_t* length) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    return NULL;
  }
  uint8_t* bytes = malloc(MAX_KEY_BLOCK);
  const size_t count = bytes != NULL ? fread(bytes, 1, MAX_KEY_BLOCK, file) : 0;
  fclose(file);
  if (count == 0) {
    free(bytes);
    return NULL;
  }
  *length = (int32_t)count;
  return bytes;
}

static void pause_ms(long milliseconds) {
  const struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

/* Waits for "Login success.", answering each request for authorisation with the browser's
 * code. Returns 0 when logged in. */
static int log_in(const struct crateway_plugin* plugin, const struct options* options) {
  for (;;) {
    struct host_event status;
    if (!host_next_status(WAIT_MS, &status)) {
      printf("<- no status from the plug-in\n");
      return -1;
    }
    printf("<- status %d: %s\n", status.code, status.text ? status.text : "");
    const int32_t code = status.code;
    char* authorisation_code = NULL;
    char browser_error[CURL_ERROR_SIZE + 64] = "";
    if (code == CRATEWAY_STATUS_AUTHORIZE && status.text != NULL) {
      printf("   (a host opens this page in a browser; the service approves at once)\n");
      authorisation_code =
          authorise_in_browser(status.text, options->ca_file, browser_error, sizeof browser_error);
    }
    host_event_free(&status);
    if (code == CRATEWAY_STATUS_LOGIN_SUCCESS) {
      return 0;
    }
    if (code == CRATEWAY_STATUS_STOP_PLAYBACK) {
      continue;
    }
    if (code != CRATEWAY_STATUS_AUTHORIZE) {
      return -1;
    }
    if (authorisation_code == NULL) {
      printf("   the browser was not redirected with a code: %s\n", browser_error);
      printf(
          "   Against the local reference service, load the demo flavour of the plug-in\n"
          "   (libcrateway-demo.so; libcrateway.so talks to the real service) and pass --ca\n"
          "   with the service's CA file (.demo/service/ca.pem), which the browser needs.\n");
      return -1;
    }
    printf("-> crateway_login(slot %d, code %.6s...)\n", options->slot, authorisation_code);
    plugin->login(options->slot, authorisation_code);
    free(authorisation_code);
  }
}

/* The id of the first track of a search answer ({"results": [{"id": ...}, ...]}), or 0. */
static int64_t first_track_id(const char* body) {
  cJSON* answer = cJSON_Parse(body);
  const cJSON* results = cJSON_GetObjectItemCaseSensitive(answer, "results");
  const cJSON* first = cJSON_GetArrayItem(results, 0);
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(first, "id");
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(first, "name");
  int64_t track_id = 0;
  if (cJSON_IsNumber(id)) {
    track_id = (int64_t)id->valuedouble;
    printf("   first track: %lld \"%s\"\n", (long long)track_id,
           cJSON_IsString(name) ? name->valuestring : "");
  }
  cJSON_Delete(answer);
  return track_id;
}

/* Searches the catalogue and returns the first track's id, or 0. */
static int64_t search(const struct crateway_plugin* plugin, const struct options* options) {
  static int search_tag; /* its address tells this request's result apart */
  const char* names[] = {"q", "per_page"};
  const char* values[] = {options->search, "5"};
  printf("-> crateway_query(\"/catalog/search/\", q=%s, per_page=5)\n", options->search);
  plugin->query(options->slot, "/catalog/search/", &search_tag, CRATEWAY_METHOD_GET, names, values,
                2, NULL, NULL, 0, NULL);
  struct host_event result;
  if (!host_next_result(&search_tag, WAIT_MS, &result)) {
    printf("<- no result from the plug-in\n");
    return 0;
  }
  int64_t track_id = 0;
  if (result.code == CRATEWAY_RESULT_OK && result.text != NULL) {
    printf("<- result 0: %d tracks, page %d of %d\n", result.count, result.page, result.pages);
    track_id = first_track_id(result.text);
  } else {
    printf("<- result %d: %s\n", result.code, result.text ? result.text : "(no text)");
  }
  host_event_free(&result);
  return track_id;
}

/* Reads the whole track through the reader as a deck would, printing a line at every tenth of
 * the track. Bytes that have not arrived yet read as -2 without the end flag: wait and retry.
 * Returns 0 when every byte that the track callback announced was read. */
static int read_to_end(const struct crateway_plugin* plugin, int32_t slot,
                       crateway_reader* reader) {
  static uint8_t buffer[READ_CHUNK];
  int32_t position = 0;
  int tenths_shown = 0;
  long waits = 0;
  long last_progress = now_ms();
  for (;;) {
    uint8_t end_flag = 0;
    const int32_t count = plugin->readtrack(slot, reader, buffer, position, READ_CHUNK, &end_flag);
    const struct track_state state = host_track_state();
    if (count > 0) {
      position += count;
      last_progress = now_ms();
      const int tenths = state.total > 0 ? (int)((int64_t)position * 10 / state.total) : 0;
      if (tenths > tenths_shown) {
        tenths_shown = tenths;
        printf("   read %d / %d bytes (downloaded %d)\n", position, state.total, state.available);
      }
      continue;
    }
    if (count == -2 && end_flag) {
      printf("   end of track after %d / %d bytes (waited for bytes %ld times)\n", position,
             state.total, waits);
      return position == state.total ? 0 : -1;
    }
    if (count != -2) {
      printf("   crateway_readtrack returned %d at %d\n", count, position);
      return -1;
    }
    if (state.code != -1 && state.code != CRATEWAY_LOAD_COMPLETE &&
        state.code != CRATEWAY_LOAD_PROGRESS) {
      printf("<- track %d: the download failed\n", state.code);
      return -1;
    }
    if (now_ms() - last_progress > STALL_MS) {
      printf("   no new bytes for %d ms at %d / %d\n", STALL_MS, position, state.total);
      return -1;
    }
    ++waits;
    pause_ms(RETRY_MS);
  }
}

static int play_track(const struct crateway_plugin* plugin, int32_t slot, int64_t track_id) {
  static int deck_tag; /* the track callback's user_data */
  host_follow_track(track_id);
  printf("-> crateway_opentrack(slot %d, track %lld)\n", slot, (long long)track_id);
  crateway_reader* reader = plugin->opentrack(slot, track_id, &deck_tag);
  if (reader == NULL) {
    /* A refusal is reported through the track callback before opentrack returns. */
    printf("<- no reader: track code %d\n", host_track_state().code);
    return -1;
  }
  const int outcome = read_to_end(plugin, slot, reader);
  const struct track_state state = host_track_state();
  printf("<- track %d: %d of %d bytes stored, %ld track callbacks\n", state.code, state.available,
         state.total, state.updates);
  /* One release, for the host's reference. The library keeps the reader open in case a deck
   * loads the track again and closes it once it has been idle for ten seconds, at the next
   * crateway_opentrack or crateway_close; shutting the client down ends it in any case. */
  printf("-> crateway_closetrack(slot %d)\n", slot);
  plugin->closetrack(slot, reader);
  return outcome;
}

static int parse_options(int argc, char** argv, struct options* options) {
  *options = (struct options){.search = "night",
                              .client_id = "crateway-demo-host-0123456789abcdef",
                              .redirect_uri = "crateway-c-host://login"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (strcmp(name, "--plugin") == 0) {
      options->plugin = value;
    } else if (strcmp(name, "--data") == 0) {
      options->data_folder = value;
    } else if (strcmp(name, "--key-block") == 0) {
      options->key_block_file = value;
    } else if (strcmp(name, "--ca") == 0) {
      options->ca_file = value;
    } else if (strcmp(name, "--search") == 0) {
      options->search = value;
    } else if (strcmp(name, "--client-id") == 0) {
      options->client_id = value;
    } else if (strcmp(name, "--redirect-uri") == 0) {
      options->redirect_uri = value;
    } else if (strcmp(name, "--slot") == 0) {
      options->slot = (int32_t)strtol(value, NULL, 10);
    } else {
      return -1;
    }
  }
  const int complete = argc % 2 == 1 && options->plugin && options->data_folder &&
                       options->key_block_file && options->slot >= 0 && options->slot <= 3;
  return complete ? 0 : -1;
}

int main(int argc, char** argv) {
  struct options options;
  if (parse_options(argc, argv, &options) != 0) {
    fprintf(stderr,
            "usage: crateway-c-host --plugin PATH --data DIR --key-block FILE [--ca FILE]\n"
            "                       [--search TEXT] [--client-id ID] [--redirect-uri URI]"
            " [--slot 0..3]\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  /* Before any thread exists: libcurl's global set-up is not thread-safe. It is never undone,
   * since the plug-in's threads may still use libcurl for a moment after crateway_close. */
  curl_global_init(CURL_GLOBAL_DEFAULT);

  int32_t key_block_length = 0;
  uint8_t* key_block = read_key_block(options.key_block_file, &key_block_length);
  if (key_block == NULL) {
    fprintf(stderr, "crateway-c-host: cannot read the key block %s\n", options.key_block_file);
    return 1;
  }
  struct crateway_plugin plugin;
  char error[512];
  if (crateway_plugin_load(&plugin, options.plugin, error, sizeof error) != 0) {
    fprintf(stderr, "crateway-c-host: %s\n", error);
    free(key_block);
    return 1;
  }

  /* Callbacks first: crateway_init may report code 1 before it returns. */
  plugin.setCallbacks(options.slot, host_on_status, host_on_result, host_on_track);
  printf("-> crateway_init(slot %d, data folder %s)\n", options.slot, options.data_folder);
  plugin.init(options.slot, options.client_id, "c-host", key_block, key_block_length,
              options.redirect_uri, options.data_folder);
  free(key_block); /* the client keeps its own copy */

  int outcome = log_in(&plugin, &options);
  if (outcome == 0) {
    const int64_t track_id = search(&plugin, &options);
    outcome = track_id != 0 ? play_track(&plugin, options.slot, track_id) : -1;
  }
  printf("-> crateway_close(slot %d)\n", options.slot);
  plugin.close(options.slot);
  host_events_clear();
  printf(outcome == 0 ? "c host: done\n" : "c host: failed\n");
  return outcome == 0 ? 0 : 1;
}
