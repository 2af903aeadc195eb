/*
 * Runs programs together with everything they start, and lets tests read, write and list files and
 * change the process's environment for a while. A run starts one process, waits for it, then walks
 * down the process tree under one shared time limit, so files written by a grandchild can be read
 * once the run has returned. Paths are UTF-16 inside and are turned to UTF-8 for comparisons and
 * messages. The current folder and the variables belong to the whole process and pass to programs
 * started later, so the scoped types put the old values back.
 */
#include "wine_support.h"

#include <tlhelp32.h>

#include <memory>

namespace wine_test {
namespace {

// Windows has two values for "no handle": CreateFileW and the snapshot call return
// INVALID_HANDLE_VALUE, OpenProcess returns null. unique_ptr itself skips only null, so the other
// is tested here.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Ids of the running processes whose parent is `parent`.
std::vector<DWORD> children_of(DWORD parent) {
  std::vector<DWORD> children;
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    // A process listed as its own parent, as the idle process with id 0 is, would make the walk
    // down the tree call itself without end.
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) {
      children.push_back(entry.th32ProcessID);
    }
  }
  return children;
}

// Waits for the descendants of `parent` that are still running.
bool wait_for_descendants(DWORD parent, DWORD deadline) {
  for (const DWORD child : children_of(parent)) {
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, child));
    if (!process) continue;  // already gone
    const DWORD now = ::GetTickCount();
    // The times are unsigned, so subtracting past the deadline would give a huge wait. With 0 the
    // wait only asks whether the process has ended, and one that has still counts as done.
    const DWORD left = deadline > now ? deadline - now : 0;
    if (::WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) return false;
    // The child's own children are looked up after it has ended, when it can start no more. Its
    // handle is still open here, so its id can't have passed to another process.
    if (!wait_for_descendants(child, deadline)) return false;
  }
  return true;
}

}  // namespace

// The first call measures, the second fills. With an explicit length no terminator is counted.
// Empty text returns early because the system call treats a length of 0 as an error.
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring own_folder() {
  std::wstring path(32768, L'\0');
  // Cutting to the returned length drops the unused zeros, which would otherwise stay part of the
  // string. The folder is returned without a trailing backslash, so callers add their own.
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Gives nothing when the program can't be started, or when it or a descendant found still running
// outlasts the limit.
std::optional<Finished> run_and_wait(const std::wstring& application,
                                     const std::wstring& command_line, DWORD limit_ms) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring line = command_line;
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return std::nullopt;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Taken before the first wait so that the limit covers the whole tree: if the program uses 50 of
  // 120 seconds, its descendants have 70 left.
  const DWORD deadline = ::GetTickCount() + limit_ms;
  if (::WaitForSingleObject(process.get(), limit_ms) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 99);
    return std::nullopt;
  }
  Finished done;
  done.pid = info.dwProcessId;
  ::GetExitCodeProcess(process.get(), &done.exit_code);
  // The process is gone but its id stays taken while this handle is open, so the
  // programs it started still name it as their parent.
  if (!wait_for_descendants(done.pid, deadline)) return std::nullopt;
  return done;
}

// A file that can't be opened gives nothing, while an empty one gives an empty string. Sharing for
// writing lets the file be opened while another program still has it open to write.
std::optional<std::string> read_bytes(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buffer[65536];
  DWORD n = 0;
  while (::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
    data.append(buffer, n);
  return data;
}

// An existing file is replaced, so a test can write the same package path again in a loop.
bool write_bytes(const std::wstring& path, const std::string& bytes) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
         n == bytes.size();
}

std::optional<std::wstring> read_utf16_file(const std::wstring& path) {
  auto bytes = read_bytes(path);
  // An odd number of bytes can't be whole UTF-16 units.
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::wstring text(bytes->size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low byte comes first: 0x41 0x00 gives 'A'. Without the unsigned casts, a byte such as
    // 0xE9 would be negative and set the upper bits as well.
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                   (static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8));
  }
  // The byte order mark goes, so that comparisons start at the text itself.
  if (text.starts_with(L'\xFEFF')) text.erase(0, 1);
  return text;
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    // Windows lists these two entries in ordinary folders, so a new folder would otherwise not
    // count as empty.
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

std::vector<std::wstring> folders_starting_with(const std::wstring& parent,
                                                const std::wstring& prefix) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((parent + L"\\" + prefix + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    // The pattern matches files as well, and only folders are wanted. What is kept is the full
    // path, not the bare name.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      found.push_back(parent + L"\\" + data.cFileName);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return found;
}

std::wstring temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  std::wstring folder(buffer, ::GetTempPathW(MAX_PATH + 1, buffer));
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  // The system ends this path with a backslash; it is cut off because callers append one with the
  // name.
  return folder;
}

ScopedVariable::ScopedVariable(const std::wstring& name, const wchar_t* value) : name_(name) {
  std::wstring buffer(32768, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  const DWORD n =
      ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // A length of 0 means either an empty value or no variable, and only the missing one sets an
  // error, hence the reset before the call. before_ stays unset for a missing variable, and the
  // destructor then passes null, which removes it again.
  if (n > 0 || ::GetLastError() == ERROR_SUCCESS) before_ = buffer.substr(0, n);
  ::SetEnvironmentVariableW(name.c_str(), value);
}

ScopedVariable::~ScopedVariable() {
  ::SetEnvironmentVariableW(name_.c_str(), before_ ? before_->c_str() : nullptr);
}

// Programs started by run_and_wait inherit this folder, so a relative TMP is resolved against it
// in them too.
ScopedCurrentFolder::ScopedCurrentFolder(const std::wstring& folder) {
  std::wstring buffer(32768, L'\0');
  before_ =
      buffer.substr(0, ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  ::SetCurrentDirectoryW(folder.c_str());
}

ScopedCurrentFolder::~ScopedCurrentFolder() { ::SetCurrentDirectoryW(before_.c_str()); }

std::string system_message(DWORD code) {
  wchar_t buffer[4096];
  // Inserts are left as they stand because no arguments are passed for them. The system picks the
  // language, so tests compare against this text rather than fixed words.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, 4096, nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
  return narrow(std::wstring(buffer, n));
}

std::wstring environment(const std::wstring& name) {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buffer, 32768);
  // When the buffer is too small the call returns the size needed, not a count of characters
  // written, so that case gives an empty string. An unset variable gives one too.
  return std::wstring(buffer, n < 32768 ? n : 0);
}

}  // namespace wine_test
