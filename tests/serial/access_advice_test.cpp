// The advice for a device that refused the user: worked out from the
// device's owner, group and mode and from a group database the test makes
// up, so that every case (a member now, only after the next login, not at
// all, a group that cannot help) is checked whoever runs the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "serial/posix_access_advice.h"

namespace k4950::serial {
namespace {

namespace fs = std::filesystem;

// The device's own owner and group (whoever made the test's file) are
// "root" and the case's group; the process runs as another user.
class FakeGroups : public GroupDatabase {
 public:
  std::map<gid_t, std::string> groupNames;
  std::map<uid_t, std::string> userNames;
  uid_t processUser = 0;
  std::set<gid_t> processGroups;
  std::set<gid_t> loginGroups;

  std::optional<std::string> GroupName(gid_t group) const override {
    auto it = groupNames.find(group);
    if (it == groupNames.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> UserName(uid_t user) const override {
    auto it = userNames.find(user);
    if (it == userNames.end()) return std::nullopt;
    return it->second;
  }
  uid_t ProcessUser() const override { return processUser; }
  bool ProcessHasGroup(gid_t group) const override { return processGroups.count(group) != 0; }
  bool LoginHasGroup(gid_t group) const override { return loginGroups.count(group) != 0; }
};

enum class Member { No, AfterLogin, Now };

struct AdviceCase {
  const char* name;
  mode_t mode;
  std::optional<std::string> group;  // the device group's name; none: only its number
  std::optional<std::string> user;   // the process user's login name
  Member member;
  std::vector<std::string> says;  // {DEV}, {GID} and {UID} are replaced
  std::vector<std::string> neverSays;
  // What the port list says of the device, in a few words ({GID} replaced);
  // none when nothing in its permissions bars the user.
  std::optional<std::string> note;
  friend void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.name; }
};

class AccessAdvice : public ::testing::TestWithParam<AdviceCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-advice-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(AccessAdvice, NamesTheDeviceItsGroupAndWhatToDo) {
  const AdviceCase& c = GetParam();
  const fs::path device = dir_ / "ttyUSB0";
  std::ofstream(device).put('x');
  ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);

  FakeGroups groups;
  groups.userNames[st.st_uid] = "root";
  groups.processUser = st.st_uid + 1000;
  if (c.user) groups.userNames[groups.processUser] = *c.user;
  if (c.group) groups.groupNames[st.st_gid] = *c.group;
  groups.groupNames[st.st_gid + 1] = "users";  // a group of the user's that is not the device's
  groups.processGroups = {st.st_gid + 1};
  groups.loginGroups = {st.st_gid + 1};
  if (c.member == Member::Now) groups.processGroups.insert(st.st_gid);
  if (c.member != Member::No) groups.loginGroups.insert(st.st_gid);

