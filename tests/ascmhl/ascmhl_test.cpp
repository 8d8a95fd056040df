// ASC MHL: the hashes against the reference tool's own values, and a
// destination's history as the schemas and the reference tool (in
// ../shared/ascmhl) read it: every generation valid, every hash checked,
// a changed file found.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ascmhl/check.h"
#include "ascmhl/child_history.h"
#include "ascmhl/history.h"
#include "ascmhl/ignore.h"
#include "ascmhl/internal/manifest.h"
#include "ascmhl_checks.h"
#include "hash/c4.h"
#include "hash/xxh128.h"
#include "support/ascmhl_reference.h"
#include "support/fixtures.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tarnlow::ascmhl {
namespace {

using hash::c4_id;
using hash::xxh128_hex;
using tarnlow::testing::read_file;
using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;

// The file as the destination holds it now.
HashEntry entry_for(const std::filesystem::path& root, const std::string& relative) {
  const std::filesystem::path file = root / relative;
  return {.path = relative,
          .size = static_cast<std::uint64_t>(std::filesystem::file_size(file)),
          .modified = static_cast<std::time_t>(tarnlow::testing::mtime_ns_of(file) /
                                               tarnlow::testing::kSecond),
          .xxh128 = xxh128_hex(read_file(file))};
}

class History : public ::testing::Test {
 protected:
  void put(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    write_file(root_ / relative, bytes);
  }
  TempDir dir_;
  std::filesystem::path root_ = dir_ / "Photos";
  Creator creator_{.tool = "Tarnlow",
                   .version = "1.3.2",
                   .hostname = "studio & <lab>",
                   .author = {},
                   .location = {},
                   .comment = {}};
};

// A clip whose name needs escaping in XML; Windows forbids '<' and '>' in
// a name, so there '&' alone.
#ifdef _WIN32
constexpr const char* kEscapedClip = "2024/3.5.2024/R&D [1].MOV";
#else
constexpr const char* kEscapedClip = "2024/3.5.2024/R&D <1>.MOV";
#endif

TEST_F(History, TwoGenerationsAreChainedAndReadByTheSchemasAndTheReferenceTool) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  const std::filesystem::path reference = tarnlow::testing::ascmhl_reference();
  put("2024/3.5.2024/IMG_0001.JPG", std::string(70000, 'j'));
  put(kEscapedClip, "a clip whose name needs escaping");
  const std::time_t first_time = 1709640000;  // 2024-03-05 12:00:00 UTC
  const auto first = add_generation(
      root_, {entry_for(root_, "2024/3.5.2024/IMG_0001.JPG"), entry_for(root_, kEscapedClip)},
      creator_, first_time);
  EXPECT_EQ(first.filename(), "0001_Photos_2024-03-05_120000Z.mhl");
  put("2024/3.6.2024/IMG_0002.JPG", "the next day's photo");
  // The second with who, where and a word: still what the schema allows.
  Creator noted = creator_;
  noted.author = "Ana <DIT>";
  noted.location = "Stage 4 & 5";
  noted.comment = "day 2";
  const auto second = add_generation(root_, {entry_for(root_, "2024/3.6.2024/IMG_0002.JPG")}, noted,
                                     first_time + 86400 + 61);
  EXPECT_THAT(read_file(second), HasSubstr("<author>Ana &lt;DIT&gt;</author>"));
  EXPECT_EQ(second.filename(), "0002_Photos_2024-03-06_120101Z.mhl");

  const std::vector<ChainEntry> chain = read_chain(root_);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].sequence, 1);
  EXPECT_EQ(chain[0].path, first.filename().string());
  EXPECT_EQ(chain[0].c4, c4_id(read_file(first)));
  EXPECT_EQ(chain[1].c4, c4_id(read_file(second)));

  int status = -1;
  for (const auto& generation : {first, second}) {
    const std::string said =
        run_program({"xmllint", "--noout", "--nonet", "--schema",
                     (reference / "xsd" / "ASCMHL.xsd").string(), generation.string()},
                    &status, true);
    EXPECT_EQ(status, 0) << said;
  }
  // The chain's schema imports the other from the web: a copy of the two
  // that finds it beside it (no network in the tests).
  const std::filesystem::path schemas = dir_ / "xsd";
  std::filesystem::create_directories(schemas);
  std::filesystem::copy_file(reference / "xsd" / "ASCMHL.xsd", schemas / "ASCMHL.xsd");
  std::string directory_schema = read_file(reference / "xsd" / "ASCMHLDirectory.xsd");
  const std::string web = "https://raw.githubusercontent.com/ascmitc/mhl/master/xsd/ASCMHL.xsd";
  ASSERT_NE(directory_schema.find(web), std::string::npos);
  directory_schema.replace(directory_schema.find(web), web.size(), "ASCMHL.xsd");
  write_file(schemas / "ASCMHLDirectory.xsd", directory_schema);
  std::string said = run_program(
      {"xmllint", "--noout", "--nonet", "--schema", (schemas / "ASCMHLDirectory.xsd").string(),
       (root_ / "ascmhl" / "ascmhl_chain.xml").string()},
      &status, true);
  EXPECT_EQ(status, 0) << said;

  said = run_program({(reference / "run-ascmhl").string(), "info", root_.string()}, &status, true);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("Generation 1 (2024-03-05T12:00:00+00:00)")) << said;
  EXPECT_THAT(said, HasSubstr("Generation 2 (2024-03-06T12:01:01+00:00)")) << said;

  // The reference tool checks every file against the history as it makes
  // a generation of its own: on a copy, so that ours stays as written.
  const std::filesystem::path copy = dir_ / "copy" / "Photos";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy(root_, copy, std::filesystem::copy_options::recursive);
  said = run_program({(reference / "run-ascmhl").string(), "create", "-h", "xxh128", copy.string()},
                     &status, true);
  EXPECT_EQ(status, 0) << said;

  // One bit changed in one copied file: the reference tool says so.
  const std::filesystem::path rotten = dir_ / "rotten" / "Photos";
  std::filesystem::create_directories(rotten.parent_path());
  std::filesystem::copy(root_, rotten, std::filesystem::copy_options::recursive);
  const std::filesystem::path photo = rotten / "2024/3.5.2024/IMG_0001.JPG";
  std::string bytes = read_file(photo);
  bytes[1234] = static_cast<char>(bytes[1234] ^ 0x10);
  const auto when = std::filesystem::last_write_time(photo);
  write_file(photo, bytes);
  std::filesystem::last_write_time(photo, when);
  said =
      run_program({(reference / "run-ascmhl").string(), "create", "-h", "xxh128", rotten.string()},
                  &status, true);
  EXPECT_NE(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("IMG_0001.JPG")) << said;
}

