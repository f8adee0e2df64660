/*
 * libcrateway: the streaming-service plug-in for DJ hosts.
 *
 * A host loads libcrateway.so, registers three callbacks per slot and drives up to four
 * independent client slots (0 to 3) through the thirteen functions below. The slot number
 * also selects the service environment: 0 crateway staging, 1 crateway production,
 * 2 groovefarm staging, 3 groovefarm production.
 *
 * Threads. Every function returns at once. Outcomes that need the network or a download
 * arrive later on the library's own threads:
 *   - status and result callbacks run on the threads that deliver network answers, with the
 *     slot's client lock held: from inside them, do not call back into the same slot and then
 *     wait for another thread that does;
 *   - track callbacks carrying download progress run on those threads too;
 *   - an outcome that is known immediately (a refused query or open, a stored-login check at
 *     init) is delivered on the calling thread before the function returns.
 * Call crateway_init and crateway_close of a slot while no other call for that slot runs, and
 * call the track functions (opentrack, track_addref, readtrack, closetrack, reportPosition)
 * from one thread at a time.
 *
 * Lifetimes. Every text passed to a callback is valid only during that call: copy what you
 * keep. A request handle returned by crateway_query is only an identifier; it is freed when its
 * result callback returns. A reader handle returned by crateway_opentrack stays valid until
 * the last crateway_closetrack of it (and the idle rule) has closed it.
 */
#ifndef CRATEWAY_CRATEWAY_H
#define CRATEWAY_CRATEWAY_H

#include <stdint.h>

#if defined(CRATEWAY_BUILDING_LIBRARY)
#define CRATEWAY_API __attribute__((visibility("default")))
#else
#define CRATEWAY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct crateway_request crateway_request; /* identifies one crateway_query */
typedef struct crateway_reader crateway_reader;   /* one deck's view of an open track */

/* Results of the functions that return an integer. */
enum {
  CRATEWAY_OK = 0,
  CRATEWAY_NO_CLIENT = -1,   /* the slot has no client (crateway_init not called) */
  CRATEWAY_NOT_FOUND = -2,   /* no such handle, action or data */
  CRATEWAY_BAD_ARGUMENT = -3 /* a slot outside 0..3, a null text where one is needed, ... */
};

/* Codes of the status callback. */
enum {
  CRATEWAY_STATUS_LOGIN_SUCCESS = 0, /* text: "Login success." */
  CRATEWAY_STATUS_AUTHORIZE = 1,     /* text: the authorisation URL to open in a browser */
  CRATEWAY_STATUS_LOGIN_FAILED = 2,  /* text: what went wrong */
  CRATEWAY_STATUS_STOP_PLAYBACK = 3, /* text: "Stop playback." (another device plays) */
  CRATEWAY_STATUS_LOGGED_OUT = 4     /* text: the logout URL to open in a browser */
};

/* Codes of the result callback. */
enum {
  CRATEWAY_RESULT_OK = 0,             /* body: the service's answer */
  CRATEWAY_RESULT_LOGIN_REQUIRED = 1, /* "Login required." */
  CRATEWAY_RESULT_REFRESHING = 2,     /* "Refreshing user, try again later." */
  CRATEWAY_RESULT_CONNECTION = 3,     /* transport failure or unexpected status; body null */
  CRATEWAY_RESULT_OUT_OF_MEMORY = 4,  /* "Out of memory." */
  CRATEWAY_RESULT_DISK = 5,           /* "Disk read/write error." */
  CRATEWAY_RESULT_NOT_AUTHORIZED = 6, /* "401 Not Authorized (not authenticated)" */
  CRATEWAY_RESULT_FORBIDDEN = 7,      /* "403 Forbidden (user does not have rights)" */
  CRATEWAY_RESULT_NOT_FOUND = 8       /* "404 Not Found" */
};

/* Codes of the track callback (load statuses). */
enum {
  CRATEWAY_LOAD_COMPLETE = 0, /* the whole track is stored: total == available */
  CRATEWAY_LOAD_PROGRESS = 1, /* more bytes are readable: see available */
  CRATEWAY_LOAD_LOGIN_REQUIRED = 2,
  CRATEWAY_LOAD_LOGIN_PENDING = 3,
  CRATEWAY_LOAD_CONNECTION_FAILED = 4,
  CRATEWAY_LOAD_OUT_OF_MEMORY = 5,
  CRATEWAY_LOAD_TOO_MANY_OPEN = 6,
  CRATEWAY_LOAD_STORAGE_ERROR = 9,
  CRATEWAY_LOAD_UNKNOWN_TRACK = 10,
  CRATEWAY_LOAD_DOWNLOAD_ERROR = 11,
  CRATEWAY_LOAD_LOCKER_FULL = 12,
  CRATEWAY_LOAD_DEVICE_IN_USE = 13, /* another device of the user is playing */
  CRATEWAY_LOAD_CANCELLED = 14
};

/* HTTP methods of crateway_query (a non-null body always makes the request a POST). */
enum {
  CRATEWAY_METHOD_GET = 0,
  CRATEWAY_METHOD_POST = 1,
  CRATEWAY_METHOD_PUT = 2,
  CRATEWAY_METHOD_PATCH = 3,
  CRATEWAY_METHOD_DELETE = 4
};

