// The name the engine opens is not always the name given: ".k4950" takes
// the place of any other extension. Every message about the file then names
// the file that was written or looked for, and no other message does.
#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

struct DetailCase {
  const char* name;
  bool upload;
  std::string given;                  // the name the transfer is started with
  std::optional<std::string> stored;  // a file of the final name, before
  unsigned message;
  std::string detail;
  friend void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }
};

class FileNameDetail : public EngineTest, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(FileNameDetail, NamesTheFileOpenedWhereItDiffers) {
  const DetailCase& c = GetParam();
  if (c.stored) files.Put(FinalFileName(c.given, PathStyle::Posix), *c.stored);
  ScriptedInstrument instrument{"cfg####"};
  instrument.Attach(line);
  Run(c.upload, c.given);
  const std::vector<Message> messages = frontEnd.FullMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, c.message);
  EXPECT_EQ(messages[0].detail, c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameDetail,
    ::testing::Values(
        DetailCase{"UploadWithoutExtension", true, "/b/unit", std::nullopt, IDS_UPLOAD_COMPLETE,
                   "Backup file: /b/unit.k4950"},
        DetailCase{"UploadWithAnotherExtension", true, "/b/unit.txt", std::nullopt,
                   IDS_UPLOAD_COMPLETE, "Backup file: /b/unit.k4950"},
        DetailCase{"UploadAsNamed", true, "/b/unit.k4950", std::nullopt, IDS_UPLOAD_COMPLETE, ""},
        DetailCase{"DownloadWithoutExtension", false, "/b/unit", "cfg####", IDS_DOWNLOAD_COMPLETE,
                   "Backup file: /b/unit.k4950"},
        DetailCase{"DownloadAsNamed", false, "/b/unit.k4950", "cfg####", IDS_DOWNLOAD_COMPLETE, ""},
        // "unit.cfg" exists, perhaps, but "unit.k4950" was looked for.
        DetailCase{"MissingUnderItsFinalName", false, "/b/unit.cfg", std::nullopt,
                   IDS_FILE_OPEN_FAILED, "Backup file: /b/unit.k4950"},
        DetailCase{"NotABackup", false, "/b/unit", "cfg", IDS_NOT_A_BACKUP,
                   "Backup file: /b/unit.k4950"},
        // Refused before any name is made of it.
        DetailCase{"NoFolder", true, "unit", std::nullopt, IDS_NEED_DIRECTORY, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
