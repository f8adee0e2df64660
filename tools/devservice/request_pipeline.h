// RequestPipeline: what happens to every request before and after its route: it is recorded
// as received, the fault for its path (if any) delays it, replaces its answer or arms the cut,
// the stall or the drip of its body, and the route of the Router answers it. The one httplib
// handler of every Listener; runs on the answer threads; its parts lock for themselves.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_REQUEST_PIPELINE_H
#define CRATEWAY_TOOLS_DEVSERVICE_REQUEST_PIPELINE_H

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>

namespace crateway::devservice {

class FaultTable;
class RequestLog;
class Router;
class StopSignal;

class RequestPipeline {
 public:
  using AccessLog = std::function<void(const std::string& line)>;

  RequestPipeline(RequestLog& log, FaultTable& faults, const Router& router, const StopSignal& stop)
      : log_(log), faults_(faults), router_(router), stop_(stop) {}

  void handle(const httplib::Request& request, httplib::Response& response);

  // Called with "METHOD path status" after every answer; empty to stop.
  void set_access_log(AccessLog access_log);

 private:
  RequestLog& log_;
  FaultTable& faults_;
  const Router& router_;
  const StopSignal& stop_;
  std::mutex access_log_mutex_;
  AccessLog access_log_;  // guarded by access_log_mutex_
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_REQUEST_PIPELINE_H
