// Rewrites a save slot's officer names from a scenario's.
#pragma once

#include <functional>
#include <string>

namespace transfer {

// Shows a plain message to the user; supplied by the window.
using Notice = std::function<void(const std::string& text)>;

// The message shown when a transfer has completed.
inline constexpr const char* kCompletionMessage = "データを書き換えました.";

// scenarioFolder and saveFolder end in "\". Rewrites saveFolder + "BUSYO.BIN" in place, makes it
// durable and closes it, then tells notice the completion message. Failures throw os::FileError
// and tell nothing.
void TransferNames(const std::string& scenarioFolder, const std::string& saveFolder,
                   const Notice& notice);

}  // namespace transfer