TEST_F(History, AChainThatCannotBeReadIsLeftAsItIsAndNoGenerationIsAdded) {
  // The photo must exist, since entry_for reads it while the argument is being built; the
  // exception is meant to come from the chain alone.
  put("IMG_0001.JPG", "photo");
  std::filesystem::create_directories(root_ / "ascmhl");
  // Cut off inside the path element, so it is not well-formed XML, though a sequence number and
  // part of a name can still be seen in it.
  const std::string damaged = "<ascmhldirectory><hashlist sequencenr=\"1\"><path>0001_x.mhl";
  write_file(root_ / "ascmhl" / "ascmhl_chain.xml", damaged);
  EXPECT_THROW(add_generation(root_, {entry_for(root_, "IMG_0001.JPG")}, creator_, 1709640000),
               std::runtime_error);
  EXPECT_EQ(read_file(root_ / "ascmhl" / "ascmhl_chain.xml"), damaged);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "ascmhl")) {
    names.push_back(entry.path().filename().string());
  }
  // The chain file must be the sole entry: a generation file written before the chain was read
  // would show up here.
  EXPECT_THAT(names, ::testing::ElementsAre("ascmhl_chain.xml"));
}

TEST_F(History, ACheckFindsRotMissingAndUnrecordedFilesAndAChangedGeneration) {
  put("2024/IMG_0001.JPG", std::string(5000, 'a'));
  put("2024/IMG_0002.JPG", std::string(6000, 'b'));
  add_generation(root_, {entry_for(root_, "2024/IMG_0001.JPG")}, creator_, 1709640000);
  const auto second =
      add_generation(root_, {entry_for(root_, "2024/IMG_0002.JPG")}, creator_, 1709640100);
  HistoryCheck check = checked(root_);
  EXPECT_TRUE(check.all_match()) << ::testing::PrintToString(verdicts(check));
  EXPECT_EQ(check.files.size(), 2u);

  rot(root_ / "2024/IMG_0001.JPG", 4000);
  std::filesystem::remove(root_ / "2024/IMG_0002.JPG");
  put("2024/IMG_0003.JPG", "never recorded");
  check = checked(root_);
  EXPECT_FALSE(check.all_match());
  EXPECT_THAT(
      verdicts(check),
      ::testing::ElementsAre(
          "2024/IMG_0001.JPG " + std::to_string(static_cast<int>(FileVerdict::kChanged)),
          "2024/IMG_0002.JPG " + std::to_string(static_cast<int>(FileVerdict::kMissing)),
          "2024/IMG_0003.JPG " + std::to_string(static_cast<int>(FileVerdict::kUnrecorded))));
  EXPECT_THAT(check.files[0].detail, HasSubstr("xxh128"));
  EXPECT_TRUE(check.problems.empty());

  // A generation changed after the chain took its C4 ID.
  std::string text = read_file(second);
  text.insert(text.find("</hashlist>"), "<!-- edited -->");
  write_file(second, text);
  check = checked(root_);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_THAT(check.problems[0], HasSubstr("has changed since it was written"));
  HistoryCheck none;
  EXPECT_FALSE(check_history(dir_ / "nothing", &none).is_ok());
}

// The chain names each generation by its file in the history's own folder:
// a name that leads elsewhere, or to what is no regular file, is a damaged
// entry. Nothing outside is read (its records would vouch for the files),
// and a device or a FIFO is neither read to its end nor waited on.
TEST_F(History, AChainEntryOutsideTheHistoryOrNotAFileIsADamagedEntry) {
  put("2024/IMG_0001.JPG", std::string(5000, 'a'));
  const auto generation =
      add_generation(root_, {entry_for(root_, "2024/IMG_0001.JPG")}, creator_, 1709640000);
  const std::string name = generation.filename().string();
  const std::string chain_file = (root_ / "ascmhl" / "ascmhl_chain.xml").string();
  const std::string chain = read_file(chain_file);
  // The generation itself, moved out of the history, where the chain points.
  std::filesystem::rename(generation, dir_ / name);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"../../" + name, "outside"},
      {(dir_ / name).string(), "outside"},
      {"sub/" + name, "outside"},
  };
#ifndef _WIN32  // no devices, FIFOs or links a test makes there
  std::filesystem::create_symlink(dir_ / name, root_ / "ascmhl" / "linked.mhl");
  ASSERT_EQ(::mkfifo((root_ / "ascmhl" / "waiting.mhl").c_str(), 0600), 0);
  cases.insert(cases.end(), {{"/dev/zero", "outside"},
                             {"linked.mhl", "not a regular file"},
                             {"waiting.mhl", "not a regular file"}});
#endif
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path);
    std::string pointed = chain;
    pointed.replace(pointed.find(name), name.size(), path);
    write_file(chain_file, pointed);
    const HistoryCheck check = checked(root_);
    EXPECT_FALSE(check.all_match());
    ASSERT_EQ(check.problems.size(), 1u) << ::testing::PrintToString(check.problems);
    EXPECT_THAT(check.problems[0], HasSubstr(why));
    // Its records are not taken: the photo is not vouched for.
    EXPECT_THAT(verdicts(check),
                ::testing::ElementsAre("2024/IMG_0001.JPG " +
                                       std::to_string(static_cast<int>(FileVerdict::kUnrecorded))));
  }
}

