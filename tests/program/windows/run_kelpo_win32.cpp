// The runner of support/run_kelpo.h on Windows: kelpo.exe as a child process
// (CreateProcessW) in a fresh directory, its standard streams on pipes.
// Facilities that only Linux has (another user, a full device, a file-size
// limit, a small tmpfs) fail the test that asks for them: such tests carry
// the ctest label linux-only and are left out of the Windows run.
#include "support/run_kelpo.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "program/windows/windows_test_support.h"

const char* const Banner = "\nKELPO Utility\nVersion 4.0, 1/23/88\nSupports Orvik \"squashed\" files\n\n";

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::string WindowsPath(const std::string& path) {
  // The build gives its paths the Unix way; wine shows the Unix root as Z:.
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

long long UnixSeconds(const FILETIME& time) {
  long long steps = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (steps - 116444736000000000LL) / 10000000LL;
}

std::vector<Entry> ListEntries(const std::string& directory) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Wide(directory) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    Entry entry;
    entry.name = Narrow(found.cFileName);
    entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size = (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.modified = UnixSeconds(found.ftLastWriteTime);
    entries.push_back(entry);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

namespace {

// An absolute path in the form under which every name is a file's (CON.ARC
// too) and no length limit applies.
std::wstring Literal(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() < 3 || wide[1] != L':' || (wide[2] != L'\\' && wide[2] != L'/')) return wide;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + wide;
}

}  // namespace

std::string MakeTempDirectory() {
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0) throw std::runtime_error("no temporary directory");
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring path = std::wstring(base, length) + L"kelpo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++serial);
    if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path);
  }
  throw std::runtime_error("cannot make a temporary directory");
}

void RemoveTree(const std::string& path) {
  std::wstring wide = Literal(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    for (const Entry& entry : ListEntries(path)) RemoveTree(path + "\\" + entry.name);
    RemoveDirectoryW(wide.c_str());
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(wide.c_str());
  } else {
    DeleteFileW(wide.c_str());
  }
}


Bytes ReadFileBytes(const std::string& path) {
  Bytes data;
  FILE* in = _wfopen(Literal(path).c_str(), L"rb");
  if (in == nullptr) return data;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) data.append(block, got);
  std::fclose(in);
  return data;
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
  FILE* out = _wfopen(Literal(path).c_str(), L"wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(data.data(), 1, data.size(), out);
  std::fclose(out);
}

namespace {

// One argument as the C runtime's parser of a command line reads it back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// The environment of this process with `changes` made, as CreateProcessW
// takes it.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& changes) {
  std::map<std::wstring, std::wstring> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != 0; p += std::wcslen(p) + 1) {
      std::wstring line = p;
      size_t equals = line.find(L'=', 1);
      if (equals != std::wstring::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) variables[Wide(name)] = Wide(value);
  std::wstring out;
  for (const auto& [name, value] : variables) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

void DrainPipe(HANDLE pipe, Bytes* into) {
  char block[65536];
  DWORD got;
  while (ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) into->append(block, got);
}

void FeedPipe(HANDLE pipe, const Bytes* text) {
  size_t fed = 0;
  while (fed < text->size()) {
    DWORD put;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(text->size() - fed, 65536));
    if (!WriteFile(pipe, text->data() + fed, piece, &put, nullptr)) break;
    fed += put;
  }
  CloseHandle(pipe);
}

HANDLE InheritedPipe(HANDLE& parentEnd, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read, write;
  if (!CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  parentEnd = childReads ? write : read;
  SetHandleInformation(parentEnd, HANDLE_FLAG_INHERIT, 0);
  return childReads ? read : write;
}

}  // namespace

KelpoResult RunKelpoIn(const std::string& directory, const KelpoRun& run) {
  KelpoResult result;
  if (run.asUnprivilegedUser || run.stdoutToFullDevice || run.fileSizeLimit >= 0 || run.tmpfsBytes >= 0) {
    ADD_FAILURE() << "this run needs a facility of Linux";
    return result;
  }
  for (const auto& [name, data] : run.files) WriteFileBytes(directory + "\\" + name, data);
  std::string program = WindowsPath(run.program.empty() ? KELPO_PATH : run.program);
  std::wstring line = Quoted(Wide(program));
  for (const std::string& argument : run.args) line += L" " + Quoted(Wide(argument));

  HANDLE inParent = nullptr, outParent, errParent;
  HANDLE inChild = nullptr;
  if (run.stdinKind == Stdin::Text) inChild = InheritedPipe(inParent, true);
  HANDLE outChild = InheritedPipe(outParent, false);
  HANDLE errChild = InheritedPipe(errParent, false);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inChild != nullptr ? inChild : INVALID_HANDLE_VALUE;
  startup.hStdOutput = run.stdoutClosed ? INVALID_HANDLE_VALUE : outChild;
  startup.hStdError = errChild;
  std::wstring environment = EnvironmentBlock(run.environment);
  PROCESS_INFORMATION process{};
  // Under a heavy load wine now and then fails a start with an internal
  // error, before the program has run at all: only such a start is tried
  // again, twice at most.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                             environment.data(), Wide(directory).c_str(), &startup, &process);
    startError = started ? 0 : GetLastError();
    if (startError != ERROR_INTERNAL_ERROR) break;
  }
  if (inChild != nullptr) CloseHandle(inChild);
  CloseHandle(outChild);
  CloseHandle(errChild);
  if (!started) {
    if (inParent != nullptr) CloseHandle(inParent);
    CloseHandle(outParent);
    CloseHandle(errParent);
    ADD_FAILURE() << "cannot start " << program << ": error " << startError;
    return result;
  }
  std::thread outReader(DrainPipe, outParent, &result.out);
  std::thread errReader(DrainPipe, errParent, &result.err);
  std::thread feeder;
  if (inParent != nullptr) feeder = std::thread(FeedPipe, inParent, &run.stdinText);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(run.timeoutSeconds) * 1000) == WAIT_TIMEOUT) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  outReader.join();
  errReader.join();
  if (feeder.joinable()) feeder.join();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  if (!result.timedOut) result.status = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(outParent);
  CloseHandle(errParent);

  for (const Entry& entry : ListEntries(directory)) {
    if (entry.directory || entry.link || entry.size > (256 << 20)) continue;
    result.files[entry.name] = ReadFileBytes(directory + "\\" + entry.name);
    result.modified[entry.name] = entry.modified;
  }
  return result;
}

void Snapshot(const std::string& path, const std::string& skip, std::map<std::string, std::string>& into) {
  for (const Entry& entry : ListEntries(path)) {
    std::string full = path + "\\" + entry.name;
    if (full == skip) continue;
    std::string kind = entry.link ? "link" : entry.directory ? "directory" : "file";
    std::string text = kind + ":" + std::to_string(entry.size) + ":" + std::to_string(entry.modified);
    if (!entry.directory && !entry.link) text.append(":").append(ReadFileBytes(full));
    into[full] = text;
    if (entry.directory && !entry.link) Snapshot(full, skip, into);
  }
}
