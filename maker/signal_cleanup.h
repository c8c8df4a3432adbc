// Ending by a signal as a program should: SIGINT, SIGTERM and SIGHUP remove the temporary
// files of the run and take the progress line off the terminal, then end the program by that
// same signal. SIGXFSZ is ignored, so that a file-size limit makes a write fail ("File too
// large") instead of killing the program with its temporary files left behind.
//
// The handler may run at any moment, so what it needs lies in static storage and is only
// read there: the names of the temporary files (each relative to a directory descriptor) and
// whether the progress line is shown. Threads that the program starts block these signals,
// so the handler only ever interrupts the main thread.
#pragma once

#include <signal.h>

#include <string>

#include "maker/unique_fd.h"

namespace vyxa {

// Installs the handlers (a signal ignored when the program started stays ignored).
void InstallSignalCleanup();

// Blocks the ending signals on this thread while it lives. Threads started meanwhile keep
// them blocked for good; around a create and its registration it closes the gap in which a
// signal would leave the file behind.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

// A temporary file removed if a signal ends the program: name, relative to directory (or
// AT_FDCWD), is copied into static storage. Register it in a SignalBlock together with the
// create; Forget once the file is gone or renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { Forget(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // false when the name does not fit or every slot is taken: the file then stays unknown to
  // the handler, as it would have without one.
  bool Register(int directory, const char* name);
  void Forget();

 private:
  int slot_ = -1;
};

// A new file of a short name of its own (".vyxa-" and 12 random hex digits: it fits in any
// directory where the file it stands for fits) in directory, never one a planted name points
// to, made and registered at one stroke so that no signal leaves it behind. 0 or an errno value.
int CreateTemporaryFile(int directory, UniqueFd& file, std::string& name, TemporaryFile& cleanup);

// Told by the progress line whether it stands on the terminal.
void SetProgressLineShown(bool shown);

}  // namespace vyxa
