// What --json prints, read back with Qt's parser from the real program: every
// shape k4950(1) documents, each exactly one document with its schema, and
// the backups' sizes and SHA-256 as the files on disk have them.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/file_contents.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;

// The program named by the build runs as a child process, and its standard output alone is parsed.
// Standard error is shown with a failure but is not part of the document.
const std::string kCli = K4950_CLI_PATH;
const std::string kConfig = "abcdefghij0123456789####";

// Worked out by Qt from the bytes the test knows, not taken from the program, so the two can
// disagree. The result is 64 lower-case hex digits and the comparison is exact, so the program has
// to print lower case too.
std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// A null, a missing key and a value that is not a string all become "". A check that the result is
// not empty therefore proves that the field is there and is a string.
std::string Str(const QJsonValue& value) { return value.toString().toStdString(); }

// Standard output as one JSON object and nothing else, its schema checked.
QJsonObject OneDocument(const ChildResult& result) {
  QJsonParseError error;
  // The parser refuses anything but white space after the first document, so a second document or
  // a stray line of text on standard output fails here.
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                   << result.out << result.err;
  EXPECT_TRUE(document.isObject()) << result.out;
  const QJsonObject root = document.object();
  // The default of -1 keeps a missing or non-numeric field from passing as a valid 0. The status
  // inside the document must also equal the exit status, so callers that check one have checked
  // both.
  EXPECT_EQ(root["schema"].toInt(-1), 1) << result.out;
  EXPECT_EQ(root["status"].toInt(-1), result.status) << result.out;
  return root;
}

// QJsonObject::keys() returns its keys sorted, so the expected names are sorted as well and can be
// written in any order. The lists are compared whole: an extra key fails a test just as a missing
// one does.
QStringList Keys(std::initializer_list<const char*> names) {
  QStringList keys;
  for (const char* name : names) keys << name;
  keys.sort();
  return keys;
}

const QStringList kRunKeys = Keys({"schema", "command", "status", "complete", "error", "ports"});
const QStringList kPortKeys = Keys({"port", "device", "result", "status", "bytes", "seconds",
                                    "file", "size", "sha256", "message"});
const QStringList kVerifyPortKeys =
    Keys({"port", "device", "result", "status", "bytes", "seconds", "file", "size", "sha256",
          "instrument_size", "instrument_sha256", "message"});

class JsonShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-json-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return Path(name);
  }
  fs::path dir_;
};

// Each transfer that ran: the file's size and SHA-256 as it is on disk (for
// a verify, the instrument's as well).
TEST_F(JsonShapes, EachTransferCarriesTheBackupsSizeAndSha256) {
  sim::Options options;
  options.serve = kConfig;
  // One simulator serves four runs, and their order matters: the upload creates the file that the
  // download then sends and the first verify compares.
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = Path("unit.k4950");

  const ChildResult upload =
      RunChild(kCli, {"upload", "--json", "-p", sim.DevicePath(), "-f", file});
  ASSERT_EQ(upload.status, 0) << upload.err;
  const QJsonObject up = OneDocument(upload);
  EXPECT_EQ(QStringList(up.keys()), kRunKeys);
  EXPECT_TRUE(up["error"].isNull());
  const QJsonObject upPort = up["ports"].toArray()[0].toObject();
  EXPECT_EQ(QStringList(upPort.keys()), kPortKeys);
  EXPECT_EQ(upPort["size"].toInt(), static_cast<int>(kConfig.size()));
  EXPECT_EQ(Str(upPort["sha256"]), Sha256(ReadFile(file).value_or("")));

  const ChildResult download =
      RunChild(kCli, {"download", "--json", "-p", sim.DevicePath(), "-f", file});
  ASSERT_EQ(download.status, 0) << download.err;
  const QJsonObject downPort = OneDocument(download)["ports"].toArray()[0].toObject();
  EXPECT_EQ(QStringList(downPort.keys()), kPortKeys);
  EXPECT_EQ(Str(downPort["sha256"]), Sha256(kConfig));

  // The same 24 bytes as kConfig but for the last digit, byte 19, which is 0 instead of 9. The
  // sizes agree, so the hashes have to show the difference.
  const std::string other = Write("other.k4950", "abcdefghij0123456780####");
  for (const auto& [name, status] : {std::pair{file, 0}, std::pair{other, 7}}) {
    const ChildResult verify =
        RunChild(kCli, {"verify", "--json", "-p", sim.DevicePath(), "-f", name});
    ASSERT_EQ(verify.status, status) << verify.err;
    const QJsonObject port = OneDocument(verify)["ports"].toArray()[0].toObject();
    EXPECT_EQ(QStringList(port.keys()), kVerifyPortKeys);
    EXPECT_EQ(Str(port["sha256"]), Sha256(ReadFile(name).value_or("")));
    EXPECT_EQ(port["instrument_size"].toInt(), static_cast<int>(kConfig.size()));
    EXPECT_EQ(Str(port["instrument_sha256"]), Sha256(kConfig));
  }
}