// A history the reference tool made with another hash (xxh64): read and
// checked the same way.
TEST_F(History, AHistoryOfTheReferenceToolIsCheckedToo) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  const std::filesystem::path reference = tarnlow::testing::ascmhl_reference();
  put("Clips/A001C001.MOV", std::string(100000, 'm'));
  put("Sidecar.txt", "notes");
  int status = -1;
  const std::string said =
      run_program({(reference / "run-ascmhl").string(), "create", "-h", "xxh64", root_.string()},
                  &status, true);
  ASSERT_EQ(status, 0) << said;
  HistoryCheck check = checked(root_);
  EXPECT_TRUE(check.all_match()) << ::testing::PrintToString(verdicts(check))
                                 << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.files.size(), 2u);
  rot(root_ / "Clips/A001C001.MOV", 99999);
  check = checked(root_);
  ASSERT_EQ(check.files.size(), 2u);
  EXPECT_EQ(check.files[0].verdict, FileVerdict::kChanged);
  EXPECT_THAT(check.files[0].detail, HasSubstr("xxh64"));
}

// Numbers and names at their limits: a stray file numbered past any
// generation does not stop the next one; a chain at the largest number
// refuses to go past it, saying so; a long destination name is shortened to
// keep the generation's file name within 255 bytes.
TEST_F(History, NumbersAndNamesAtTheirLimits) {
  put("A.JPG", std::string(100, 'a'));
  std::filesystem::create_directories(root_ / "ascmhl");
  write_file(root_ / "ascmhl" / "99999999999_x.mhl", "stray");
  const auto first = add_generation(root_, {entry_for(root_, "A.JPG")}, creator_, 1709640000);
  EXPECT_EQ(first.filename().string().substr(0, 5), "0001_");

  const auto chain_file = root_ / "ascmhl" / "ascmhl_chain.xml";
  std::string chain = read_file(chain_file);
  chain.replace(chain.find("sequencenr=\"1\""), 14, "sequencenr=\"2147483647\"");
  write_file(chain_file, chain);
  try {
    add_generation(root_, {entry_for(root_, "A.JPG")}, creator_, 1709640100);
    ADD_FAILURE() << "a generation past the largest number";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("has reached the largest generation number (2147483647)"));
  }
  EXPECT_EQ(read_file(chain_file), chain);

  const auto long_root = dir_ / std::string(250, 'n');
  std::filesystem::create_directories(long_root);
  write_file(long_root / "B.JPG", "b");
  const auto generation =
      add_generation(long_root, {entry_for(long_root, "B.JPG")}, creator_, 1709640000);
  EXPECT_TRUE(std::filesystem::is_regular_file(generation));
  EXPECT_LE(generation.filename().string().size(), 255u);
#ifndef _WIN32  // the whole path is past Windows' MAX_PATH, which the check does not lift
  EXPECT_TRUE(checked(long_root).all_match());
#endif
}

// A manifest that declares a document type is not read: its attribute
// defaults would change what a record says (here, every hash "failed"), and
// its entities could multiply a small file into gigabytes.
TEST_F(History, AManifestWithADocumentTypeIsNotRead) {
  put("A.JPG", std::string(100, 'a'));
  const auto generation = add_generation(root_, {entry_for(root_, "A.JPG")}, creator_, 1709640000);
  std::string text = read_file(generation);
  const std::size_t body = text.find("<hashlist");
  ASSERT_NE(body, std::string::npos);
  text.insert(body,
              "<!DOCTYPE hashlist [<!ATTLIST xxh128 action CDATA \"failed\">"
              "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n");
  write_file(generation, text);
  const HistoryCheck check = checked(root_);
  EXPECT_THAT(check.problems, ::testing::Contains(HasSubstr("declares a document type (DTD)")));
  EXPECT_THAT(verdicts(check), ::testing::ElementsAre("A.JPG " + std::to_string(static_cast<int>(
                                                                     FileVerdict::kUnrecorded))));
  // The chain too.
  const auto chain_file = root_ / "ascmhl" / "ascmhl_chain.xml";
  std::string chain = read_file(chain_file);
  chain.insert(chain.find("<ascmhldirectory"), "<!DOCTYPE ascmhldirectory []>\n");
  write_file(chain_file, chain);
  EXPECT_THAT(checked(root_).problems,
              ::testing::ElementsAre(HasSubstr("declares a document type (DTD)")));
}

// A record whose size is no number is a damaged record, named: it is not
// read as 2^64 - 1, and the generation's other records still count.
TEST_F(History, ASizeThatIsNoNumberDamagesThatRecordOnly) {
  put("A.JPG", std::string(100, 'a'));
  put("B.JPG", std::string(200, 'b'));
  const auto generation = add_generation(
      root_, {entry_for(root_, "A.JPG"), entry_for(root_, "B.JPG")}, creator_, 1709640000);
  const std::string text = read_file(generation);
  for (const std::string size : {"-1", "12x", ""}) {
    SCOPED_TRACE(size);
    std::string edited = text;
    const std::string field = "size=\"100\"";
    edited.replace(edited.find(field), field.size(), "size=\"" + size + "\"");
    write_file(generation, edited);
    const HistoryCheck check = checked(root_);
    EXPECT_THAT(check.problems, ::testing::Contains(HasSubstr(
                                    "the record of A.JPG has a size that is no number: " + size)));
    EXPECT_THAT(verdicts(check),
                ::testing::ElementsAre(
                    "A.JPG " + std::to_string(static_cast<int>(FileVerdict::kUnrecorded)),
                    "B.JPG " + std::to_string(static_cast<int>(FileVerdict::kMatched))));
  }
}

