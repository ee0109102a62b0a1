// The copy into the VirtualStore at a game file's first write (os/gameview/FirstWriteCopy.h).
#include <algorithm>
#include <vector>

#include "os/FileErrors.h"
#include "os/Paths.h"
#include "os/SystemErrors.h"
#include "os/TemporaryFiles.h"
#include "os/TestSeams.h"
#include "os/WaitOut.h"
#include "os/Win32.h"
#include "os/gameview/FirstWriteCopy.h"

namespace os::detail {

namespace {

using win32::UniqueFileHandle;

// Renames the open file to path without replacing a file there. The handle needs delete access.
DWORD RenameWithoutReplacing(HANDLE file, const std::string& path) {
  const std::wstring name = SystemPath(path);
  // The name with its terminator, which the call reads although FileNameLength counts without it.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
             ? ERROR_SUCCESS
             : GetLastError();
}

// Removes the temporary file that only file holds: marked for deletion through the handle, so
// that it goes when the handle closes, whoever opens it meanwhile; else by name once closed.
void Discard(UniqueFileHandle& file, const std::string& path) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  const bool marked =
      SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose);
  file.Reset();  // unchecked: the file is being removed
  if (!marked) RemoveUnchecked(path);
}

// The original's attributes that its copy takes, as the system's copy takes them.
DWORD AttributesOf(HANDLE original) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(original, &info)) return 0;
  return (info.dwFileAttributes & kKept) != 0 ? info.dwFileAttributes & kKept
                                              : FILE_ATTRIBUTE_NORMAL;
}

// Writes the whole content of the original, read at its offsets, to the file's start.
void CopyContent(HANDLE original, HANDLE file, const std::string& shown) {
  std::vector<char> block(64 * 1024);
  for (std::uint64_t offset = 0;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(original, block.data(), static_cast<DWORD>(block.size()), &done, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return;
      ThrowLastError("Cannot copy to", shown);
    }
    if (done == 0) return;
    WriteAllOf(file, std::string_view(block.data(), done), shown);
    offset += done;
  }
}

}  // namespace

bool CopiedAtFirstWrite(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

UniqueNativeFile CopyAtFirstWrite(NativeFile original, const std::string& originalPath,
                                  const std::string& copy) {
  auto failure = [&](DWORD code) {
    return FileError(KindOf(static_cast<long>(code)), static_cast<long>(code), copy,
                     DescribeFailure("Cannot copy \"" + originalPath + "\" to", copy,
                                     win32::SystemErrorText(code), static_cast<long>(code)));
  };
  // Every folder on the way, as the system creates them for the game.
  const std::string_view folder = SplitPath(copy).folder;
  for (std::size_t slash = folder.find('\\', 3); slash != std::string_view::npos;
       slash = folder.find('\\', slash + 1)) {
    if (!CreateDirectoryW(SystemPath(std::string(folder.substr(0, slash))).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      throw failure(GetLastError());
  }
  RemoveAbandonedLeftovers(std::string(folder), std::string(SplitPath(copy).name), false);

  const DWORD attributes = AttributesOf(original);
  if (attributes == 0) throw failure(GetLastError());
  UniqueFileHandle file;
  std::string temp;
  WithFreshNumber(
      [&](const std::string& number) {
        temp = copy + std::string(kBeingWritten) + number;
        // Delete access for the rename through this handle; only readers may share it.
        file = UniqueFileHandle(CreateFileW(SystemPath(temp).c_str(),
                                            GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                            nullptr, CREATE_NEW, attributes, nullptr));
        if (file) return true;
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
        throw failure(code);
      },
      copy);
  try {
    CopyContent(original, file.Get(), copy);  // asks the hook Write, with copy
    FlushToDisk(file.Get(), copy);
    CheckFault(FileOperation::Rename, "Cannot write", copy);
    // A program that opened the file sharing everything (a scanner) may stand in the way for a
    // moment.
    const DWORD code = WaitingOutHolders([&] { return RenameWithoutReplacing(file.Get(), copy); });
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
      throw FileError(
          FileError::Kind::Changed, static_cast<long>(code), copy,
          DescribeFailure("Cannot write", copy,
                          "another program (the game, or another copy of this program) made this "
                          "copy of \"" +
                              originalPath + "\" after it was opened here, so nothing was written",
                          static_cast<long>(code)));
    if (code != ERROR_SUCCESS) throw failure(code);
  } catch (const FileError&) {
    Discard(file, temp);
    throw;
  }
  return UniqueNativeFile(file.Release());
}

}  // namespace os::detail