// What ends a run before any port is opened is a document too: a usage
// error (whether --json comes before or after it) and a refused file.
TEST_F(JsonShapes, ARunThatNeverBeganIsOneDocument) {
  const std::string missing = Path("missing.k4950");
  struct Case {
    std::vector<std::string> args;
    int status;
    bool portsListed;
  };
  // A usage error ends with 2 and an empty list of ports; a refused file ends with 5 and lists the
  // ports. In the second case the bad option comes before --json, and the error must still be a
  // document. The last two name a device that does not exist as well as a missing file: 5 rather
  // than 4 shows that the file is refused before the port is opened.
  for (const Case& c :
       {Case{{"upload", "--json", "-p", "COM0", "-f", missing}, 2, false},
        Case{{"download", "-p", "com1", "--bogus", "--json", "-f", missing}, 2, false},
        Case{{"verify", "--json", "-p", "COM1", "--sync-timeout", "0.0005", "-f", missing},
             2,
             false},
        Case{{"upload", "--json", "-p", "COM1", "-p", "COM2", "-f", missing}, 2, false},
        Case{{"download", "--json", "-p", "/dev/k4950-none", "-f", missing}, 5, true},
        Case{
            {"verify", "--json", "-p", "/dev/k4950-none", "-p", "COM3", "-f", missing}, 5, true}}) {
    const ChildResult result = RunChild(kCli, c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0] << "\n" << result.err;
    const QJsonObject root = OneDocument(result);
    EXPECT_EQ(QStringList(root.keys()), kRunKeys);
    EXPECT_EQ(Str(root["command"]), c.args[0]);
    EXPECT_FALSE(Str(root["error"]).empty()) << result.out;
    const QJsonArray ports = root["ports"].toArray();
    EXPECT_EQ(ports.isEmpty(), !c.portsListed) << result.out;
    // No transfer ran, so a listed port repeats the status of the run and has null for its hash.
    // With an empty list the loop checks nothing, which is why the list itself is checked first.
    for (const QJsonValue& port : ports) {
      EXPECT_EQ(port.toObject()["status"].toInt(), c.status) << result.out;
      EXPECT_TRUE(port.toObject()["sha256"].isNull()) << result.out;
    }
  }
}

TEST_F(JsonShapes, InfoHasEachFileAndCompareBothSides) {
  const std::string whole = Write("a.k4950", kConfig);
  const std::string cut = Write("a.k4950.partial", "abcdef");
  const std::string missing = Path("none.k4950");

  const ChildResult info = RunChild(kCli, {"info", "--json", whole, cut, missing});
  EXPECT_EQ(info.status, 5) << info.err;
  const QJsonObject root = OneDocument(info);
  EXPECT_EQ(QStringList(root.keys()), Keys({"schema", "command", "status", "files"}));
  const QJsonArray files = root["files"].toArray();
  ASSERT_EQ(files.size(), 3);
  const QStringList fileKeys = Keys({"file", "size", "sha256", "whole", "why", "error"});
  for (const QJsonValue& file : files) EXPECT_EQ(QStringList(file.toObject().keys()), fileKeys);
  EXPECT_EQ(Str(files[0].toObject()["sha256"]), Sha256(kConfig));
  EXPECT_TRUE(files[0].toObject()["whole"].toBool());
  // Defaulting to true makes a missing key fail this check; in the line above, the default of
  // false does the same for the opposite value.
  EXPECT_FALSE(files[1].toObject()["whole"].toBool(true));
  EXPECT_FALSE(Str(files[1].toObject()["why"]).empty());
  EXPECT_TRUE(files[2].toObject()["size"].isNull());
  EXPECT_FALSE(Str(files[2].toObject()["error"]).empty());

  const QStringList compareKeys = Keys({"schema", "command", "status", "a", "b", "identical",
                                        "first_difference", "differing_bytes", "error"});
  struct Case {
    std::string b;
    int status;
  };
  for (const Case& c : {Case{whole, 0}, Case{cut, 7}, Case{missing, 5}}) {
    const ChildResult compare = RunChild(kCli, {"compare", "--json", whole, c.b});
    EXPECT_EQ(compare.status, c.status) << compare.err;
    const QJsonObject doc = OneDocument(compare);
    EXPECT_EQ(QStringList(doc.keys()), compareKeys);
    // The side that could be read is reported even when the other is missing, unlike the plain
    // text output, which is then empty.
    EXPECT_EQ(Str(doc["a"].toObject()["sha256"]), Sha256(kConfig));
    if (c.status == 5) {
      EXPECT_TRUE(doc["b"].toObject()["sha256"].isNull());
      EXPECT_FALSE(Str(doc["error"]).empty());
    } else {
      EXPECT_EQ(Str(doc["b"].toObject()["sha256"]), Sha256(ReadFile(c.b).value_or("")));
      EXPECT_EQ(doc["identical"].toBool(), c.status == 0);
    }
  }
  // Too few names is a usage error and still gives a document. OneDocument has already matched its
  // status with the exit status, so this checks both.
  EXPECT_EQ(OneDocument(RunChild(kCli, {"compare", "--json", whole}))["status"].toInt(), 2);
  EXPECT_EQ(OneDocument(RunChild(kCli, {"info", "--json"}))["status"].toInt(), 2);
}

}  // namespace
}  // namespace k4950::testing