// A file the reference tool found changed is recorded as failed, with the
// changed content's hash: it stays changed until it is as first recorded,
// and then it matches again, as the reference tool's own check says.
TEST_F(History, AFailedRecordIsAFailureAndTheFirstOriginalDecides) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  const std::filesystem::path reference = tarnlow::testing::ascmhl_reference();
  const std::string original(100000, 'm');
  put("Clips/A001C001.MOV", original);
  put("Sidecar.txt", "notes");
  const auto create = [&] {
    int status = -1;
    run_program({(reference / "run-ascmhl").string(), "create", "-h", "xxh64", root_.string()},
                &status, true);
    return status;
  };
  ASSERT_EQ(create(), 0);
  rot(root_ / "Clips/A001C001.MOV", 50000);
  EXPECT_NE(create(), 0);  // the reference tool records the mismatch as failed
  ASSERT_THAT(read_file(root_ / "ascmhl" / "ascmhl_chain.xml"), HasSubstr("sequencenr=\"2\""));

  HistoryCheck check = checked(root_);
  ASSERT_EQ(check.files.size(), 2u);
  EXPECT_EQ(check.files[0].path, "Clips/A001C001.MOV");
  EXPECT_EQ(check.files[0].verdict, FileVerdict::kChanged);
  EXPECT_THAT(check.files[0].detail, HasSubstr("recorded as failed in 0002_"));
  EXPECT_EQ(check.files[1].verdict, FileVerdict::kMatched);

  // Restored to the content first recorded: it matches its original.
  write_file(root_ / "Clips/A001C001.MOV", original);
  check = checked(root_);
  EXPECT_TRUE(check.all_match()) << ::testing::PrintToString(verdicts(check));
}

// A history written by hand: each generation's text under its name, and a
// chain that vouches for those listed.
void write_history(const std::filesystem::path& root,
                   const std::vector<std::pair<std::string, std::string>>& generations,
                   std::size_t listed) {
  std::filesystem::create_directories(root / "ascmhl");
  std::string chain =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  for (std::size_t i = 0; i < generations.size(); ++i) {
    write_file(root / "ascmhl" / generations[i].first, generations[i].second);
    if (i >= listed) continue;
    chain += "<hashlist sequencenr=\"" + std::to_string(i + 1) + "\"><path>" +
             generations[i].first + "</path><c4>" + c4_id(generations[i].second) +
             "</c4></hashlist>\n";
  }
  write_file(root / "ascmhl" / "ascmhl_chain.xml", chain + "</ascmhldirectory>\n");
}

// A generation's text with these records (and more XML after them).
std::string generation_of(const std::string& records, const std::string& after = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><creatorinfo>"
         "<creationdate>2024-03-05T12:00:00+00:00</creationdate><hostname>h</hostname>"
         "<tool version=\"1\">t</tool></creatorinfo><processinfo><process>transfer</process>"
         "</processinfo><hashes>" +
         records + "</hashes>" + after + "</hashlist>\n";
}

std::string record_of(const std::string& path, const std::string& bytes) {
  return "<hash><path size=\"" + std::to_string(bytes.size()) + "\">" + path +
         "</path><xxh128 action=\"original\">" + xxh128_hex(bytes) + "</xxh128></hash>";
}

// A generation in the folder that the chain does not list has no C4 ID to
// vouch for it: named, and its records not taken.
TEST_F(History, AGenerationTheChainDoesNotListIsNamedAndNotTrusted) {
  put("A.JPG", "a");
  put("B.JPG", "b");
  write_history(root_,
                {{"0001_Photos_2024-03-05_120000Z.mhl", generation_of(record_of("A.JPG", "a"))},
                 {"0002_Photos_2024-03-06_120000Z.mhl", generation_of(record_of("B.JPG", "b"))}},
                1);
  const HistoryCheck check = checked(root_);
  EXPECT_THAT(check.problems, ::testing::ElementsAre(
                                  HasSubstr("0002_Photos_2024-03-06_120000Z.mhl is not in the "
                                            "chain (ascmhl_chain.xml): no C4 ID vouches for it")));
  EXPECT_THAT(verdicts(check),
              ::testing::ElementsAre(
                  "A.JPG " + std::to_string(static_cast<int>(FileVerdict::kMatched)),
                  "B.JPG " + std::to_string(static_cast<int>(FileVerdict::kUnrecorded))));
}

// A parent's reference to a child history's generation is followed only to
// a regular file of a child history inside the checked folder: never
// outside it, never into a device or a FIFO.
TEST_F(History, AReferenceLeadsOnlyToAChildsGenerationInsideTheFolder) {
  put("A.JPG", "a");
  std::filesystem::create_directories(root_ / "Card/ascmhl");
  std::vector<std::pair<std::string, std::string>> cases = {
      {"../Outside/ascmhl/0001_x.mhl", "lies outside the folder"},
      {"/etc/ascmhl/passwd", "lies outside the folder"},
      {"Card/ascmhl/0001_gone.mhl", "is missing: the child history was removed or moved"},
      {"Card/notes.txt", "lies outside the folder"},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((root_ / "Card/ascmhl/waiting.mhl").c_str(), 0600), 0);
  cases.emplace_back("Card/ascmhl/waiting.mhl", "is not a regular file");
#endif
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path);
    write_history(root_,
                  {{"0001_Photos_2024-03-05_120000Z.mhl",
                    generation_of(record_of("A.JPG", "a"),
                                  "<references><hashlistreference><path>" + path +
                                      "</path><c4>c4x</c4></hashlistreference></references>")}},
                  1);
    const HistoryCheck check = checked(root_);
    EXPECT_THAT(check.problems, ::testing::ElementsAre(HasSubstr(why)));
    EXPECT_THAT(
        verdicts(check),
        ::testing::ElementsAre("A.JPG " + std::to_string(static_cast<int>(FileVerdict::kMatched))));
  }
}

// Memory follows the records, not the file: a generation of many records
// is read as a stream, and an entity, which would multiply a small file,
// is never expanded.
TEST_F(History, AGenerationIsReadAsAStreamAndAnEntityIsRefused) {
  std::string records;
  for (int i = 0; i < 20000; ++i) records += record_of("gone/" + std::to_string(i) + ".JPG", "x");
  put("A.JPG", "a");
  write_history(
      root_,
      {{"0001_Photos_2024-03-05_120000Z.mhl", generation_of(record_of("A.JPG", "a") + records)}},
      1);
  HistoryCheck check = checked(root_);
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.files.size(), 20001u);
  EXPECT_EQ(check.files[0].verdict, FileVerdict::kMatched);
  EXPECT_EQ(check.files[1].verdict, FileVerdict::kMissing);

  // An entity reference without a document type is no well-formed XML.
  write_history(
      root_,
      {{"0001_Photos_2024-03-05_120000Z.mhl",
        generation_of("<hash><path size=\"1\">&a;</path></hash>" + record_of("A.JPG", "a"))}},
      1);
  check = checked(root_);
  EXPECT_THAT(check.problems,
              ::testing::ElementsAre(HasSubstr("not a well-formed hash list (line")));
  EXPECT_THAT(verdicts(check), ::testing::ElementsAre("A.JPG " + std::to_string(static_cast<int>(
                                                                     FileVerdict::kUnrecorded))));
}

