#include "os/TestSeams.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "os/SystemErrors.h"

namespace os {

namespace {
FaultHook& Hook() {
  static FaultHook hook;
  return hook;
}
long& FaultCode() {
  static long code = 0;
  return code;
}
std::size_t& TornWriteLength() {
  static std::size_t bytes = 0;
  return bytes;
}
std::atomic<std::uint64_t> fileFlushes{0}, folderFlushes{0};
}  // namespace

void SetFaultHook(FaultHook hook) { Hook() = std::move(hook); }
void SetFaultCode(long code) { FaultCode() = code; }
void SetTornWriteLength(std::size_t bytes) { TornWriteLength() = bytes; }

SystemFlushes SystemFlushesSoFar() { return {fileFlushes.load(), folderFlushes.load()}; }

namespace detail {

bool ShouldFail(FileOperation operation, const std::string& path) {
  const FaultHook& hook = Hook();
  return hook && hook(operation, path);
}

long FaultCodeOr(long fallback) { return FaultCode() != 0 ? FaultCode() : fallback; }

std::size_t BytesBeforeWriteFault(std::size_t n) { return std::min(n, TornWriteLength()); }

void CountSystemFlush(bool folder) { ++(folder ? folderFlushes : fileFlushes); }

FileError InjectedFault(FileOperation operation, const std::string& what, const std::string& path) {
  return ErrorFrom(InjectedCode(operation), what, path);
}

void CheckFault(FileOperation operation, const std::string& what, const std::string& path) {
  if (ShouldFail(operation, path)) throw InjectedFault(operation, what, path);
}

}  // namespace detail

}  // namespace os