/* Kinds of crateway_get_playlist. */
enum {
  CRATEWAY_PLAYLIST_LIST = 0,   /* the user's playlists */
  CRATEWAY_PLAYLIST_TRACKS = 1, /* the tracks of one playlist */
  CRATEWAY_PLAYLIST_OFFLINE = 2 /* the tracks kept in the offline locker */
};

/* Actions of crateway_offline. */
enum { CRATEWAY_OFFLINE_REMOVE = 0, CRATEWAY_OFFLINE_ADD = 1 };

/* Login, logout and playback-stop events. */
typedef void (*crateway_status_callback)(int32_t slot, int32_t code, const char* text);

/* The outcome of crateway_query and crateway_get_playlist. For a paged answer next and previous
 * are ready to pass back to crateway_query (or absolute URLs of another host); page and pages
 * are 0 when the answer did not say. Offline answers (a local playlist copy, the locker) carry a
 * null request, count == per_page == the number of entries, and page 1 of 1. */
typedef void (*crateway_result_callback)(int32_t slot, void* user_data, crateway_request* request,
                                         int32_t code, const char* body, const char* next,
                                         const char* previous, int32_t count, int32_t per_page,
                                         int32_t page, int32_t pages);

/* State and download progress of a track opened with crateway_opentrack or stored with
 * crateway_offline. total is the track's size in bytes, available how many bytes from the
 * start may be read now. A refusal before any reader exists carries -1, -1 and a null reader. */
typedef void (*crateway_track_callback)(int32_t slot, void* user_data, int64_t track_id,
                                        int32_t code, int32_t total, int32_t available,
                                        crateway_reader* reader);

/* Stores the three callbacks of a slot (null allowed); returns the slot. May be called before or
 * after crateway_init. */
CRATEWAY_API int32_t crateway_setCallbacks(int32_t slot, crateway_status_callback status_cb,
                                           crateway_result_callback result_cb,
                                           crateway_track_callback track_cb);

/* Creates the slot's client on first call (later calls keep it and only resume the stored
 * login) and returns 0. data_folder is created if missing (its parent must exist) and holds
 * every file of the client. The status callback reports the outcome of the stored-login check;
 * code 1 with the authorisation URL may arrive before this function returns. */
CRATEWAY_API int32_t crateway_init(int32_t slot, const char* client_id, const char* reserved_text,
                                   const uint8_t* key_block, int32_t key_block_length,
                                   const char* redirect_uri, const char* data_folder);

/* With the code from the authorisation redirect: exchanges it and logs the user in. With null:
 * resumes the stored login. */
CRATEWAY_API int32_t crateway_login(int32_t slot, const char* code);

/* Logs out, deletes the stored login and reports code 4 with the logout URL. */
CRATEWAY_API int32_t crateway_logout(int32_t slot);

/* Shuts the slot's client down and empties the slot. The callbacks stay registered. */
CRATEWAY_API void crateway_close(int32_t slot);

/* Sends a request for any API path on behalf of the logged-in user. Returns the request handle
 * that the result callback will carry, or null without client. */
CRATEWAY_API crateway_request* crateway_query(int32_t slot, const char* path, void* user_data,
                                              int32_t method, const char* const* param_names,
                                              const char* const* param_values, int32_t param_count,
                                              const char* const* header_names,
                                              const char* const* header_values,
                                              int32_t header_count, const char* body);

/* Lists playlists (kind 0), one playlist's tracks (kind 1) or the offline locker (kind 2). */
CRATEWAY_API int32_t crateway_get_playlist(int32_t slot, int32_t kind, int64_t playlist_id,
                                           void* user_data);

/* Opens a track for a deck: returns a reader at once (null on refusal, reported through the
 * track callback) and downloads the track if it is not stored yet. */
CRATEWAY_API crateway_reader* crateway_opentrack(int32_t slot, int64_t track_id, void* user_data);

/* Shares a reader with one more deck: one more crateway_closetrack is then needed. */
CRATEWAY_API int32_t crateway_track_addref(int32_t slot, crateway_reader* reader);

/* Copies up to length bytes from position into buffer. Returns the count copied, -2 when
 * nothing is readable there yet (*end_flag is set to 1 once the end of a complete track is
 * reached), -1 on a read failure, -3 on a bad argument. */
CRATEWAY_API int32_t crateway_readtrack(int32_t slot, crateway_reader* reader, uint8_t* buffer,
                                        int32_t position, int32_t length, uint8_t* end_flag);

/* Releases one reference of a reader. A released reader stays open for ten seconds in case a
 * deck opens the track again. */
CRATEWAY_API void crateway_closetrack(int32_t slot, crateway_reader* reader);

/* Reports a deck's play position in milliseconds; feeds play reporting and keeps the reader
 * from being closed as idle. */
CRATEWAY_API int32_t crateway_reportPosition(int32_t slot, int64_t track_id, int32_t position);

/* Adds a track to the offline locker (action 1, downloading it if needed) or removes it
 * (action 0). */
CRATEWAY_API int32_t crateway_offline(int32_t slot, int64_t track_id, int32_t action,
                                      void* user_data);

#ifdef __cplusplus
}
#endif

#endif /* CRATEWAY_CRATEWAY_H */