  const std::string advice = DescribeAccessDenied(device.string(), groups);
  auto expand = [&](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{DEV}", device.string()},
                                   {"{GID}", std::to_string(st.st_gid)},
                                   {"{UID}", std::to_string(groups.processUser)}}) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  };
  for (const std::string& text : c.says) {
    EXPECT_NE(advice.find(expand(text)), std::string::npos) << "missing: " << expand(text) << "\n"
                                                            << advice;
  }
  for (const std::string& text : c.neverSays) {
    EXPECT_EQ(advice.find(expand(text)), std::string::npos) << "unwanted: " << text << "\n"
                                                            << advice;
  }
  EXPECT_EQ(AccessDeniedNote(device.string(), groups),
            c.note ? std::optional<std::string>(expand(*c.note)) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessAdvice,
    ::testing::Values(
        AdviceCase{"NotAMemberOfDialout",
                   0660,
                   "dialout",
                   "alice",
                   Member::No,
                   {"{DEV} (-rw-rw---- root:dialout) is open to group 'dialout', which alice is "
                    "not in: run 'sudo usermod -aG dialout alice', then log out and in again"},
                   {},
                   "no access: not in group dialout"},
        // Another system's group: no word of dialout.
        AdviceCase{"NotAMemberOfUucp",
                   0660,
                   "uucp",
                   "alice",
                   Member::No,
                   {"root:uucp", "'sudo usermod -aG uucp alice'"},
                   {"dialout"},
                   "no access: not in group uucp"},
        AdviceCase{"AddedButNotLoggedInAgain",
                   0660,
                   "dialout",
                   "alice",
                   Member::AfterLogin,
                   {"is open to group 'dialout': alice is in it from the next login on, not in "
                    "this session; log out and in again (or run 'newgrp dialout' in this "
                    "terminal)"},
                   {"usermod", "not in:"},
                   "no access: in group dialout from the next login"},
        // Membership is not what is missing: no advice to join.
        AdviceCase{"AlreadyAMember",
                   0660,
                   "dialout",
                   "alice",
                   Member::Now,
                   {"which alice is in, so something else refused"},
                   {"usermod", "log out", "newgrp"},
                   std::nullopt},
        AdviceCase{"OwnerOnly",
                   0600,
                   "dialout",
                   "alice",
                   Member::No,
                   {"{DEV} (-rw------- root:dialout) is open to its owner root only, and no group "
                    "membership helps"},
                   {"usermod", "newgrp"},
                   "no access: owner root only"},
        // A terminal's mode: the group may write but not read.
        AdviceCase{"GroupMayOnlyWrite",
                   0620,
                   "tty",
                   "alice",
                   Member::No,
                   {"(-rw--w---- root:tty) is open to its owner root only"},
                   {"usermod"},
                   "no access: owner root only"},
        AdviceCase{"OpenToEveryone",
                   0666,
                   "dialout",
                   "alice",
                   Member::No,
                   {"should be open to alice, so something else refused"},
                   {"usermod"},
                   std::nullopt},
        AdviceCase{"GroupWithoutAName",
                   0660,
                   std::nullopt,
                   "alice",
                   Member::No,
                   {"root:{GID})", "group '{GID}'", "'sudo usermod -aG {GID} alice'"},
                   {"dialout"},
                   "no access: not in group {GID}"},
        AdviceCase{"UserWithoutALoginName",
                   0660,
                   "dialout",
                   std::nullopt,
                   Member::No,
                   {"which user {UID} is not in: run 'sudo usermod -aG dialout LOGIN'"},
                   {},
                   "no access: not in group dialout"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessAdviceOfAMissingDevice, SaysItCannotBeLookedAt) {
  EXPECT_EQ(DescribeAccessDenied("/dev/k4950-none"),
            "/dev/k4950-none (which cannot be looked at: No such file or directory)");
  // The port list marks nothing: opening it will say what is wrong.
  EXPECT_EQ(AccessDeniedNote("/dev/k4950-none"), std::nullopt);
}

// A device this process may open is never marked, whatever its bits; the
// superuser's bits do not bar it.
TEST(AccessDeniedNoteOfTheSystem, MarksNothingThisProcessCanOpen) {
  EXPECT_EQ(AccessDeniedNote("/dev/null"), std::nullopt);
  if (::geteuid() == 0) {
    std::string pattern = (fs::temp_directory_path() / "k4950-note-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path device = dir / "ttyUSB0";
    std::ofstream(device).put('x');
    ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
    ASSERT_EQ(::chown(device.c_str(), 1, 1), 0);  // someone else's
    EXPECT_EQ(AccessDeniedNote(device.string()), std::nullopt);
    fs::remove_all(dir);
  }
}

// The system's database against what the process itself knows.
TEST(SystemGroupDatabase, AgreesWithTheProcess) {
  const GroupDatabase& groups = SystemGroupDatabase();
  EXPECT_EQ(groups.ProcessUser(), ::geteuid());
  EXPECT_TRUE(groups.ProcessHasGroup(::getegid()));
  EXPECT_EQ(groups.GroupName(0), std::optional<std::string>("root"));
  EXPECT_EQ(groups.UserName(0), std::optional<std::string>("root"));
}

}  // namespace
}  // namespace k4950::serial
