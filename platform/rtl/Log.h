#pragma once
// Stands in for the platform log (Log.d): one thread-safe sink that tests can capture.
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/Value.h"

namespace Vexaris {

class Log {
public:
  using TSink = std::function<void(const std::string&)>;

  // Writes one line to the current sink (standard error unless replaced).
  static void d(const std::string& AMessage);
  // Formats first (Format.h rules): Log::d("%s failed: %d", {Name, Code}).
  static void d(const std::string& AFormat, std::initializer_list<TValue> AArgs);
  // Replaces the sink; returns the previous one. An empty sink restores standard error.
  static TSink SetSink(TSink ASink);
};

// Collects every line written to the log while it lives (and still forwards nothing).
class TLogCapture {
public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<std::string> Lines() const;
  bool Contains(const std::string& AFragment) const;
  void Clear();

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
  Log::TSink FPrevious;
};

}  // namespace Vexaris
