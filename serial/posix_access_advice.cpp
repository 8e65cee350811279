#include "serial/posix_access_advice.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "os/posix_fd.h"

namespace k4950::serial {

namespace {

// Room for one entry of the password or group database; a large group (every
// member's name) needs more, and the lookups grow it on ERANGE.
constexpr std::size_t kEntryRoom = 4096;
constexpr std::size_t kLargestEntry = 1 << 20;

std::optional<passwd> LookUpUser(uid_t user, std::vector<char>& room) {
  for (room.resize(kEntryRoom); room.size() <= kLargestEntry; room.resize(room.size() * 2)) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(user, &entry, room.data(), room.size(), &found);
    if (error == ERANGE) continue;
    if (error != 0 || found == nullptr) return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

class SystemGroups final : public GroupDatabase {
 public:
  std::optional<std::string> GroupName(gid_t group) const override {
    std::vector<char> room;
    for (room.resize(kEntryRoom); room.size() <= kLargestEntry; room.resize(room.size() * 2)) {
      struct group entry {};
      struct group* found = nullptr;
      const int error = ::getgrgid_r(group, &entry, room.data(), room.size(), &found);
      if (error == ERANGE) continue;
      if (error != 0 || found == nullptr) return std::nullopt;
      return std::string(entry.gr_name);
    }
    return std::nullopt;
  }

  std::optional<std::string> UserName(uid_t user) const override {
    std::vector<char> room;
    const auto entry = LookUpUser(user, room);
    if (!entry) return std::nullopt;
    return std::string(entry->pw_name);
  }

  uid_t ProcessUser() const override { return ::geteuid(); }

  bool ProcessHasGroup(gid_t group) const override {
    if (::getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    if (got < 0) return false;
    return std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
  }

  // What a login would give the user: the groups that initgroups() sets up.
  bool LoginHasGroup(gid_t group) const override {
    std::vector<char> room;
    const auto user = LookUpUser(::geteuid(), room);
    if (!user) return false;
    if (user->pw_gid == group) return true;
    int count = 64;
    std::vector<gid_t> groups;
    for (int attempt = 0; attempt < 8; ++attempt) {
      groups.resize(static_cast<std::size_t>(count));
      int wanted = count;
      if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &wanted) >= 0) {
        groups.resize(static_cast<std::size_t>(wanted));
        return std::find(groups.begin(), groups.end(), group) != groups.end();
      }
      count = std::max(wanted, count * 2);
    }
    return false;
  }
};

// "crw-rw----", as ls shows it.
std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode)    ? "c"
                     : S_ISBLK(mode)  ? "b"
                     : S_ISDIR(mode)  ? "d"
                     : S_ISLNK(mode)  ? "l"
                     : S_ISFIFO(mode) ? "p"
                     : S_ISSOCK(mode) ? "s"
                                      : "-";
  const char* const letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    text.push_back((mode & (0400 >> bit)) != 0 ? letters[bit] : '-');
  }
  return text;
}

bool ReadAndWrite(mode_t mode, mode_t read, mode_t write) {
  return (mode & read) != 0 && (mode & write) != 0;
}

}  // namespace

const GroupDatabase& SystemGroupDatabase() {
  static const SystemGroups groups;
  return groups;
}