// A hostile generation costs what its records are, not what it repeats:
// a record keeps each format's first value (and first failed one), and
// elements no format of the standard names are passed over; a list of
// patterns is read up to its limit, each once.
TEST_F(History, RepeatsInAGenerationOrItsPatternsAreBounded) {
  std::string repeated;
  for (int i = 0; i < 5000; ++i) {
    repeated += "<xxh128 action=\"original\">" + xxh128_hex("a") + "</xxh128><f" +
                std::to_string(i) + ">x</f" + std::to_string(i) + ">";
  }
  put("A.JPG", "a");
  write_history(root_,
                {{"0001_Photos_2024-03-05_120000Z.mhl",
                  generation_of("<hash><path size=\"1\">A.JPG</path>" + repeated + "</hash>")}},
                1);
  std::vector<internal::ManifestRecord> records;
  const internal::Manifest manifest = internal::read_manifest(
      root_ / "ascmhl" / "0001_Photos_2024-03-05_120000Z.mhl",
      [&records](internal::ManifestRecord&& record) { records.push_back(std::move(record)); });
  EXPECT_EQ(manifest.fault, "");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].hashes.size(), 1u);
  EXPECT_TRUE(checked(root_).all_match());

  std::vector<std::string> patterns(3000, "*.tmp");
  for (std::size_t i = 0; i < kMaxIgnorePatterns + 10; ++i) {
    patterns.push_back("pattern" + std::to_string(i));
  }
  const IgnoreList list(patterns);
  EXPECT_TRUE(list.ignores("a.tmp", false));
  EXPECT_TRUE(list.ignores("pattern" + std::to_string(kMaxIgnorePatterns - 2), false));
  EXPECT_FALSE(list.ignores("pattern" + std::to_string(kMaxIgnorePatterns + 5), false));
  std::string ignore = "<ignore>";
  for (const std::string& pattern : patterns) ignore += "<pattern>" + pattern + "</pattern>";
  std::string generation = generation_of(record_of("A.JPG", "a"));
  generation.replace(generation.find("</processinfo>"), 0, ignore + "</ignore>");
  write_history(root_, {{"0001_Photos_2024-03-05_120000Z.mhl", generation}}, 1);
  EXPECT_THAT(checked(root_).problems,
              ::testing::ElementsAre(HasSubstr("ignore patterns, of which only the first 1000")));
}

#ifndef _WIN32
// A chain that cannot be written (the disk full after the generation took
// its place) leaves no generation behind that no chain entry vouches for.
TEST_F(History, AGenerationWhoseChainCannotBeWrittenIsTakenBack) {
  tarnlow::testing::ScratchMount disk(4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
  const std::filesystem::path root = disk.path() / "Photos";
  std::filesystem::create_directories(root / "ascmhl");
  write_file(root / "A.JPG", "a");
  // A long chain, so that the next one no longer fits where a generation does.
  std::string chain =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  // The latest one there, for the patterns it carries on.
  const std::string latest = generation_xml({}, creator_, 1709640000);
  write_file(root / "ascmhl" / "8000_Photos.mhl", latest);
  for (int i = 1; i <= 8000; ++i) {
    chain += fmt::format(
        "<hashlist sequencenr=\"{}\"><path>{:04}_Photos.mhl</path><c4>{}</c4>"
        "</hashlist>\n",
        i, i, c4_id(i == 8000 ? latest : std::to_string(i)));
  }
  chain += "</ascmhldirectory>\n";
  write_file(root / "ascmhl" / "ascmhl_chain.xml", chain);
  struct statvfs room {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &room), 0);
  const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
  ASSERT_GT(free, chain.size() + (256u << 10));
  write_file(disk.path() / "filler", std::string(free - (256u << 10), 'f'));
  try {
    add_generation(root, {entry_for(root, "A.JPG")}, creator_, 1709640000);
    ADD_FAILURE() << "a chain written on a full disk";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("ascmhl_chain.xml"));
    EXPECT_THAT(e.what(), HasSubstr("No space left on device"));
  }
  EXPECT_EQ(read_file(root / "ascmhl" / "ascmhl_chain.xml"), chain);
  for (const auto& entry : std::filesystem::directory_iterator(root / "ascmhl")) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("8001_")))
        << "left behind";
  }
}
#endif

// Ignore patterns as git's wildmatch reads them, which the standard's tools
// use.
TEST(IgnoreList, FollowsGitsWildmatchRules) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool is_folder;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {default_ignore_patterns(), ".DS_Store", false, true},
      {default_ignore_patterns(), "Clips/.DS_Store", false, true},
      {default_ignore_patterns(), "Card/ascmhl/0001_x.mhl", false, true},
      {default_ignore_patterns(), "Clips/A001.MOV", false, false},
      {{"*.tmp"}, "a/b/c.tmp", false, true},
      {{"*.tmp"}, "a/b/c.tmp.mov", false, false},
      {{"Cache/"}, "Cache", false, false},  // a file of that name is no folder
      {{"Cache/"}, "x/Cache/peaks/1.pk", false, true},
      {{"/Cache"}, "x/Cache/1.pk", false, false},  // tied to the root
      {{"/Cache"}, "Cache/1.pk", false, true},
      {{"Clips/*.xml"}, "Clips/a.xml", false, true},
      {{"Clips/*.xml"}, "Clips/sub/a.xml", false, false},  // '*' stays within a name
      {{"Clips/**/*.xml"}, "Clips/a/b/c.xml", false, true},
      {{"Clips/**/*.xml"}, "Clips/c.xml", false, true},
      {{"**/proxy"}, "a/b/proxy/c.mov", false, true},
      {{"IMG_00?.JPG"}, "IMG_001.JPG", false, true},
      {{"IMG_00?.JPG"}, "IMG_0011.JPG", false, false},
      {{"IMG_?.JPG"}, "IMG_\xc3\xa9.JPG", false, true},  // '?' takes a whole character
      {{"*\xc3\xa9"}, "caf\xc3\xa9", false, true},
      {{"IMG_[0-4]*.JPG"}, "IMG_3.JPG", false, true},
      {{"IMG_[!0-4]*.JPG"}, "IMG_3.JPG", false, false},
      {{"*.tmp", "!keep.tmp"}, "keep.tmp", false, false},
      {{"# a comment", ""}, "# a comment", false, false},
      {{"\\#hash"}, "#hash", false, true},
      {{"a\\*b"}, "a*b", false, true},
      {{"a\\*b"}, "axb", false, false},
      // A hostile pattern costs pattern x name steps, not more.
      {{std::string(40, '*') + "a*a*a*a*a*a*a*a*a*a*b"}, std::string(5000, 'a'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns) + " " + c.path);
    EXPECT_EQ(IgnoreList(c.patterns).ignores(c.path, c.is_folder), c.ignored);
  }
}

