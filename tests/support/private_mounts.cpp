/*
 * Puts the process in its own mount namespace when the first object is built, then records each
 * bind mount so that destruction can detach it.
 */
#include "tests/support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vyxtest {
namespace fs = std::filesystem;

namespace {

// "" once the process is in a namespace of its own with private mounts, else the reason.
std::string EnterNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace: ") + std::strerror(errno);
  }
  // A new namespace copies the propagation of its mounts, so shared ones would still pass binds
  // back to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace

PrivateMounts::PrivateMounts() {
  // Later objects reuse this result, a failure included, without a second unshare.
  static const std::string why = EnterNamespace();
  unavailable_ = why;
}

PrivateMounts::~PrivateMounts() {
  // MNT_DETACH lets go even of a mount still in use.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

void PrivateMounts::Bind(const fs::path& from, const fs::path& to) {
  if (!unavailable_.empty()) throw std::runtime_error("no mounts: " + unavailable_);
  std::error_code ec;
  // The link itself is looked at, so a dangling one counts as present.
  if (!fs::exists(fs::symlink_status(to, ec))) {
    if (fs::is_directory(from)) {
      fs::create_directories(to);
    } else {
      fs::create_directories(to.parent_path());
      std::ofstream{to};
    }
  }
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind " + to.string());
  }
  mounted_.push_back(to);
}

}  // namespace vyxtest
