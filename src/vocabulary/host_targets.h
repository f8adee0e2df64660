// Where outcomes for the host go: the dispatcher signatures of the three host callbacks, the
// host's reader handle, and the two records that carry a dispatcher through the library (a
// result target for query, playlist and locker answers; a reader notification for track state
// and progress). The entry points make the dispatchers and hand them to each client at its
// creation; the client, the catalogue, the library and the track store pass the records on, on
// whichever thread reports. Plain records: no lock.
//
// A dispatcher receives the client first and forwards to the callback of every slot that holds
// that client; a client no longer in the slot table reaches nobody. The client and the parsed
// answer are opaque here: this floor of the library names them without knowing them.
#ifndef CRATEWAY_VOCABULARY_HOST_TARGETS_H
#define CRATEWAY_VOCABULARY_HOST_TARGETS_H

#include <cstdint>

namespace crateway {

struct Client;
struct JsonValue;

// What the host holds for a reader: a number that is never given out twice in the process, so a
// handle kept past its reader's close cannot name a reader made later, whatever address that
// reader got. The track store resolves it through its table of host readers; nobody ever turns
// it back into an address.
enum class ReaderHandle : uint64_t { none = 0 };

using StatusDispatcher = void (*)(Client* client, int32_t code, const char* text);

// The parsed answer (results) stays inside the library; the host gets the text.
using ResultFunction = void (*)(Client* client, void* user_value, void* request, int32_t code,
                                const char* text, const JsonValue* results, const char* next,
                                const char* previous, int32_t count, int32_t per_page, int32_t page,
                                int32_t pages);

using TrackDispatcher = void (*)(Client* client, void* user_data, int64_t track_id, int32_t code,
                                 int32_t total, int32_t available, ReaderHandle reader);

// A result-callback record: the function, its client and the host's user value.
struct ResultTarget {
  ResultFunction function = nullptr;
  Client* client = nullptr;
  void* user_value = nullptr;

  void report(void* request, int32_t code, const char* text, const JsonValue* results,
              const char* next, const char* previous, int32_t count, int32_t per_page, int32_t page,
              int32_t pages) const {
    if (function != nullptr) {
      function(client, user_value, request, code, text, results, next, previous, count, per_page,
               page, pages);
    }
  }
};

// A track-callback record: given with every open or locker addition and kept by the reader
// that reports to it. All null for the store's internal readers.
struct ReaderNotification {
  Client* context = nullptr;
  TrackDispatcher dispatcher = nullptr;
  void* user_data = nullptr;
  int64_t track_id = 0;

  void notify(int32_t code, int32_t total, int32_t available, ReaderHandle reader) const {
    if (dispatcher != nullptr) {
      dispatcher(context, user_data, track_id, code, total, available, reader);
    }
  }
};

}  // namespace crateway

#endif  // CRATEWAY_VOCABULARY_HOST_TARGETS_H
