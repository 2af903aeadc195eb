#pragma once

// What the install path asks of the operating system, and nothing else: the Windows
// calls (install_os_windows.cpp) and their stand-ins on this system
// (install_os_posix.cpp). Everything above this seam is the same on both.
//
// Texts are UTF-8. On Windows a name that is not valid UTF-16 (an unpaired surrogate)
// is carried in the generalised three-byte form of that surrogate, so that it goes
// back to the system unchanged; is_valid_utf8 refuses that form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zorvik::update::os {

// errno here, GetLastError() on Windows.
struct OsError {
  std::uint32_t code = 0;
  bool already_exists = false;  // the name is taken (creating a folder or a new file)
};

template <typename T>
using OsResult = util::Result<T, OsError>;

// "<the system's message> (os error <code>)".
std::string error_text(std::uint32_t code);
inline std::string error_text(const OsError& error) { return error_text(error.code); }

#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = "\\/";
#else
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

// One separator between folder and name; none added when the folder ends in one.
std::string join_path(std::string_view folder, std::string_view name);

// The user's temporary folder as the system reports it (GetTempPath2W where the system
// has it, else GetTempPathW; here TMPDIR and its kin, else /tmp), which may be
// relative; the system's error when it reports none.
OsResult<std::string> temp_folder();

// The path made absolute against the current folder (GetFullPathNameW).
OsResult<std::string> absolute_path(const std::string& path);

OsResult<void> create_folder(const std::string& path);
OsResult<void> remove_file(const std::string& path);

// The names in a folder in the order the file system gives them ("." and ".." left out).
OsResult<std::vector<std::string>> list_folder(const std::string& path);

// True when the path's metadata can be read, links followed; a folder counts.
bool path_present(const std::string& path);

// A file created for writing, closed by close() or when it goes.
class NewFile {
 public:
  enum class Mode {
    Installer,  // never over an existing file; marked temporary on Windows
    Replace,    // an extracted entry: a later entry of the same name wins
  };
  static OsResult<NewFile> create(const std::string& path, Mode mode);

  NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  OsResult<void> write(std::span<const std::uint8_t> bytes);
  OsResult<void> close();

 private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// The variable's value when it is set and valid Unicode (an empty value is a value).
// Names match as Windows matches them: without regard to ASCII case.
std::optional<std::string> environment_variable(std::string_view name);

// The running program's path as the system reports it (GetModuleFileNameW on Windows).
OsResult<std::string> executable_path();
// The folder of the program's canonical path ("\\?\" form on Windows), or "unknown path".
util::Result<std::string> executable_folder();
std::uint32_t process_id();
// The program's arguments, the program itself first; never empty.
std::vector<std::string> process_arguments();

// Hands `program` to the system shell with the parameter text (ShellExecuteW, verb
// "open", SW_SHOW). Here: the program gets the text as its one argument, and a bare
// name is looked up on PATH. Errors are error_text texts.
util::Result<void> shell_execute(const std::string& program, const std::string& parameters);

// Starts `program` with `args` and does not wait for it (CreateProcessW with the
// Windows command line of the arguments). Errors: error_text texts, or "nul byte
// found in provided data" for a text holding a NUL.
util::Result<void> create_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace zorvik::update::os
