/*
 * One GET of the authorisation page with libcurl, redirections not followed, and the code taken
 * from the Location. Runs on the main thread; libcurl's global set-up is done by main.
 */
#include "authorise.h"

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The page's body is not needed: only the redirection counts. */
static size_t discard(char* data, size_t size, size_t count, void* unused) {
  (void)data, (void)unused;
  return size * count;
}

/* The value of parameter `name` in the query of url, copied; NULL when absent or empty. */
static char* query_parameter(const char* url, const char* name) {
  const char* query = strchr(url, '?');
  const size_t name_length = strlen(name);
  for (const char* at = query; at != NULL; at = strchr(at + 1, '&')) {
    const char* pair = at + 1;
    if (strncmp(pair, name, name_length) == 0 && pair[name_length] == '=') {
      const char* value = pair + name_length + 1;
      const size_t length = strcspn(value, "&#");
      if (length == 0) {
        return NULL;
      }
      char* copy = malloc(length + 1);
      if (copy != NULL) {
        memcpy(copy, value, length);
        copy[length] = '\0';
      }
      return copy;
    }
  }
  return NULL;
}

char* authorise_in_browser(const char* url, const char* ca_file, char* error, size_t error_size) {
  CURL* curl = curl_easy_init();
  if (curl == NULL) {
    snprintf(error, error_size, "libcurl could not be set up");
    return NULL;
  }
  char curl_error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url);
  if (ca_file != NULL) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  char* code = NULL;
  char* location = NULL;
  const CURLcode outcome = curl_easy_perform(curl);
  if (outcome != CURLE_OK) {
    snprintf(error, error_size, "%s",
             curl_error[0] != '\0' ? curl_error : curl_easy_strerror(outcome));
  } else if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
             location != NULL && (code = query_parameter(location, "code")) != NULL) {
    error[0] = '\0';
  } else {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    snprintf(error, error_size, "HTTP status %ld, %s", status,
             location != NULL ? "redirected without a code" : "no redirection");
  }
  curl_easy_cleanup(curl);
  return code;
}
