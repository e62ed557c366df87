#pragma once
// Programs a test runs (tools, the demo, a process that holds a file) are started by a launcher
// process the test main forks before anything else runs, while the process has one thread. A
// process whose other threads run under a sanitizer must not fork to start one: the child can
// hang before exec on a lock another thread held at the fork (the address sanitizer's stack
// store, say). A test that forks to run its own code in a child does so through ForkAlone.
#include <sys/types.h>

#include <string>

namespace Vexaris::Testing {

// Called first in main(): forks the launcher.
void StartLauncher();
// Starts "/bin/sh -c ACommand" through the launcher; its process id, or -1.
pid_t StartProgram(const std::string& ACommand);
// Waits for a program StartProgram started; its status as waitpid gives it, or -1.
int WaitProgram(pid_t APid);
// StartProgram and WaitProgram: a status as std::system gives it.
int RunProgram(const std::string& ACommand);
// What ACommand prints on its standard output; AStatus gets its status when given.
std::string ProgramOutput(const std::string& ACommand, int* AStatus = nullptr);
// fork() once the process runs one thread only (waiting up to five seconds for threads to end);
// -1 with errno EAGAIN when others still run, so a test fails instead of hanging in a child.
pid_t ForkAlone();

}  // namespace Vexaris::Testing