namespace {

// What a device's permissions say of the process: who may open it and
// where the process stands.
enum class Verdict {
  OpenToUser,      // the owner's or everyone's bits let the user in
  OwnerOnly,       // no group bits that help
  InGroupNow,      // the group may, and the process has the group
  InGroupAtLogin,  // the group may, and the user has it from the next login
  NotInGroup,      // the group may, and the user is not in it
};

struct DeviceAccess {
  std::string facts;  // "/dev/ttyUSB0 (crw-rw---- root:dialout)"
  std::string owner;
  std::string group;
  std::string user;                  // the login name, or "user 1000"
  std::optional<std::string> login;  // the login name, if there is one
  Verdict verdict;
};

// Nothing when the device cannot be looked at (errno tells why).
std::optional<DeviceAccess> Examine(const std::string& device, const GroupDatabase& groups) {
  struct stat st {};
  if (::stat(device.c_str(), &st) < 0) return std::nullopt;
  const uid_t self = groups.ProcessUser();
  DeviceAccess access;
  access.owner = groups.UserName(st.st_uid).value_or(std::to_string(st.st_uid));
  access.group = groups.GroupName(st.st_gid).value_or(std::to_string(st.st_gid));
  access.login = groups.UserName(self);
  access.user = access.login.value_or("user " + std::to_string(self));
  access.facts =
      device + " (" + ModeText(st.st_mode) + " " + access.owner + ":" + access.group + ")";

  const bool ownerMay = st.st_uid == self && ReadAndWrite(st.st_mode, S_IRUSR, S_IWUSR);
  if (ownerMay || ReadAndWrite(st.st_mode, S_IROTH, S_IWOTH)) {
    access.verdict = Verdict::OpenToUser;
  } else if (!ReadAndWrite(st.st_mode, S_IRGRP, S_IWGRP)) {
    access.verdict = Verdict::OwnerOnly;
  } else if (groups.ProcessHasGroup(st.st_gid)) {
    access.verdict = Verdict::InGroupNow;
  } else if (groups.LoginHasGroup(st.st_gid)) {
    access.verdict = Verdict::InGroupAtLogin;
  } else {
    access.verdict = Verdict::NotInGroup;
  }
  return access;
}

}  // namespace

std::string DescribeAccessDenied(const std::string& device, const GroupDatabase& groups) {
  const std::optional<DeviceAccess> access = Examine(device, groups);
  if (!access) return device + " (which cannot be looked at: " + os::ErrnoText(errno) + ")";
  const std::string& facts = access->facts;
  const std::string& group = access->group;
  const std::string& user = access->user;
  switch (access->verdict) {
    case Verdict::OpenToUser:
      return facts + " should be open to " + user +
             ", so something else refused: an access control list or a security policy; ask "
             "the administrator";
    case Verdict::OwnerOnly:
      return facts + " is open to its owner " + access->owner +
             " only, and no group membership helps: the administrator can give a group access "
             "(a udev rule)";
    case Verdict::InGroupNow:
      return facts + " is open to group '" + group + "', which " + user +
             " is in, so something else refused: an access control list or a security policy; "
             "ask the administrator";
    case Verdict::InGroupAtLogin:
      return facts + " is open to group '" + group + "': " + user +
             " is in it from the next login on, not in this session; log out and in again (or "
             "run 'newgrp " +
             group + "' in this terminal)";
    case Verdict::NotInGroup:
      break;
  }
  // usermod needs the login name; a user without one cannot be added.
  return facts + " is open to group '" + group + "', which " + user + " is not in: run 'sudo " +
         "usermod -aG " + group + " " + access->login.value_or("LOGIN") +
         "', then log out and in " + "again";
}

std::optional<std::string> AccessDeniedNote(const std::string& device,
                                            const GroupDatabase& groups) {
  // The superuser's way is not barred by a device's permissions.
  if (groups.ProcessUser() == 0) return std::nullopt;
  const std::optional<DeviceAccess> access = Examine(device, groups);
  if (!access) return std::nullopt;
  switch (access->verdict) {
    case Verdict::OwnerOnly:
      return "no access: owner " + access->owner + " only";
    case Verdict::InGroupAtLogin:
      return "no access: in group " + access->group + " from the next login";
    case Verdict::NotInGroup:
      return "no access: not in group " + access->group;
    case Verdict::OpenToUser:
    case Verdict::InGroupNow:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> AccessDeniedNote(const std::string& device) {
  // What the system itself grants (an access control list, a login's seat)
  // goes before what the bits alone would say.
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return std::nullopt;
  return AccessDeniedNote(device, SystemGroupDatabase());
}

}  // namespace k4950::serial
