/* The public header used from a C11 translation unit, with every callback type spelled out. */
#include "crateway/crateway.h"

#include <stddef.h>

static void on_status(int32_t slot, int32_t code, const char* text) {
  (void)slot, (void)code, (void)text;
}

int main(void) {
  crateway_result_callback result_cb = NULL;
  crateway_track_callback track_cb = NULL;
  crateway_status_callback status_cb = on_status;
  (void)result_cb, (void)track_cb, (void)status_cb;
  return CRATEWAY_OK + CRATEWAY_LOAD_COMPLETE + CRATEWAY_RESULT_OK + CRATEWAY_STATUS_LOGIN_SUCCESS;
}
