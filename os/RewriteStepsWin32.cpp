// The steps of the settings rewrite on Windows (os/RewriteSteps.h).
#include <string>

#include "os/FileErrors.h"
#include "os/Paths.h"
#include "os/RewriteSteps.h"
#include "os/SystemErrors.h"
#include "os/TemporaryFiles.h"
#include "os/TestSeams.h"
#include "os/WaitOut.h"
#include "os/Win32.h"

namespace os::detail {

namespace {

using win32::Narrow;
using win32::UniqueFileHandle;

// The full name of the open file, links followed, in the "\\?\" form; empty when the system
// cannot tell it (GetLastError says why).
std::wstring FinalPath(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(n);  // too short: n counts the terminator here
  }
}

}  // namespace

RewriteTarget PlaceOf(const std::string& shown) {
  const PathParts parts = SplitPath(shown);
  RewriteTarget place;
  place.folder = parts.folder.empty() ? ".\\" : std::string(parts.folder);
  place.name = parts.name;
  return place;
}

RewriteTarget ResolveForRewrite(const std::string& shown) {
  if (HasZeroByte(shown)) throw ZeroByteInName("Cannot write", shown, ERROR_INVALID_NAME);
  CheckFault(FileOperation::Probe, "Cannot write", shown);
  std::wstring final = SystemPath(shown);
  DWORD attributes = GetFileAttributesW(final.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (KindOf(code) != FileError::Kind::NotFound) throw ErrorFrom(code, "Cannot write", shown);
  } else {
    // The file the path finally names is the one replaced, beside which the new one is written;
    // a link at the path stays as it is. Asked of every file, not only of those that show as a
    // link: Wine shows a symbolic link of the Unix file system as the file it names, and tells
    // its final name only through the handle.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    UniqueFileHandle named(CreateFileW(
        final.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (named) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(named.Get(), &info)) ThrowLastError("Cannot write", shown);
      attributes = info.dwFileAttributes;
      const std::wstring resolved = FinalPath(named.Get());
      if (!resolved.empty())
        final = resolved;
      else if (link)
        ThrowLastError("Cannot write", shown);
      // A file system that cannot tell the name (some network redirectors) has the file at the
      // path given, unless it is a link.
    } else if (link) {
      const DWORD code = GetLastError();
      if (KindOf(code) == FileError::Kind::NotFound)
        throw DanglingLink("Cannot write", shown, code);
      throw ErrorFrom(code, "Cannot write", shown);
    }
    // A file that cannot be opened even to read its attributes is refused by the probe below.
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw NotAFile("Cannot write", shown, true, ERROR_ACCESS_DENIED);

  RewriteTarget target = PlaceOf(Narrow(final));
  target.exists = attributes != INVALID_FILE_ATTRIBUTES;
  target.keep = FILE_ATTRIBUTE_NORMAL;
  if (!target.exists) return target;

  // Refuse wherever a direct write would be refused (read-only attribute, denied ACL, a file
  // held open without write sharing beyond a brief wait). Delete access too, which the replace
  // needs: a holder that does not share delete shows here, before anything is created.
  const DWORD code = WaitingOutHolders([&]() -> DWORD {
    UniqueFileHandle probe(CreateFileW(final.c_str(), GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return probe ? ERROR_SUCCESS : GetLastError();
  });
  if (code != ERROR_SUCCESS) throw ErrorFrom(code, "Cannot write", shown);
  // The new file carries the old one's attributes from the start: Windows' replace keeps them
  // anyway, a rename (and Wine's replace) gives the file those of the new one.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((attributes & kKept) != 0) target.keep = attributes & kKept;
  return target;
}

UniqueNativeFile CreateNewFile(const std::string& path, const RewriteTarget& target,
                               const std::string& shown) {
  const std::wstring wide = SystemPath(path);
  UniqueNativeFile h(
      CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, target.keep, nullptr));
  if (h) return h;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
      GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return h;
  throw ErrorFrom(code, "Cannot write", shown);
}

