/*
 * The example's stand-in for the user's browser. A real host opens the authorisation URL in a
 * browser or web view and watches for the redirection to its redirect_uri; the reference
 * service approves at once, so one HTTPS request without following the redirection shows the
 * Location that the browser would be sent to. Called on the main thread.
 */
#ifndef CRATEWAY_EXAMPLE_C_HOST_AUTHORISE_H
#define CRATEWAY_EXAMPLE_C_HOST_AUTHORISE_H

#include <stddef.h>

/* Fetches url (trusting ca_file, or the system's CAs when it is NULL) and returns a copy of the
 * "code" parameter of the redirection's Location, or NULL when there was none; then error
 * holds why (libcurl's error text, or the answer that came instead). The caller frees the
 * result. */
char* authorise_in_browser(const char* url, const char* ca_file, char* error, size_t error_size);

#endif /* CRATEWAY_EXAMPLE_C_HOST_AUTHORISE_H */