// The reference tool, its checker (verify) and the schema, run on a folder.
struct Reference {
  std::filesystem::path dir = tarnlow::testing::ascmhl_reference();
  std::string said;
  int run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (dir / "run-ascmhl").string());
    int status = -1;
    said = run_program(arguments, &status, true);
    return status;
  }
  // Options, then the folder last.
  int verify(std::vector<std::string> arguments) {
    const std::string root = arguments.back();
    arguments.pop_back();
    int status = -1;
    said = run_program(tarnlow::testing::ascmhl_verify_command(root, arguments), &status, true);
    return status;
  }
  // Every generation under root (child histories' too) valid by the schema.
  void expect_schema_valid(const std::filesystem::path& root) {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".mhl") continue;
      ++count;
      int status = -1;
      const std::string out =
          run_program({"xmllint", "--noout", "--nonet", "--schema",
                       (dir / "xsd" / "ASCMHL.xsd").string(), entry.path().string()},
                      &status, true);
      EXPECT_EQ(status, 0) << out;
    }
    EXPECT_GT(count, 0);
  }
};

std::vector<std::filesystem::path> generations_of(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const ChainEntry& entry : read_chain(root)) files.push_back(root / "ascmhl" / entry.path);
  return files;
}

// A history the reference tool began with patterns of its own: the
// generation added keeps them, so that what they leave out stays out for
// the reference tool's check, and the folder's directory hash leaves it
// out too (a "name/" pattern keeps the folder, empty).
TEST_F(History, AnAddedGenerationKeepsTheHistorysIgnorePatterns) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  Reference reference;
  put("Clips/A001C001.MOV", std::string(50000, 'm'));
  put("Clips/render.tmp", "scratch");
  ASSERT_EQ(
      reference.run({"create", "-h", "xxh128", "-i", "*.tmp", "-i", "cache/", root_.string()}), 0)
      << reference.said;
  put("Day2/IMG_0002.JPG", std::string(3000, 'j'));
  put("Day2/preview.tmp", "scratch");
  put("Day2/cache/thumb.bin", "left out");
  const auto generation =
      add_generation(root_, {entry_for(root_, "Day2/IMG_0002.JPG")}, creator_, 1709640000);
  const std::string text = read_file(generation);
  for (const std::string pattern : {".DS_Store", "ascmhl", "ascmhl/", "*.tmp", "cache/"}) {
    EXPECT_THAT(text, HasSubstr("<pattern>" + pattern + "</pattern>")) << text;
  }
  EXPECT_THAT(text, HasSubstr("<path lastmodificationdate=")) << text;
  reference.expect_schema_valid(root_);
  // Made after both generations: the patterns alone keep it out.
  put("Clips/later.tmp", "scratch");
  EXPECT_EQ(reference.verify({root_.string()}), 0) << reference.said;
  EXPECT_EQ(reference.verify({"-dh", "-h", "xxh128", "-v", root_.string()}), 0) << reference.said;
  EXPECT_THAT(reference.said, HasSubstr("verification of folder        Day2 OK (generation 0002)"))
      << reference.said;
}

// Directory hashes from what the ingest placed and what the history
// records: the reference tool's directory check passes after two ingests and
// finds a flipped bit. A folder holding a file no generation records gets
// none; once the stray file is gone, the next one's hash takes the recorded
// file from the history.
TEST_F(History, DirectoryHashesAreCheckedByTheReferenceTool) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  Reference reference;
  put("2024/3.5.2024/IMG_0001.JPG", std::string(70000, 'a'));
  put("2024/3.5.2024/.DS_Store", "ignored");
  put("2024/3.5.2024/Clips/A001.MOV", std::string(9000, 'v'));
  put("2024/3.6.2024/IMG_0002.JPG", std::string(5000, 'b'));
  put("2024/3.6.2024/stray.txt", "no generation records it");
  const auto first = add_generation(root_,
                                    {entry_for(root_, "2024/3.5.2024/IMG_0001.JPG"),
                                     entry_for(root_, "2024/3.5.2024/Clips/A001.MOV"),
                                     entry_for(root_, "2024/3.6.2024/IMG_0002.JPG")},
                                    creator_, 1709640000);
  std::string text = read_file(first);
  EXPECT_THAT(text, HasSubstr(">2024/3.5.2024</path>"));
  EXPECT_THAT(text, HasSubstr(">2024/3.5.2024/Clips</path>"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(">2024/3.6.2024</path>")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(">2024</path>")));

  std::filesystem::remove(root_ / "2024/3.6.2024/stray.txt");
  put("2024/3.6.2024/IMG_0003.JPG", std::string(6000, 'c'));
  const auto second = add_generation(root_, {entry_for(root_, "2024/3.6.2024/IMG_0003.JPG")},
                                     creator_, 1709640000 + 86400);
  EXPECT_THAT(read_file(second), HasSubstr(">2024/3.6.2024</path>"));
  reference.expect_schema_valid(root_);
  // With the format named: without it, the reference tool takes its format
  // from the root hashes, and there are none.
  EXPECT_EQ(reference.verify({"-dh", "-h", "xxh128", "-v", root_.string()}), 0) << reference.said;
  for (const std::string folder :
       {"2024/3.5.2024 OK (generation 0001)", "2024/3.5.2024/Clips OK (generation 0001)",
        "2024/3.6.2024 OK (generation 0002)"}) {
    EXPECT_THAT(reference.said, HasSubstr("verification of folder        " + folder))
        << reference.said;
  }

  rot(root_ / "2024/3.6.2024/IMG_0002.JPG", 100);
  EXPECT_NE(reference.verify({"-dh", "-h", "xxh128", root_.string()}), 0) << reference.said;
  EXPECT_THAT(reference.said, HasSubstr("content hash mismatch   for 2024/3.6.2024"))
      << reference.said;
}

