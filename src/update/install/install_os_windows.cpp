// The Windows calls of the install path. Every text crosses to the system as UTF-16
// and comes back as UTF-8 (unpaired surrogates in their three-byte form).

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <memory>

#include "update/install/install_os.h"
#include "update/install/windows_cmdline.h"
#include "util/utf8.h"

namespace zorvik::update::os {
namespace {

// UTF-8 (and lone surrogates in three-byte form) to UTF-16; a byte that starts no
// sequence becomes U+FFFD, and so does an overlong or out-of-range sequence.
std::wstring widen(std::string_view text) {
  std::wstring out;
  // One unit per byte is the upper bound: four bytes give at most two units, and a bad byte gives
  // one.
  out.reserve(text.size());
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  // The least code point of a sequence of each length: below it the form is overlong.
  constexpr std::uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  for (std::size_t i = 0; i < text.size();) {
    const std::uint8_t lead = byte(i);
    // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
    // and 0xF5 upward would pass U+10FFFF; all of them get length 0.
    const std::size_t len = lead < 0x80   ? 1
                            : lead < 0xC2 ? 0
                            : lead < 0xE0 ? 2
                            : lead < 0xF0 ? 3
                            : lead < 0xF5 ? 4
                                          : 0;
    // Counts the lead byte plus the continuation bytes really present, stopping at the end of the
    // text so that the decoding below never reads past it.
    std::size_t have = 1;
    while (have < len && i + have < text.size() && (byte(i + have) & 0xC0) == 0x80) ++have;
    std::uint32_t cp = 0xFFFD;
    if (len == 0 || have < len) {
      // Steps over the lead byte alone, so a valid character right after a cut sequence survives:
      // E2 82 followed by "a" gives two U+FFFD and then "a".
      i += 1;
    } else {
      // Strips the length marker from the lead byte. For C3 A9 the length is 2, the mask 0x1F
      // leaves 3, and adding the six bits 0x29 gives U+00E9.
      cp = len == 1 ? lead : lead & (0x7Fu >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + k) & 0x3Fu);
      // E0 80 80 decodes to 0, below 0x800, and becomes a single U+FFFD. Surrogate values are
      // deliberately let through: ED A0 80 gives D800, which is how a name from narrow() returns
      // to the system unchanged.
      if (cp < LEAST[len] || cp > 0x10FFFF) cp = 0xFFFD;
      i += len;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten bits 0x200
      // give DE00.
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

// UTF-16 to UTF-8; an unpaired surrogate keeps its three-byte form.
std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(text[i]);
    // Only a high surrogate directly followed by a low one is joined. D83D before "a" stays alone
    // and is written as ED A0 BD, which widen() turns back into D83D.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Code points below 0x80 have already been handled, so the length is at least 2. For U+00E9
    // the lead byte is 0xC0 | 3 = C3 and the loop adds A9.
    const int len = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // The lead byte: as many high bits set as the sequence has bytes, then a zero.
    out += static_cast<char>(((0xFF00u >> len) & 0xFFu) | (cp >> (6 * (len - 1))));
    for (int k = len - 2; k >= 0; --k) out += static_cast<char>(0x80u | ((cp >> (6 * k)) & 0x3Fu));
  }
  return out;
}

OsError last_error() {
  // Must run straight after the failed call, since later system calls may replace the code.
  const DWORD code = ::GetLastError();
  // Both codes mean a taken name: folder creation reports the first, creating a new file the
  // second.
  return OsError{code, code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS};
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, and unique_ptr skips only
    // null by itself.
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Opening with backup semantics follows links and opens folders too.
Handle open_for_metadata(const std::string& path) {
  // Zero access rights are enough to query a file, and full sharing avoids conflicts with other
  // users of it. A failed open leaves INVALID_HANDLE_VALUE in the Handle, so callers must compare
  // with that; a null test would miss it.
  return Handle(::CreateFileW(widen(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Calls `fill(buffer, size)` (which returns the length written, or the size needed
// when the buffer is too small, or 0 on failure) with a buffer that grows until it fits.
template <typename Fill>
std::optional<std::wstring> grow_until_it_fits(Fill fill) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    const DWORD n = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // On success the length excludes the closing NUL and so stays below the buffer size; a result
    // equal to or above the size means the text did not fit.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    // Starting from 260, an answer of 400 gives max(520, 401) = 520. Doubling also makes progress
    // when the call names no useful size, and the attempt limit ends the loop if the needed size
    // keeps growing.
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, n + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string error_text(std::uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (n == 0 || message == nullptr) {
    text = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(::GetLastError()) + ")";
  } else {
    // System messages usually end in a line break, which would split the text before the code
    // added below.
    std::wstring_view view(message, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n')) view.remove_suffix(1);
    text = narrow(view);
  }
  // The system allocated the message, so it must go back through LocalFree, and only after its
  // text has been copied.
  if (message != nullptr) ::LocalFree(message);
  return text + " (os error " + std::to_string(code) + ")";
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // Behind the "\\?\" prefix Windows no longer turns '/' into '\', so a slash would be taken as
  // part of a name.
  if (out.starts_with("\\\\?\\")) {
    // The system takes such a path as it is: write it again with '\' alone.
    for (auto& c : out) {
      if (c == '/') c = '\\';
    }
  }
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

OsResult<std::string> temp_folder() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  GetTempPath2 get_temp_path2 = nullptr;
  // Looked up at run time, because linking to GetTempPath2W directly would keep the program from
  // starting on a Windows that lacks it.
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    get_temp_path2 = reinterpret_cast<GetTempPath2>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")));
  }
  auto folder = grow_until_it_fits([&](wchar_t* buffer, DWORD size) {
    // These calls take the size before the buffer; the lambda puts the arguments in the order each
    // call needs.
    return get_temp_path2 != nullptr ? get_temp_path2(size, buffer) : ::GetTempPathW(size, buffer);
  });
  if (!folder) return util::Err{last_error()};
  return narrow(*folder);
}

OsResult<std::string> absolute_path(const std::string& path) {
  const std::wstring wide = widen(path);
  auto full = grow_until_it_fits([&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
  });
  if (!full) return util::Err{last_error()};
  return narrow(*full);
}

OsResult<void> create_folder(const std::string& path) {
  if (!::CreateDirectoryW(widen(path).c_str(), nullptr)) return util::Err{last_error()};
  return util::Ok{};
}

OsResult<void> remove_file(const std::string& path) {
  if (!::DeleteFileW(widen(path).c_str())) return util::Err{last_error()};
  return util::Ok{};
}

OsResult<std::vector<std::string>> list_folder(const std::string& path) {
  WIN32_FIND_DATAW data{};
  // The search takes a pattern, not a folder, and already delivers the first entry; hence the loop
  // that tests at its end.
  HANDLE find = ::FindFirstFileW(widen(join_path(path, "*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return util::Err{last_error()};
  std::vector<std::string> names;
  OsError failure;
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (::FindNextFileW(find, &data));
  // The loop ends both at the last entry and on an error, and only this code tells them apart. It
  // is read before FindClose, which could replace it; on an error the gathered names are dropped.
  if (::GetLastError() != ERROR_NO_MORE_FILES) failure = last_error();
  ::FindClose(find);
  if (failure.code != 0) return util::Err{failure};
  return names;
}

bool path_present(const std::string& path) {
  return open_for_metadata(path).get() != INVALID_HANDLE_VALUE;
}

OsResult<NewFile> NewFile::create(const std::string& path, Mode mode) {
  // Sharing is 0, so nobody else can open the file while this handle is open; a setup program has
  // to be closed before it can be started. CREATE_NEW fails on an existing file, which
  // last_error() reports as already_exists.
  HANDLE file = ::CreateFileW(
      widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
      mode == Mode::Installer ? CREATE_NEW : CREATE_ALWAYS,
      mode == Mode::Installer ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return util::Err{last_error()};
  return NewFile(reinterpret_cast<std::intptr_t>(file));
}

NewFile::~NewFile() {
  // -1 marks a moved-from or closed file and is also the integer value of INVALID_HANDLE_VALUE.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

OsResult<void> NewFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit length, so a larger span goes out in pieces of at most 1 GiB;
    // casting the whole size would cut it.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, chunk, &written,
                     nullptr)) {
      return util::Err{last_error()};
    }
    done += written;
  }
  return util::Ok{};
}

OsResult<void> NewFile::close() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Cleared first, so the destructor does not close the handle a second time, even when closing
  // fails here.
  handle_ = -1;
  if (!::CloseHandle(file)) return util::Err{last_error()};
  return util::Ok{};
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = widen(name);
  auto value = grow_until_it_fits([&](wchar_t* buffer, DWORD size) {
    ::SetLastError(ERROR_SUCCESS);
    // Returns 0 both for a missing variable and for an empty one. The error code cleared
    // beforehand tells them apart, because a call that succeeds need not reset it.
    return ::GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
  });
  // Nothing without an error: set to an empty value, which is a value.
  if (!value && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
  std::string text = value ? narrow(*value) : std::string();
  // A value with an unpaired surrogate comes out of narrow() in the three-byte form and is refused
  // here, so it counts as not set.
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

OsResult<std::string> executable_path() {
  auto path = grow_until_it_fits([](wchar_t* buffer, DWORD size) -> DWORD {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, size);
    // Reporting one more than the size makes grow_until_it_fits() try again with a larger buffer,
    // since this call returns a cut path without naming the size it needs.
    return n == size ? size + 1 : n;  // a full buffer may be a cut one
  });
  if (!path) return util::Err{last_error()};
  return narrow(*path);
}

util::Result<std::string> executable_folder() {
  auto module = executable_path();
  if (!module) return util::err("unknown path");
  const Handle file = open_for_metadata(*module);
  if (file.get() == INVALID_HANDLE_VALUE) return util::err("unknown path");
  // Asking the open file for its name resolves links and yields the "\\?\" form, which join_path()
  // handles specially.
  auto final_path = grow_until_it_fits([&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file.get(), buffer, size, FILE_NAME_NORMALIZED);
  });
  if (!final_path) return util::err("unknown path");
  const auto cut = final_path->find_last_of(L"\\/");
  if (cut == std::wstring::npos) return util::err("unknown path");
  // "\\?\C:\App\x.exe" gives "\\?\C:\App"; the separator is dropped because join_path() adds one.
  return narrow(std::wstring_view(*final_path).substr(0, cut));
}

std::uint32_t process_id() { return ::GetCurrentProcessId(); }

std::vector<std::string> process_arguments() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv != nullptr) {
    // The texts are copied before the array is freed; it is one block, so a single LocalFree
    // releases all of them.
    for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
    ::LocalFree(argv);
  }
  if (args.empty()) args.emplace_back();
  return args;
}

util::Result<void> shell_execute(const std::string& program, const std::string& parameters) {
  const std::wstring file = widen(program);
  const std::wstring params = widen(parameters);
  const HINSTANCE started =
      ::ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW);
  // The result is a status number in the guise of a handle: values above 32 mean success, and
  // there is nothing to close.
  if (reinterpret_cast<std::intptr_t>(started) > 32) return util::Ok{};
  return util::err(error_text(::GetLastError()));
}

util::Result<void> create_process(const std::string& program,
                                  const std::vector<std::string>& args) {
  auto line = windows_command_line(program, args);
  // A text that cannot be put on a command line ends the call before any process or handle is
  // created.
  if (!line) return util::err(std::move(line).error());
  const std::wstring application = widen(program);
  // Not const, because CreateProcessW may write into the command line buffer.
  std::wstring command_line = widen(*line);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The child gets inheritable copies of whichever standard handles this process has.
  Handle inherited[3];
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE* slots[3] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const HANDLE own = ::GetStdHandle(which[i]);
    // A program without a console may lack some or all of these handles; such a slot stays null in
    // startup.
    if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      // The array owns the copy and startup only borrows it, so the copies stay open across
      // CreateProcessW and are closed on every return.
      inherited[i].reset(copy);
      *slots[i] = copy;
      any = true;
    }
  }
  // Without this flag the three slots are ignored, so it is set only when at least one was filled.
  if (any) startup.dwFlags |= STARTF_USESTDHANDLES;

  PROCESS_INFORMATION info{};
  // The program is named separately from the command line, so a path with spaces is not guessed at
  // and no search path is used. Inheritance must be TRUE for the copied standard handles to reach
  // the child.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
    return util::err(error_text(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return util::Ok{};
}

}  // namespace zorvik::update::os
