// Bind mounts that a test plants inside a drive, as containers do, and that vanish with the
// test's process: it enters a mount namespace of its own (each test case runs as a process of
// its own under ctest), with every mount in it private so that none reaches the host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vyxtest {

class PrivateMounts {
 public:
  // Enters the namespace (once per process). Unavailable() then says why it could not.
  PrivateMounts();
  // Unmounts what it mounted, the last first, so that the temporary directories can go.
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // Empty when mounts can be made; else why not (no privilege, no namespaces on this host).
  const std::string& Unavailable() const { return unavailable_; }
  // Mounts from (a file or a directory) at to, made first as an empty file or directory where
  // nothing is. Throws when the mount fails.
  void Bind(const std::filesystem::path& from, const std::filesystem::path& to);

 private:
  std::string unavailable_;
  std::vector<std::filesystem::path> mounted_;
};

}  // namespace vyxtest