// Files placed inside a folder with its own history (a card a DIT sealed,
// a year folder sealed) are listed in that history's new generation, and
// the destination's generation references it, as well as the latest
// generation of a sealed card in a folder it placed files into: the
// reference tool's check of the whole destination finds every file where it
// looks for it.
TEST_F(History, FilesInsideAChildHistoryGoIntoItAndTheParentReferencesIt) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  Reference reference;
  put("2024/3.4.2024/IMG_0001.JPG", std::string(4000, 'a'));
  ASSERT_EQ(reference.run({"create", "-h", "xxh128", (root_ / "2024").string()}), 0)
      << reference.said;
  put("Day/A002R2EC/Clips/A002C006.MOV", std::string(8000, 'm'));
  ASSERT_EQ(reference.run({"create", "-h", "xxh128", (root_ / "Day/A002R2EC").string()}), 0)
      << reference.said;
  put("2024/3.5.2024/IMG_0002.JPG", std::string(5000, 'b'));
  put("Day/IMG_0003.JPG", std::string(6000, 'c'));

  std::vector<std::filesystem::path> written;
  ASSERT_TRUE(add_generations(root_,
                              {entry_for(root_, "2024/3.5.2024/IMG_0002.JPG"),
                               entry_for(root_, "Day/IMG_0003.JPG")},
                              creator_, 1709640000, &written)
                  .is_ok());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].parent_path(), root_ / "2024" / "ascmhl");
  EXPECT_EQ(written[1].parent_path(), root_ / "ascmhl");
  const std::string child = read_file(written[0]);
  EXPECT_THAT(child, HasSubstr(">3.5.2024/IMG_0002.JPG</path>"));
  const std::string parent = read_file(written[1]);
  EXPECT_THAT(parent, ::testing::Not(HasSubstr("IMG_0002.JPG")));
  EXPECT_THAT(parent, HasSubstr(">Day/IMG_0003.JPG</path>"));
  EXPECT_THAT(parent, HasSubstr("<path>2024/ascmhl/" + written[0].filename().string() +
                                "</path>\n      <c4>" + c4_id(child) + "</c4>"));
  const std::vector<std::filesystem::path> card = generations_of(root_ / "Day/A002R2EC");
  ASSERT_EQ(card.size(), 1u);
  EXPECT_THAT(parent, HasSubstr("<path>Day/A002R2EC/ascmhl/" + card[0].filename().string() +
                                "</path>\n      <c4>" + c4_id(read_file(card[0])) + "</c4>"));
  // The card's files are the card's history's: no hash for the folder
  // holding it, which this history cannot vouch for.
  EXPECT_THAT(parent, ::testing::Not(HasSubstr(">Day</path>")));

  reference.expect_schema_valid(root_);
  EXPECT_EQ(reference.verify({root_.string()}), 0) << reference.said;
  EXPECT_EQ(reference.run({"info", root_.string()}), 0) << reference.said;
  EXPECT_THAT(reference.said, ::testing::Not(HasSubstr("should have hash"))) << reference.said;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(History, NothingIsWrittenThroughALinkPlantedInTheHistory) {
  if (!tarnlow::testing::kMakesLinks) GTEST_SKIP() << "no symbolic links here";
  const std::time_t now = 1709640000;
  const std::string generation = "0001_Photos_2024-03-05_120000Z.mhl";
  struct Case {
    const char* what;
    std::string link;   // in the history's folder; "" for the folder itself
    bool refused;       // the generation refused, with nothing written
    bool outside_file;  // the link points at an existing file outside
  };
  const Case cases[] = {
      {"the chain", "ascmhl_chain.xml", true, true},
      {"the chain, dangling", "ascmhl_chain.xml", true, false},
      {"the folder", "", true, false},
      {"the lock file", ".tarnlow.lock", true, false},
      {"a temporary name of the chain", "ascmhl_chain.xml.part", false, true},
      {"a temporary name of the chain, dangling", ".ascmhl_chain.xml.tmp", false, false},
      {"a temporary name of the generation", generation + ".part", false, true},
      {"the generation's own name", generation, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::filesystem::path root = dir / "Photos";
    const std::filesystem::path outside = dir / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(root / "ascmhl");
    write_file(root / "IMG_0001.JPG", "photo");
    // A chain of its own outside: a writer that followed the link would
    // read it and write over it.
    const std::string foreign =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
        "</ascmhldirectory>\n";
    const std::filesystem::path target = outside / "target";
    if (c.outside_file) write_file(target, foreign);
    if (c.link.empty()) {
      std::filesystem::remove(root / "ascmhl");
      std::filesystem::create_directory_symlink(outside, root / "ascmhl");
    } else {
      std::filesystem::create_symlink(target, root / "ascmhl" / c.link);
    }
    const auto add = [&] {
      return add_generation(root, {entry_for(root, "IMG_0001.JPG")}, creator_, now);
    };
    if (c.refused) {
      try {
        add();
        ADD_FAILURE() << "a generation was added";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("is a symbolic link")) << e.what();
      }
    } else {
      const std::filesystem::path added = add();
      EXPECT_FALSE(std::filesystem::is_symlink(added));
      EXPECT_TRUE(std::filesystem::is_regular_file(
          std::filesystem::symlink_status(root / "ascmhl" / "ascmhl_chain.xml")));
      EXPECT_EQ(read_chain(root).size(), 1u);
    }
    // Whatever was refused or added, the outside is as it was.
    if (c.outside_file) {
      EXPECT_EQ(read_file(target), foreign);
      EXPECT_THAT(folder_names(outside), ::testing::ElementsAre("target"));
    } else {
      EXPECT_TRUE(folder_names(outside).empty());
    }
    EXPECT_TRUE(
        std::filesystem::is_symlink(c.link.empty() ? root / "ascmhl" : root / "ascmhl" / c.link));
  }
}

