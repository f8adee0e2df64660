// FaultTable: the faults that tests set by path prefix. The request pipeline takes the fault for
// each request on its answer thread; tests set and clear them from theirs. Guarded by mutex_.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_FAULT_TABLE_H
#define CRATEWAY_TOOLS_DEVSERVICE_FAULT_TABLE_H

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "dev_service.h"

namespace crateway::devservice {

class FaultTable {
 public:
  void set(const std::string& path_prefix, Fault fault);
  void clear();

  // The fault of the longest prefix of path, counted as used once; a fault whose remaining
  // count reaches zero is dropped.
  std::optional<Fault> take(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, Fault> faults_;  // by path prefix; guarded by mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_FAULT_TABLE_H
