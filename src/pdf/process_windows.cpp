#include "pdf/process_windows.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "pdf/reader.h"
#include "pdf/reader_errors.h"
#include "unicode/utf16_windows.h"

namespace quorvel::pdf {

namespace {

// Room in each pipe; the reader's records stream through the output pipe.
constexpr DWORD kPipeBytes = 1 << 16;

// The job's limits: one process, which dies with the last handle to the
// job, and the given CPU time and committed memory. Setting them again
// counts the CPU time afresh.
bool SetLimits(HANDLE job, const ReaderLimits& limits) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = info.BasicLimitInformation;
  basic.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  basic.ActiveProcessLimit = 1;
  if (limits.cpu_seconds > 0) {
    basic.LimitFlags |= JOB_OBJECT_LIMIT_JOB_TIME;
    basic.PerJobUserTimeLimit.QuadPart = static_cast<LONGLONG>(limits.cpu_seconds) * 10'000'000;
  }
  if (limits.address_space_bytes > 0) {
    basic.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.address_space_bytes);
  }
  return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) != 0;
}

// The handles a new reader inherits, and nothing else: only those named in
// the attribute list are passed on, and they are inheritable only while
// the process is created, one creation at a time, so that no reader started
// by another thread meanwhile takes a copy (a copy elsewhere would keep a
// pipe open after its reader died).
std::mutex& CreationMutex() {
  static std::mutex mu;
  return mu;
}

base::Status StartFailure(const std::string& step, DWORD err) {
  return ReaderFailure(step + ": " + WindowsErrorCause(err));
}

}  // namespace

std::string WindowsErrorCause(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return base::ErrnoCause(ENOENT);
    case ERROR_ACCESS_DENIED:
      return base::ErrnoCause(EACCES);
    case ERROR_BAD_EXE_FORMAT:
      return base::ErrnoCause(ENOEXEC);
    default:
      return base::LowerCause(std::system_category().message(static_cast<int>(err)));
  }
}

base::Status HelperProcess::Limit(const ReaderLimits& limits) const {
  if (!SetLimits(job_.get(), limits)) return StartFailure("limit reader", ::GetLastError());
  return {};
}

bool HelperProcess::HandOver(const ReaderLimits& limits) const {
  std::string message = EncodeHandOver(limits);
  DWORD written = 0;
  return ::WriteFile(input_.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
         written == message.size();
}

bool HelperProcess::Running() const {
  return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void HelperProcess::Kill() const {
  if (job_ && !::TerminateJobObject(job_.get(), kKilledExit) && process_) {
    ::TerminateProcess(process_.get(), kKilledExit);
  }
}

std::optional<DWORD> HelperProcess::Wait(DWORD timeout_ms) const {
  if (!process_) return std::nullopt;
  if (::WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) {
    Kill();
    if (::WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0) return std::nullopt;
  }
  DWORD status = 0;
  if (!::GetExitCodeProcess(process_.get(), &status)) return std::nullopt;
  return status;
}

base::Result<HelperProcess> StartHelper(const std::string& path, const std::string& arg,
                                        const ReaderLimits& limits) {
  std::wstring program = unicode::Widen(path);
  size_t name = program.find_last_of(L"\\/");
  if (program.find(L'.', name == std::wstring::npos ? 0 : name) == std::wstring::npos) {
    program += L".exe";
  }
  std::wstring command = L"\"" + program + L"\" " + unicode::Widen(arg);

  HelperProcess helper;
  helper.job_.Reset(::CreateJobObjectW(nullptr, nullptr));
  if (!helper.job_) return StartFailure("create job", ::GetLastError());
  if (!SetLimits(helper.job_.get(), limits)) return StartFailure("limit reader", ::GetLastError());

  std::lock_guard<std::mutex> lock(CreationMutex());
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE stdin_read = nullptr;
  HANDLE stdin_write = nullptr;
  HANDLE stdout_read = nullptr;
  HANDLE stdout_write = nullptr;
  if (!::CreatePipe(&stdin_read, &stdin_write, &inherit, kPipeBytes)) {
    return StartFailure("connect reader", ::GetLastError());
  }
  Handle child_input(stdin_read);
  helper.input_.Reset(stdin_write);
  if (!::CreatePipe(&stdout_read, &stdout_write, &inherit, kPipeBytes)) {
    return StartFailure("connect reader", ::GetLastError());
  }
  Handle child_output(stdout_write);
  helper.output_.Reset(stdout_read);
  Handle child_error(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
  if (!child_error) return StartFailure("open NUL", ::GetLastError());
  // Our ends stay here.
  ::SetHandleInformation(helper.input_.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(helper.output_.get(), HANDLE_FLAG_INHERIT, 0);

  HANDLE inherited[] = {child_input.get(), child_output.get(), child_error.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return StartFailure("prepare reader", ::GetLastError());
  }
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { ::DeleteProcThreadAttributeList(list); }
  } list_end{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return StartFailure("prepare reader", ::GetLastError());
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input.get();
  startup.StartupInfo.hStdOutput = child_output.get();
  startup.StartupInfo.hStdError = child_error.get();
  startup.lpAttributeList = attributes;

  // Suspended until it is in its job, so that no instruction of it runs
  // without the limits. Without a console: its standard handles are the
  // pipes and NUL, and a console would cost a console host per reader.
  PROCESS_INFORMATION info = {};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
    return StartFailure("start " + std::string(kReaderName), ::GetLastError());
  }
  helper.process_.Reset(info.hProcess);
  helper.pid_ = info.dwProcessId;
  Handle thread(info.hThread);
  if (!::AssignProcessToJobObject(helper.job_.get(), info.hProcess)) {
    DWORD err = ::GetLastError();
    ::TerminateProcess(info.hProcess, kKilledExit);
    return StartFailure("limit reader", err);
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    return StartFailure("start " + std::string(kReaderName), ::GetLastError());
  }
  return helper;
}

}  // namespace quorvel::pdf