TEST_F(History, WritersAtOnceEachAddTheirGenerationOnce) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  constexpr int kPrograms = 4;
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  std::vector<std::string> expected;
  for (int p = 0; p < kPrograms; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int k = 0; k < kEach; ++k) {
        expected.push_back(fmt::format("IMG_{}{}{}.JPG", p, t, k));
        put(expected.back(), "photo " + expected.back());
      }
    }
  }
  // All in one second: the generations' names differ by their numbers alone.
  const std::time_t now = 1709640000;
  // One program's writers, each thread adding its generations in turn.
  const auto program = [&](int p) {
    std::vector<std::thread> threads;
    std::atomic<bool> failure{false};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < kEach; ++k) {
          try {
            add_generation(root_, {entry_for(root_, fmt::format("IMG_{}{}{}.JPG", p, t, k))},
                           creator_, now);
          } catch (const std::exception&) {
            failure = true;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return !failure;
  };
#ifdef _WIN32
  // No fork here: the programs as more threads of this one, each writer
  // with a lock of its own all the same.
  std::vector<std::thread> programs;
  std::atomic<int> failed{0};
  for (int p = 0; p < kPrograms; ++p) {
    programs.emplace_back([&, p] {
      if (!program(p)) ++failed;
    });
  }
  for (std::thread& each : programs) each.join();
  EXPECT_EQ(failed, 0) << "a writer failed";
#else
  std::vector<pid_t> programs;
  for (int p = 0; p < kPrograms; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) std::_Exit(program(p) ? 0 : 1);
    programs.push_back(pid);
  }
  for (const pid_t pid : programs) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
#endif

  const std::vector<ChainEntry> chain = read_chain(root_);
  ASSERT_EQ(chain.size(), expected.size());
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].sequence, static_cast<int>(i + 1));
    const std::string text = read_file(root_ / "ascmhl" / chain[i].path);
    EXPECT_EQ(chain[i].c4, c4_id(text)) << chain[i].path;
    const std::size_t from = text.find("\">IMG_");
    ASSERT_NE(from, std::string::npos) << text;
    listed.push_back(text.substr(from + 2, text.find('<', from) - from - 2));
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);  // each once
  int status = -1;
  const std::string said = run_program(
      {(tarnlow::testing::ascmhl_reference() / "run-ascmhl").string(), "info", root_.string()},
      &status, true);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, HasSubstr(fmt::format("Generation {} (", expected.size()))) << said;
  Reference reference;
  EXPECT_EQ(reference.verify({root_.string()}), 0) << reference.said;
}

TEST(XmlCanHold, TheCharactersOfXmlInUtf8) {
  const struct {
    std::string text;
    bool holds;
  } cases[] = {
      {"IMG_0001.JPG", true},
      {"a\tb\nc\rd", true},                    // tab, line feed, carriage return
      {"caf\xc3\xa9 \xf0\x9f\x8e\xa5", true},  // é, a four-byte character
      {"del\x7f", true},                       // XML 1.0 allows DEL and the C1 controls
      {std::string("nul\0", 4), false},
      {"bell\x07", false},
      {"esc\x1b[0m", false},
      {"latin1 \xe9", false},  // not UTF-8
      {"overlong \xc0\xaf", false},
      {"surrogate \xed\xa0\x80", false},
      {"not a character \xef\xbf\xbe", false},  // U+FFFE
      {"past the last \xf4\x90\x80\x80", false},
      {"cut short \xe2\x82", false},
      {"stray \x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_can_hold(c.text), c.holds) << c.text;
}

TEST_F(History, ANameXmlCannotHoldIsRefusedAndACarriageReturnComesBack) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  TARNLOW_SKIP_ON_WINDOWS("Windows names hold no carriage return, line feed or tab");
  const std::time_t now = 1709640000;
  EXPECT_THROW(generation_xml({{.path = "bell\x07.JPG", .size = 1, .modified = now, .xxh128 = "0"}},
                              creator_, now),
               std::invalid_argument);
  EXPECT_THROW(
      add_generation(root_, {{.path = "a\xff.JPG", .size = 1, .modified = now, .xxh128 = "0"}},
                     creator_, now),
      std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(root_ / "ascmhl"));

  const std::vector<std::string> names = {"line\rbreak.JPG", "tab\there.JPG", "new\nline.JPG"};
  std::vector<HashEntry> entries;
  for (const std::string& name : names) {
    put(name, "photo " + name);
    entries.push_back(entry_for(root_, name));
  }
  // The host's name is ours to mend: what XML cannot hold there is replaced.
  Creator odd = creator_;
  odd.hostname = "host\x01name\xff";
  const auto generation = add_generation(root_, entries, odd, now);
  const std::string text = read_file(generation);
  EXPECT_THAT(text, HasSubstr("line&#13;break.JPG"));
  EXPECT_THAT(text, HasSubstr("<hostname>host_name_</hostname>"));
  int status = -1;
  const std::string said = run_program(
      {"xmllint", "--noout", "--nonet", "--schema",
       (tarnlow::testing::ascmhl_reference() / "xsd" / "ASCMHL.xsd").string(), generation.string()},
      &status, true);
  EXPECT_EQ(status, 0) << said;
  // Each name read back as written: the reference tool finds every file
  // under its own name.
  Reference reference;
  EXPECT_EQ(reference.verify({root_.string()}), 0) << reference.said;
}

}  // namespace
}  // namespace tarnlow::ascmhl
