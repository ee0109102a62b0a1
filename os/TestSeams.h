// The inside of the test seams that os/Os.h declares (SetFaultHook, SetFaultCode,
// SystemFlushesSoFar), for the platform code that honours them.
#pragma once

#include <cstddef>
#include <string>

#include "os/Os.h"

namespace os::detail {

// Asks the fault test hook; true means the operation must fail.
bool ShouldFail(FileOperation operation, const std::string& path);
// The system code an injected fault fails with: the one set by SetFaultCode, else fallback.
long FaultCodeOr(long fallback);

// A failing disk or stick takes the start of a write and then reports the error: File::WriteAt
// writes this many bytes of its buffer of n bytes before it raises an injected write fault
// (SetTornWriteLength).
std::size_t BytesBeforeWriteFault(std::size_t n);

// Counts one call that asks the system to make a file (or a folder) durable: SystemFlushesSoFar.
void CountSystemFlush(bool folder);

}  // namespace os::detail
