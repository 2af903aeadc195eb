#pragma once

// What the tests under wine need of Windows beyond the code under test: starting a
// probe program and waiting for it and for the programs it started, reading the
// files the setup programs and scripts record, and UTF-16 conversion.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wine_test {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The folder that holds the running test program.
std::wstring own_folder();

struct Finished {
  DWORD pid = 0;
  DWORD exit_code = 0;
};

// Starts `application` with `command_line` (given whole, as Windows takes it), waits
// for it to end and then for every program it started to end. None when any of them
// outlives `limit_ms`.
std::optional<Finished> run_and_wait(const std::wstring& application,
                                     const std::wstring& command_line, DWORD limit_ms);

// The whole file as UTF-16 text (a UTF-16LE file, its byte order mark dropped).
std::optional<std::wstring> read_utf16_file(const std::wstring& path);
std::optional<std::string> read_bytes(const std::wstring& path);
bool write_bytes(const std::wstring& path, const std::string& bytes);

// Every name in `folder`, files and folders ("." and ".." left out).
std::vector<std::wstring> names_in(const std::wstring& folder);

// Folders in `parent` whose names begin with `prefix`.
std::vector<std::wstring> folders_starting_with(const std::wstring& parent,
                                                const std::wstring& prefix);

std::wstring temp_folder();

// An environment variable of this process, and so of the programs it starts, set (or
// unset, with none) for the scope; its value before is restored at the end.
class ScopedVariable {
 public:
  ScopedVariable(const std::wstring& name, const wchar_t* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> before_;
};

// The current folder of this process, and so of the programs it starts, for the scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::wstring& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::wstring before_;
};
// The system's message for an error code, without its line end.
std::string system_message(DWORD code);
std::wstring environment(const std::wstring& name);

}  // namespace wine_test
