#include "transfer/NameTransfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "os/Os.h"
#include "transfer/NewName.h"
#include "transfer/ProtectedNames.h"
#include "transfer/RecordFile.h"
#include "transfer/Records.h"

namespace transfer {

namespace {

// The game keeps this many officers; records after them belong to other data.
constexpr std::uint64_t kOfficerCount = 1024;

}  // namespace

void TransferNames(const std::string& scenarioFolder, const std::string& saveFolder,
                   const Notice& notice) {
  // The first protected-name file that yields a name serves the whole process.
  const std::string protectedPath = scenarioFolder + "RBNAM.BIN";
  if (ProtectedNamesEmpty() && os::FileExists(protectedPath)) LoadProtectedNames(protectedPath);

  RecordFile scenario;
  scenario.Open(scenarioFolder + "BUSYO.BIN", kRecordSize);
  RecordFile save;
  save.Open(saveFolder + "BUSYO.BIN", kRecordSize);

  OfficerRecord scenarioRecord{};
  OfficerRecord saveRecord{};
  for (std::uint64_t i = 0; i < kOfficerCount; ++i) {
    scenario.Seek(i);
    scenario.Read(&scenarioRecord);
    save.Seek(i);
    save.Read(&saveRecord);
    if (saveRecord.Name() == scenarioRecord.Name()) continue;
    if (IsProtectedName(saveRecord.Name())) continue;

    const std::string name = NewName(scenarioRecord.Name());
    std::memset(saveRecord.name, 0, kNameSize);
    std::memcpy(saveRecord.name, name.data(), std::min(name.size(), kNameSize));
    // Written at once: a later failure leaves every earlier record rewritten.
    save.Seek(i);
    save.Write(&saveRecord);
  }

  scenario.Close();
  save.Close();
  notice(kCompletionMessage);
}

}  // namespace transfer
