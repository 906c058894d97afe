/*
 * Runs the engine inside a Windows job object, so that it and its children can be ended and waited
 * for as one group. launch() creates the job, the suspended process, the assignment and the resume
 * in that order, then hands the job and process handles to a JobProcess. terminateJob() starts the
 * clock that waitAndRelease() counts against. Once waitAndRelease() has closed both handles and
 * set them to null, alive() reports false.
 */
#include "win_system.h"

#include <algorithm>

namespace zr::launcher::win32 {

namespace {

class JobProcess final : public EngineProcess {
public:
  JobProcess(HANDLE job, HANDLE process) : job_(job), process_(process) {}
  ~JobProcess() override {
    if (job_) CloseHandle(job_);  // kill-on-close ends whatever is left
    if (process_) CloseHandle(process_);
  }

  void terminateJob() override {
    if (!job_) return;
    TerminateJobObject(job_, 0);
    terminatedAt_ = GetTickCount64();
  }

  // One limit for the engine and the rest of its job: files are let go only once every process of
  // the job is gone, so the run folder can be deleted right after, and the wait never exceeds `limit`.
  void waitAndRelease(std::chrono::milliseconds limit) override {
    // The limit counts from terminateJob() if that came first: terminated at tick 10000 and called
    // at 10400 with a limit of 2000, the wait ends at 12000, so 1600 ms are left.
    const ULONGLONG start = terminatedAt_ ? terminatedAt_ : GetTickCount64();
    const ULONGLONG end = start + static_cast<ULONGLONG>(limit.count());
    auto left = [&]() -> DWORD {
      const ULONGLONG now = GetTickCount64();
      // The ticks are unsigned, so past the end a plain subtraction would wrap to a huge wait.
      return now >= end ? 0 : static_cast<DWORD>(end - now);
    };
    if (process_) {
      WaitForSingleObject(process_, left());
      CloseHandle(process_);
      process_ = nullptr;
    }
    if (job_) {
      for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        // A job has no handle state that signals "empty" here, so its process count is polled; a
        // failed query ends the loop too.
        if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0 || left() == 0)
          break;
        Sleep(std::min<DWORD>(20, left()));
      }
      CloseHandle(job_);
      job_ = nullptr;
    }
  }

  bool alive() override {
    DWORD code = 0;
    return process_ && GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE;
  }

private:
  HANDLE job_;
  HANDLE process_;
  ULONGLONG terminatedAt_ = 0;
};

// Call this before any cleanup, because CloseHandle can replace the last error.
Status fail(const char* what) {
  return Status::failure(std::string(what) + " failed (" + std::to_string(GetLastError()) + ")");
}

}  // namespace

Status WinProcessLauncher::launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return fail("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    Status st = fail("SetInformationJobObject");
    CloseHandle(job);
    return st;
  }

  const std::wstring application = plan.runner.wstring();
  // Not const: CreateProcessW may write into the command line buffer.
  std::wstring commandLine = widen(plan.commandLine);
  std::wstring block;
  // Entries "A=1" and "B=2" become A=1\0B=2\0\0; an empty list still needs two terminators.
  for (const std::string& entry : plan.environment) {
    block += widen(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  const std::wstring folder = plan.workingDirectory.wstring();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), folder.c_str(),
                      &si, &pi)) {
    Status st = fail("CreateProcessW");
    CloseHandle(job);
    return st;
  }
  // In the job before its first instruction, so everything it starts is in the job too.
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    Status st = fail("AssignProcessToJobObject");
    // The process is not in the job yet, so closing the job would leave it suspended for good; it
    // has to be ended directly.
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    return st;
  }
  // ResumeThread returns the previous suspend count, and -1 cast to DWORD on failure.
  if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    Status st = fail("ResumeThread");
    TerminateJobObject(job, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    return st;
  }
  CloseHandle(pi.hThread);
  out = std::make_unique<JobProcess>(job, pi.hProcess);
  return {};
}

std::vector<std::string> WinProcessLauncher::environment() {
  std::vector<std::string> out;
  LPWCH block = GetEnvironmentStringsW();
  if (!block) return out;
  // Each string ends in a NUL and an empty string ends the block, so the step is the length plus
  // one.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) out.push_back(narrow(p));
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace zr::launcher::win32