// The file was closed a moment ago: a scanner or an indexer may be reading it just now, and one
// that does not share delete stands in the way of its rename.
void RenameFile(const std::string& from, const std::string& to, const std::string& shown) {
  CheckFault(FileOperation::Rename, "Cannot write", shown);
  const std::wstring source = SystemPath(from), destination = SystemPath(to);
  const DWORD code = WaitingOutHolders([&]() -> DWORD {
    return MoveFileExW(source.c_str(), destination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : GetLastError();
  });
  if (code != ERROR_SUCCESS) throw ErrorFrom(code, "Cannot write", shown);
}

// Windows has no call that flushes a folder's names (FlushFileBuffers refuses a folder's
// handle). The renames of a rewrite are made with MOVEFILE_WRITE_THROUGH instead. Microsoft
// documents it as "does not return until the file is actually moved on the disk", and spells out
// the guarantee only for a move made as a copy and a delete (to another volume), whose copy is
// flushed before the call returns; for a rename within a volume it names no mechanism. It does
// not promise that a disk with a write cache has kept the change, and ReplaceFileW takes no such
// flag at all. What stands after a power cut is therefore the whole old text or the whole new
// one (the new file was flushed before any name changed, and NTFS logs a rename as one step),
// not necessarily the new one. The test of the flush calls counts what this program asks of the
// system, and in which order; it cannot show what a disk kept, and it sees nothing of a rename's
// write-through, which is a flag of the call and no call of its own.
void FlushFolder(const std::string&) {}

void MoveIntoPlace(const std::string& temp, const std::string& aside, const RewriteTarget& target,
                   const std::string& shown, bool& tempIsOnlyCopy) {
  tempIsOnlyCopy = false;
  const std::wstring from = SystemPath(temp);
  const std::wstring to = SystemPath(target.folder + target.name);
  auto injected = [&](FileOperation operation) -> DWORD {
    return ShouldFail(operation, shown) ? static_cast<DWORD>(InjectedCode(operation))
                                        : ERROR_SUCCESS;
  };
  auto rename = [&](DWORD flags) -> DWORD {
    if (const DWORD code = injected(FileOperation::Replace); code != ERROR_SUCCESS) return code;
    return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
  };
  auto renameOver = [&] { return rename(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); };
  // Keeps the old file's identity: ACL, streams, creation time, attributes.
  auto replace = [&]() -> DWORD {
    if (const DWORD code = injected(FileOperation::Replace); code != ERROR_SUCCESS) return code;
    return ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
  };
  // The new file's content is nowhere but in temp: it stays there for the next read to put back.
  auto keptInTemp = [&](DWORD code) {
    tempIsOnlyCopy = true;
    return FileError(
        KindOf(code), static_cast<long>(code), shown,
        DescribeFailure("Cannot write", shown,
                        win32::SystemErrorText(code) + "; the new content is in \"" + temp + "\"",
                        static_cast<long>(code)));
  };

  DWORD code = ERROR_NOT_SUPPORTED;
  if (!target.exists && win32::RunningUnderWine()) {
    // Under Wine a symbolic link of the Unix file system that names nothing is not there for any
    // call, and a rename without MOVEFILE_REPLACE_EXISTING takes its place (measured: the link
    // became a regular file). A hard link is never made over anything; the temporary name then
    // goes (unchecked: a leftover is swept by a later rewrite).
    code = injected(FileOperation::Replace);
    if (code == ERROR_SUCCESS)
      code = WaitingOutHolders([&]() -> DWORD {
        return CreateHardLinkW(to.c_str(), from.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
      });
    if (code == ERROR_SUCCESS) RemoveUnchecked(temp);
    if (code == ERROR_ALREADY_EXISTS && GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES)
      throw DanglingLink("Cannot write", shown, static_cast<long>(code));
  }
  if (!target.exists) {
    // Nothing to keep: a rename creates the file (also where the file system has no hard links).
    if (code != ERROR_SUCCESS && code != ERROR_ALREADY_EXISTS)
      code = WaitingOutHolders([&] { return rename(MOVEFILE_WRITE_THROUGH); });
  } else if (win32::RunningUnderWine()) {
    // Wine's rename is one rename(2), and there is no ACL or stream that it would lose (the
    // attributes the new file has already). Wine refuses it with "access denied" while any other
    // handle is open on the file, whatever that handle shares.
    code = WaitingOutHolders(renameOver, ERROR_ACCESS_DENIED);
    if (code == ERROR_ACCESS_DENIED) {
      // Held for longer, by a program that shares delete (the probe showed that much). Wine's
      // ReplaceFileW is not atomic: it moves the old file aside and deletes it before it moves
      // the new one in, and a process killed between those steps left no file at the path
      // (measured: 18 of 76 kills during a 6 MB rewrite; 2 of 76 beside a holder). The same two
      // moves are made here with the new file under its complete name, so that the next read
      // puts it in place after such a kill; then the old file goes (unchecked: a leftover of
      // this naming is swept by a later rewrite).
      const std::wstring old = SystemPath(aside);
      code = injected(FileOperation::Rename);
      if (code == ERROR_SUCCESS)
        code = WaitingOutHolders([&]() -> DWORD {
          return MoveFileExW(to.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                              : GetLastError();
        });
      if (code == ERROR_SUCCESS) {
        code = WaitingOutHolders([&] { return rename(MOVEFILE_WRITE_THROUGH); });
        if (code != ERROR_SUCCESS) {
          // The old file back where it was, or else the new one is the only copy.
          if (WaitingOutHolders([&]() -> DWORD {
                return MoveFileExW(old.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)
                           ? ERROR_SUCCESS
                           : GetLastError();
              }) != ERROR_SUCCESS)
            throw keptInTemp(code);
        } else {
          RemoveUnchecked(aside);
        }
      }
    }
  } else {
    code = WaitingOutHolders(replace);
    // The probe showed write and delete access, so these are refusals of what ReplaceFileW asks
    // beyond a rename (WRITE_DAC on a share with "Change" permission, a file system without the
    // calls it makes), not of a holder: a rename still puts the new content in place.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION)
      code = WaitingOutHolders(renameOver);
  }
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // Nothing stands at the path any more (the old file is gone, or moved aside under a name the
    // system does not tell), and the new content is still under its temporary name: move it into
    // place, or keep it there, where it is the only copy. Should a file stand there after all,
    // the new content takes its place as any rewrite's does.
    code = WaitingOutHolders(renameOver);
    if (code == ERROR_SUCCESS) return;
    throw keptInTemp(code);
  }
  if (code != ERROR_SUCCESS) throw ErrorFrom(code, "Cannot write", shown);
}

}  // namespace os::detail
