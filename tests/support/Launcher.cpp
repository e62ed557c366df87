#include "support/Launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace Vexaris::Testing {
namespace {

int GLauncher = -1;  // our end of the launcher's socket
std::mutex GLauncherLock;

bool SendAll(int AFd, const void* AData, std::size_t ASize) {
  const auto* P = static_cast<const char*>(AData);
  while (ASize > 0) {
    const ssize_t N = ::send(AFd, P, ASize, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    P += N;
    ASize -= std::size_t(N);
  }
  return true;
}

bool ReceiveAll(int AFd, void* AData, std::size_t ASize) {
  auto* P = static_cast<char*>(AData);
  while (ASize > 0) {
    const ssize_t N = ::recv(AFd, P, ASize, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    P += N;
    ASize -= std::size_t(N);
  }
  return true;
}

// A request: 'S' and a command to start, or 'W' and a process id to wait for. The answer is one
// 64-bit number: the process id, or the status.
struct TRequest {
  char Kind;
  std::int64_t Value;  // the command's length, or the process id
};

[[noreturn]] void Serve(int AFd) {
  for (;;) {
    TRequest R{};
    if (!ReceiveAll(AFd, &R, sizeof R)) ::_exit(0);  // the tests ended
    std::int64_t Answer = -1;
    if (R.Kind == 'S' && R.Value >= 0 && R.Value < (1 << 20)) {
      // The folder, the command, then the environment, each ended by a zero byte.
      std::string Payload(std::size_t(R.Value), '\0');
      if (!ReceiveAll(AFd, Payload.data(), Payload.size())) ::_exit(0);
      std::vector<char*> Parts;
      for (std::size_t At = 0; At < Payload.size(); At += std::strlen(Payload.data() + At) + 1)
        Parts.push_back(Payload.data() + At);
      if (Parts.size() < 2) Parts.resize(2, const_cast<char*>(""));
      std::vector<char*> Environment(Parts.begin() + 2, Parts.end());
      Environment.push_back(nullptr);
      char Shell[] = "sh", Option[] = "-c";
      char* const Arguments[] = {Shell, Option, Parts[1], nullptr};
      const pid_t Child = ::fork();
      if (Child == 0) {
        if (::chdir(Parts[0]) == 0) ::execve("/bin/sh", Arguments, Environment.data());
        ::_exit(127);
      }
      Answer = Child;
    } else if (R.Kind == 'W') {
      int Status = 0;
      pid_t Got;
      while ((Got = ::waitpid(pid_t(R.Value), &Status, 0)) < 0 && errno == EINTR) {
      }
      Answer = Got < 0 ? -1 : Status;
    }
    if (!SendAll(AFd, &Answer, sizeof Answer)) ::_exit(0);
  }
}

std::int64_t Ask(const TRequest& ARequest, const std::string& APayload = std::string()) {
  const std::lock_guard Guard(GLauncherLock);
  std::int64_t Answer = -1;
  if (GLauncher < 0 || !SendAll(GLauncher, &ARequest, sizeof ARequest) ||
      !SendAll(GLauncher, APayload.data(), APayload.size()) || !ReceiveAll(GLauncher, &Answer, sizeof Answer)) {
    std::fprintf(stderr, "the launcher is gone\n");
    return -1;
  }
  return Answer;
}

int ThreadsOfProcess() {
  int Count = 0;
  if (DIR* D = ::opendir("/proc/self/task")) {
    while (const dirent* E = ::readdir(D))
      if (E->d_name[0] != '.') ++Count;
    ::closedir(D);
  }
  return Count;
}

}  // namespace

void StartLauncher() {
  int Ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) return;
  std::fflush(nullptr);
  const pid_t Launcher = ::fork();
  if (Launcher == 0) {
    ::close(Ends[0]);
    Serve(Ends[1]);
  }
  ::close(Ends[1]);
  if (Launcher < 0) {
    ::close(Ends[0]);
    return;
  }
  GLauncher = Ends[0];
}

// The program starts in this process's folder with its environment as they are now, as
// std::system would start it.
pid_t StartProgram(const std::string& ACommand) {
  char Folder[4096];
  std::string Payload = ::getcwd(Folder, sizeof Folder) ? Folder : "/";
  Payload += '\0';
  Payload += ACommand;
  Payload += '\0';
  for (char** E = environ; *E; ++E) {
    Payload += *E;
    Payload += '\0';
  }
  return pid_t(Ask({'S', std::int64_t(Payload.size())}, Payload));
}

int WaitProgram(pid_t APid) { return APid <= 0 ? -1 : int(Ask({'W', APid})); }

int RunProgram(const std::string& ACommand) { return WaitProgram(StartProgram(ACommand)); }

std::string ProgramOutput(const std::string& ACommand, int* AStatus) {
  char Name[] = "/tmp/vexaris-output-XXXXXX";
  const int Fd = ::mkstemp(Name);
  if (Fd < 0) return std::string();
  const int Status = RunProgram("(" + ACommand + ") > " + Name);
  std::string Output;
  char Buffer[4096];
  for (ssize_t N; (N = ::read(Fd, Buffer, sizeof Buffer)) > 0;) Output.append(Buffer, std::size_t(N));
  ::close(Fd);
  ::unlink(Name);
  if (AStatus) *AStatus = Status;
  return Output;
}

// The thread sanitizer keeps a background thread of its own, and makes fork safe around it.
#if defined(__SANITIZE_THREAD__)
constexpr int OwnThreads = 2;
#else
constexpr int OwnThreads = 1;
#endif

pid_t ForkAlone() {
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ThreadsOfProcess() > OwnThreads) {
    if (std::chrono::steady_clock::now() > End) {
      errno = EAGAIN;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fflush(nullptr);
  return ::fork();
}

}  // namespace Vexaris::Testing
