// What to tell a user whom a device has refused (EACCES, EPERM): the device,
// the group that owns it, whether the user is in that group now or only
// after logging in again, and the command that puts them in it. Only the
// group that owns this device is named: on Debian that is "dialout", on
// other systems "uucp" or "tty", and sometimes no group can help at all.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace k4950::serial {

// The facts about users and groups that the advice rests on. The system's
// (SystemGroupDatabase) asks the password and group databases and the
// process itself; tests give their own.
class GroupDatabase {
 public:
  virtual ~GroupDatabase() = default;

  virtual std::optional<std::string> GroupName(gid_t group) const = 0;
  virtual std::optional<std::string> UserName(uid_t user) const = 0;
  // The user the process runs as (its effective user).
  virtual uid_t ProcessUser() const = 0;
  // Whether this process has the group now, as its own or a supplementary
  // group.
  virtual bool ProcessHasGroup(gid_t group) const = 0;
  // Whether the process's user will have the group at the next login: the
  // group database lists the user in it, or it is the user's primary group.
  virtual bool LoginHasGroup(gid_t group) const = 0;
};

const GroupDatabase& SystemGroupDatabase();

// What follows "Permission denied: " for `device`, e.g. "/dev/ttyUSB0
// (crw-rw---- root:dialout) is open to group 'dialout', which alice is not
// in: run 'sudo usermod -aG dialout alice', then log out and in again".
// Looks at the device itself, through symbolic links.
std::string DescribeAccessDenied(const std::string& device,
                                 const GroupDatabase& groups = SystemGroupDatabase());

// Why this process cannot open `device`, in a few words for a list of ports,
// from the same facts: "no access: not in group dialout", "no access: in
// group dialout from the next login", "no access: owner root only". Nothing
// when the process may open it, and nothing when the device cannot be
// looked at or the refusal would come from elsewhere (opening it says why).
// The first form asks the system first, so that an access control list that
// lets the user in counts.
std::optional<std::string> AccessDeniedNote(const std::string& device);
std::optional<std::string> AccessDeniedNote(const std::string& device, const GroupDatabase& groups);

}  // namespace k4950::serial
