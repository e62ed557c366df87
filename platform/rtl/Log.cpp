/*
 * Sends log lines to one process-wide sink, or to standard error while that is empty. The same
 * lock covers calling and replacing the sink, so once SetSink returns, the previous sink is no
 * longer running. A capture relies on this when it puts the former sink back.
 */
#include "rtl/Log.h"

#include <cstdio>

#include "rtl/Format.h"

namespace Vexaris {
namespace {

// Never destroyed: worker threads an application leaves running at exit() still log while the
// statics are torn down.
std::mutex& SinkLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

Log::TSink& CurrentSink() {
  static Log::TSink& sink = *new Log::TSink;
  return sink;
}

}  // namespace

void Log::d(const std::string& AMessage) {
  std::lock_guard guard(SinkLock());
  // The sink runs under a lock that is not recursive, so it must not log or call SetSink itself.
  if (CurrentSink()) {
    CurrentSink()(AMessage);
  } else {
    std::fprintf(stderr, "%s\n", AMessage.c_str());
  }
}

void Log::d(const std::string& AFormat, std::initializer_list<TValue> AArgs) { d(Format(AFormat, AArgs)); }

Log::TSink Log::SetSink(TSink ASink) {
  std::lock_guard guard(SinkLock());
  TSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(ASink);
  return previous;
}

TLogCapture::TLogCapture() {
  FPrevious = Log::SetSink([this](const std::string& line) {
    std::lock_guard guard(FLock);
    FLines.push_back(line);
  });
}

// Nested captures must end in reverse order, or a sink pointing to a destroyed capture comes back.
TLogCapture::~TLogCapture() { Log::SetSink(std::move(FPrevious)); }

std::vector<std::string> TLogCapture::Lines() const {
  std::lock_guard guard(FLock);
  return FLines;
}

bool TLogCapture::Contains(const std::string& AFragment) const {
  std::lock_guard guard(FLock);
  for (const auto& line : FLines) {
    if (line.find(AFragment) != std::string::npos) return true;
  }
  return false;
}

void TLogCapture::Clear() {
  std::lock_guard guard(FLock);
  FLines.clear();
}

}  // namespace Vexaris
