// A vocabulary header that includes a library beyond the standard one: refused as well.
#include <spdlog/logger.h>
