// A store header that reaches up into the client: the layering check must refuse it.
#include "client/client.h"
