// What backups hold: SHA-256 against the standard's vectors, the byte
// comparison and its hex view, and verify's upload into memory on the fake
// port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"
#include "transfer/backup_compare.h"
#include "transfer/sha256.h"
#include "transfer/verify.h"

namespace k4950::testing {
namespace {

// A view, not a copy: the string must outlive the span. The length comes from the string, so zero
// bytes inside it would count too.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The FIPS 180-2 examples, and the NIST vectors for the empty message and
// one million 'a'.
struct ShaVector {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string message;
  const char* digest;
};

// The third message is 56 bytes long. With the one byte that starts the padding and the eight of
// the length it needs 65, one more than a block holds, which forces a second block.
const ShaVector kShaVectors[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Fed whole (0) or in pieces of this size, which fall on, before and after
// the 64-byte blocks and the 56-byte padding boundary.
class Sha256Vectors : public ::testing::TestWithParam<std::tuple<ShaVector, std::size_t>> {};

TEST_P(Sha256Vectors, DigestIsTheStandardsWhateverThePieces) {
  const auto& [vector, piece] = GetParam();
  const auto message = Bytes(vector.message);
  Sha256 hash;
  // Zero needs its own branch, since a loop that advances by zero would never end. For the empty
  // message the two branches differ as well: this one calls Update with nothing, the other goes to
  // Finish without any Update.
  if (piece == 0) {
    hash.Update(message);
  } else {
    for (std::size_t at = 0; at < message.size(); at += piece) {
      // The last piece may be short, and a subspan reaching past the end is undefined. The 56-byte
      // message in pieces of 55 goes in as 55 bytes and then 1.
      hash.Update(message.subspan(at, std::min(piece, message.size() - at)));
    }
  }
  EXPECT_EQ(HexDigest(hash.Finish()), vector.digest);
}

// Four vectors times seven piece sizes make 28 tests.
INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Vectors,
                         ::testing::Combine(::testing::ValuesIn(kShaVectors),
                                            ::testing::Values(0, 1, 55, 56, 63, 64, 65)),
                         [](const auto& info) {
                           // Both parameters go into the name because names must be unique within
                           // the suite: "AbcInPiecesOf55", for example, with 0 standing for the
                           // message fed whole.
                           return std::string(std::get<0>(info.param).name) + "InPiecesOf" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The description is the complete expected sentence, so a row fixes the position, the count, the
// sizes and the choice between "byte differs" and "bytes differ".
struct CompareCase {
  const char* name;
  std::string a;
  std::string b;
  std::string description;
};

class CompareBackupsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareBackupsTest, SaysWhereAndHowMuchTheyDiffer) {
  const CompareCase& c = GetParam();
  const BackupDifference difference = CompareBackups(Bytes(c.a), Bytes(c.b));
  EXPECT_EQ(DescribeDifference(difference), c.description);
  // The expectation is worked out from the strings themselves, not taken from the row, so a wrong
  // description cannot hide a wrong flag.
  EXPECT_EQ(difference.identical, c.a == c.b);
  EXPECT_EQ(difference.sizeA, c.a.size());
  EXPECT_EQ(difference.sizeB, c.b.size());
  // The other way round, the same difference with the sizes swapped.
  const BackupDifference reversed = CompareBackups(Bytes(c.b), Bytes(c.a));
  EXPECT_EQ(reversed.identical, difference.identical);
  EXPECT_EQ(reversed.firstAt, difference.firstAt);
  EXPECT_EQ(reversed.differing, difference.differing);
  // The hex view shows the row of the first difference, or nothing.
  const std::string view = HexViewOfDifference(Bytes(c.a), Bytes(c.b), difference, "A", "B");
  if (difference.identical) {
    EXPECT_EQ(view, "");
  } else {
    char row[32];
    // Dividing and multiplying by 16 rounds down to the start of the row: byte 1000 lies in row
    // 992, printed as 000003e0. The ull suffix makes the argument the type that %llx expects.
    std::snprintf(row, sizeof row, "A  %08llx", difference.firstAt / 16 * 16ull);
    EXPECT_NE(view.find(row), std::string::npos) << view;
    EXPECT_NE(view.find("^^"), std::string::npos) << view;
  }
}

// The count adds the mismatches in the common length to the length of the tail. In
// ScatteredAndLonger 'X' and 'Y' make two and the extra "ij" two more, hence 4; in EmptyAndNot all
// 10 bytes are tail.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareBackupsTest,
    ::testing::Values(CompareCase{"Identical", "config####", "config####", "identical"},
                      CompareCase{"BothEmpty", "", "", "identical"},
                      CompareCase{"OneByte", "config####", "conFig####",
                                  "differs: first at byte 3, 1 byte differs, sizes 10 and 10"},
                      CompareCase{"FirstByte", "xonfig####", "config####",
                                  "differs: first at byte 0, 1 byte differs, sizes 10 and 10"},
                      CompareCase{"LastByte", "config####", "config###x",
                                  "differs: first at byte 9, 1 byte differs, sizes 10 and 10"},
                      CompareCase{"OnlyLonger", "config####", "config####more",
                                  "differs: first at byte 10, 4 bytes differ, sizes 10 and 14"},
                      CompareCase{"EmptyAndNot", "", "config####",
                                  "differs: first at byte 0, 10 bytes differ, sizes 0 and 10"},
                      // Bytes that differ where both have one, and the longer one's tail.
                      CompareCase{"ScatteredAndLonger", "aXcdeYgh", "abcdefghij",
                                  "differs: first at byte 1, 4 bytes differ, sizes 8 and 10"},
                      CompareCase{
                          "FarIntoTheFile", std::string(1000, 'c') + "a####",
                          std::string(1000, 'c') + "b####",
                          "differs: first at byte 1000, 1 byte differs, sizes 1005 and 1005"}),
    [](const auto& info) { return info.param.name; });

TEST(HexViewOfDifference, ShowsTheRowsAroundTheFirstDifferenceWithEachDifferingByteMarked) {
  // 46 bytes and 35: the first difference in the second row, the shorter
  // one ending in the third.
  std::string a =
      "0123456789abcdef"
      "ghijklmnopqrstuv"
      "wxyz\x01\x7f"
      "####";
  a += "tail";
  std::string b = a.substr(0, 35);
  // One printable change and one control character, side by side. The newline has to appear as '.'
  // in the text column, or it would break the row in two.
  b[17] = 'H';
  b[18] = '\n';
  const BackupDifference difference = CompareBackups(Bytes(a), Bytes(b));
  // Two changed bytes and the 11 that the shorter one lacks (46 less 35) make 13.
  EXPECT_EQ(DescribeDifference(difference),
            "differs: first at byte 17, 13 bytes differ, sizes 46 and 35");
  // The view starts one row before the first difference, and a pair of equal rows gets no line of
  // marks. In the last pair the marks begin under the fourth byte, 35 being 32 + 3, and run on
  // under the bytes that "file" does not have. The shorter label is padded so that the columns
  // line up.
  EXPECT_EQ(
      HexViewOfDifference(Bytes(a), Bytes(b), difference, "instrument", "file"),
      "instrument  00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
      "file        00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
      "instrument  00000010  67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76  ghijklmnopqrstuv\n"
      "file        00000010  67 48 0a 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76  gH.jklmnopqrstuv\n"
      "                         ^^ ^^\n"
      "instrument  00000020  77 78 79 7a 01 7f 23 23 23 23 74 61 69 6c        wxyz..####tail\n"
      "file        00000020  77 78 79                                         wxy\n"
      "                               ^^ ^^ ^^ ^^ ^^ ^^ ^^ ^^ ^^ ^^ ^^\n");
}

// Verify on the fake port: the upload's file is memory, nothing else.
class VerifyPortTest : public EngineTest {
 protected:
  // The bytes to compare come from the argument. kFile is handed over only as a name, and the
  // tests below check that no file is opened for it.
  VerifyResult Verify(const std::string& backup, TransferOptions options) {
    VerifyOptions verify;
    verify.transfer = options;
    verify.fileName = kFile;
    return VerifyPort(frontEnd, link, "COM1:", Bytes(backup), verify, {});
  }
};

// One instrument serves both rounds, so the port must be usable again after the first. What it
// holds after "####" is neither received nor compared. A mismatch still ends as Completed: the end
// tells how the upload went, the difference what it found.
TEST_F(VerifyPortTest, ComparesTheWholeConfigurationAndLeavesTheVerdictToTheCaller) {
  ScriptedInstrument instrument{"config####trailing"};
  instrument.Attach(line);
  for (const auto& [backup, description] : std::vector<std::pair<std::string, std::string>>{
           {"config####", "identical"},
           {"conFig####", "differs: first at byte 3, 1 byte differs, sizes 10 and 10"}}) {
    const VerifyResult result = Verify(backup, Options());
    EXPECT_EQ(result.end, TransferEnd::Completed);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(result.difference);
    EXPECT_EQ(DescribeDifference(*result.difference), description);
    EXPECT_EQ(std::string(result.received.begin(), result.received.end()), "config####");
  }
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{}) << "an upload's completion was shown";
  EXPECT_EQ(files.Opens(), 0);
  EXPECT_EQ(line.Closes(), line.Opens());
}

// Four bytes arrive and then nothing, so the end mark never comes. The result must hold those
// bytes and no difference, lest a partial upload be mistaken for a backup that differs.
TEST_F(VerifyPortTest, AnUploadCutShortIsNotComparedAndKeepsWhatArrivedInMemoryOnly) {
  // Echoes each '.', answers 'U' with part of a configuration, then stays silent.
  line.SetInstrument([](FakeLine& l, std::uint8_t byte) {
    if (byte == '.') l.Send(byte);
    if (byte == 'U') l.Send("conf");
  });
  TransferOptions options = Options();
  // The silence is waited out in full, so a short limit keeps the test quick.
  options.dataTimeout = 50ms;
  const VerifyResult result = Verify("config####", options);
  EXPECT_EQ(result.end, TransferEnd::ReadFailed);
  EXPECT_FALSE(result.difference);
  EXPECT_EQ(std::string(result.received.begin(), result.received.end()), "conf");
  // Fatal, because the first message is indexed below.
  ASSERT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_SERIAL_READ_ERROR});
  // What arrived was not compared; the file is never written by a verify,
  // so nothing is said of keeping.
  EXPECT_EQ(frontEnd.FullMessages()[0].detail,
            "Nothing was compared with " + std::string(kFile) + ".");
  EXPECT_EQ(files.Opens(), 0);
}

}  // namespace
}  // namespace k4950::testing
