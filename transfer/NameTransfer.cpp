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
  // The first protected-name file that yields a name serves the whole process. Only "absent"
  // (or a folder of that name) lets the pass go on without it: a file that cannot be looked at
  // ends the pass here, since a pass without its protected names would overwrite them. Anything
  // else at that path is left to the open, which refuses it with an error naming it.
  const std::string protectedPath = scenarioFolder + "RBNAM.BIN";
  if (ProtectedNamesEmpty()) {
    const os::PathKind found = os::ProbeFile(protectedPath);
    if (found == os::PathKind::File || found == os::PathKind::Other)
      LoadProtectedNames(protectedPath);
  }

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

    const OfficerRecord asRead = saveRecord;
    const std::string name = NewName(scenarioRecord.Name());
    std::memset(saveRecord.name, 0, kNameSize);
    std::memcpy(saveRecord.name, name.data(), std::min(name.size(), kNameSize));
    // Written at once: a later failure leaves every earlier record rewritten.
    save.Seek(i);
    save.Write(&saveRecord, &asRead);
  }

  // The completion message promises that the names are on the disk: a write failure that the
  // system reports only at the flush or the close (a network share, a USB stick) ends the pass.
  save.Flush();
  scenario.Close();
  save.Close();
  notice(kCompletionMessage);
}

}  // namespace transfer
