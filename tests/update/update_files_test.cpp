// The update's files: signatures checked against a key made here with the
// openssl tool, archives made here with Python's zipfile (well-formed and
// hostile), the macOS updater script run with bash over awkward paths, and
// the private folder the files go into.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "support/update_files.h"
#include "update/handover.h"
#include "update/mac_updater.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/update_folder.h"
#include "update/zip_extract.h"

namespace tarnlow::update {
namespace {

namespace fs = std::filesystem;
using tarnlow::testing::read_file;
using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

// ASSERT_EQ needs a function returning void and leaves only this one, so the calling test goes on
// after a failed command. The merged stderr puts the command's own complaint into the failure
// message.
void run_ok(const std::vector<std::string>& argv) {
  int status = -1;
  const std::string out = run_program(argv, &status, /*merge_stderr=*/true);
  ASSERT_EQ(status, 0) << argv[0] << ": " << out;
}

using KeyPair = tarnlow::testing::SigningKey;

KeyPair make_key(const fs::path& dir, const std::string& name) {
  return tarnlow::testing::make_signing_key(dir, name);
}

// Signs the bytes the file holds at this moment; a test that rewrites the file needs a new
// signature, unless the mismatch is what it is after.
std::string sign(const KeyPair& key, const fs::path& file) {
  return tarnlow::testing::sign_file(key, file);
}

// Each check spoils one input and leaves the others right, so the words found in the error show
// which rule refused it.
TEST(UpdateSignature, OnlyTheSignedFileUnderTheRightKeyPasses) {
  TempDir dir;
  const KeyPair key = make_key(dir.path(), "publisher");
  const KeyPair other = make_key(dir.path(), "other");
  const fs::path file = dir / "Tarnlow_Update.zip";
  // The ending is set apart so that the later change to "End" falls at offset 200000: a check that
  // read only the beginning of the file would miss it.
  write_file(file, std::string(200000, 'z') + "end");
  const std::string signature = sign(key, file);
  // Raw bytes, not hex. The steps below index and cut the signature, so the test stops here if the
  // length is wrong.
  ASSERT_EQ(signature.size(), 64u);

  // An empty result means the signature is good; any other text is the reason for refusing.
  EXPECT_EQ(check_signature(file, signature, key.public_key), "");
  // One flipped bit leaves the length at 64, so this has to fail as a mismatch and not as a
  // damaged signature.
  std::string flipped = signature;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_NE(check_signature(file, flipped, key.public_key).find("does not match"),
            std::string::npos);
  EXPECT_NE(check_signature(file, signature, other.public_key).find("does not match"),
            std::string::npos);
  EXPECT_NE(check_signature(file, signature.substr(0, 63), key.public_key).find("damaged"),
            std::string::npos);
  EXPECT_NE(check_signature(file, "", key.public_key).find("damaged"), std::string::npos);
  // Without a key even a good signature is refused; the check is not skipped.
  EXPECT_NE(check_signature(file, signature, "").find("no key"), std::string::npos);
  EXPECT_NE(check_signature(dir / "missing", signature, key.public_key).find("cannot be read"),
            std::string::npos);
  write_file(file, std::string(200000, 'z') + "End");  // one byte changed
  EXPECT_NE(check_signature(file, signature, key.public_key).find("does not match"),
            std::string::npos);
}

// Two hex digits make one byte, so 64 digits give 32 bytes and "aa" becomes 0xAA. The refused
// texts are empty, one byte short, and of the right length with a digit that is not hex.
TEST(UpdateSignature, TheBuildsKeyIsReadFromHex) {
  const std::string hex(64, 'a');
  ASSERT_TRUE(decode_public_key(hex));
  EXPECT_EQ(*decode_public_key(hex), std::string(32, '\xaa'));
  EXPECT_FALSE(decode_public_key(""));
  EXPECT_FALSE(decode_public_key(std::string(62, 'a')));
  EXPECT_FALSE(decode_public_key(std::string(63, 'a') + "g"));
}

using tarnlow::testing::make_zip;

TEST(UpdateArchive, FilesAndFoldersUnpackInsideTheFolder) {
  TempDir dir;
  const fs::path zip = dir / "good.zip";
  // Each entry is a name, a kind and its contents. The kind sets the mode stored in the archive,
  // which the stat calls below compare with what reaches the disk.
  make_zip(zip, {{"Tarnlow.app/", "dir", ""},
                 {"Tarnlow.app/Contents/MacOS/Tarnlow", "exec", "binary"},
                 {"Tarnlow.app/Contents/Info.plist", "file", "<plist/>"},
                 {"Tarnlow.app/Contents/helper", "setuid", "helper"}});
  const fs::path out = dir / "Tarnlow_Extracted";
  fs::create_directories(out);
  ASSERT_EQ(extract_zip(zip, out), "");
  EXPECT_EQ(read_file(out / "Tarnlow.app/Contents/MacOS/Tarnlow"), "binary");
  EXPECT_EQ(read_file(out / "Tarnlow.app/Contents/Info.plist"), "<plist/>");
  struct stat st {};
  ASSERT_EQ(::stat((out / "Tarnlow.app/Contents/MacOS/Tarnlow").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program stays executable";
  ASSERT_EQ(::stat((out / "Tarnlow.app/Contents/helper").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_ISUID) << "no set-user-id bit from a download";
}

// Every case has a folder of its own with the output one level down, so a "../escaped.txt" that
// got through would land in case_dir, where the test looks. "a/b/../../../escaped.txt" goes down
// two levels and up three, ending in the same place. The backslash row climbs only if "\" counts
// as a separator; to a POSIX file system it would be part of one long name.
TEST(UpdateArchive, HostileEntriesAreRefusedAndNothingLandsOutside) {
  TempDir dir;
  const struct {
    const char* label;
    std::vector<std::tuple<std::string, std::string, std::string>> entries;
    const char* error;
  } cases[] = {
      {"dot-dot", {{"ok.txt", "file", "x"}, {"../escaped.txt", "file", "x"}}, "climbs out"},
      {"deep dot-dot", {{"a/b/../../../escaped.txt", "file", "x"}}, "climbs out"},
      {"backslash dot-dot", {{"a\\..\\..\\escaped.txt", "file", "x"}}, "climbs out"},
      {"absolute", {{"/tmp/escaped.txt", "file", "x"}}, "absolute"},
      {"link out", {{"link", "link", "/etc"}, {"link/passwd", "file", "x"}}, "neither"},
      {"link to a file", {{"evil", "link", "../escaped.txt"}}, "neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path case_dir = dir / c.label;
    const fs::path out = case_dir / "Tarnlow_Extracted";
    fs::create_directories(out);
    const fs::path zip = case_dir / "hostile.zip";
    make_zip(zip, c.entries);
    const std::string error = extract_zip(zip, out);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(case_dir / "escaped.txt"));
    // symlink_status looks at the link itself. A plain exists() follows it, and "evil" points to a
    // file that is not there, so a link left behind would look absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "evil")));
  }
}

TEST(UpdateArchive, ADamagedArchiveFails) {
  TempDir dir;
  const fs::path zip = dir / "damaged.zip";
  make_zip(zip, {{"Tarnlow.app/Contents/MacOS/Tarnlow", "file", std::string(100000, 'q')}});
  std::string bytes = read_file(zip);
  // XOR with a value other than zero changes each byte it touches. The first 60 bytes stay as they
  // were, so the file still begins like a zip and the damage has to be found further in.
  for (std::size_t i = 60; i < 160; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  write_file(zip, bytes);
  fs::create_directories(dir / "out");
  EXPECT_NE(extract_zip(zip, dir / "out"), "");
  write_file(dir / "text.zip", "not an archive at all");
  EXPECT_NE(extract_zip(dir / "text.zip", dir / "out"), "");
  EXPECT_NE(extract_zip(dir / "missing.zip", dir / "out"), "");
}

// The search climbs from the program and stops at the first folder ending in ".app", so a helper
// nested in Tarnlow.app yields x.app and not the outer bundle. With no such folder the result is
// an empty path. The root is its own parent, so the climb must end there too.
TEST(MacUpdater, TheRunningBundleIsTheNearestDotAppAboveTheProgram) {
  EXPECT_EQ(running_bundle("/Applications/Tarnlow.app/Contents/MacOS/Tarnlow"),
            fs::path("/Applications/Tarnlow.app"));
  EXPECT_EQ(running_bundle("/Users/a/Tarnlow.app/Contents/Helpers/x.app/Contents/MacOS/x"),
            fs::path("/Users/a/Tarnlow.app/Contents/Helpers/x.app"));
  EXPECT_EQ(running_bundle("/usr/bin/tarnlow"), fs::path());
  EXPECT_EQ(running_bundle("/"), fs::path());
}

// The script, run by bash over paths holding spaces, quotes and "$":
// the old bundle goes, the new one takes its place, and "open" (a stand-in
// here that records what it was given) gets the bundle's exact path.
TEST(MacUpdater, TheScriptTakesEveryPathLiterally) {
  TempDir dir;
  // Each part means something to bash: $HOME and `id` expand even inside double quotes, the
  // apostrophe ends a single-quoted text, and the spaces split an unquoted one.
  const fs::path apps = dir / "My $HOME 'Apps' \"x\" `id`";
  const fs::path running = apps / "Tarnlow.app";
  // The script is run without arguments, so an unquoted $1 would vanish and the path would name
  // another folder.
  const fs::path downloaded = dir / "tmp $1" / "Tarnlow_Extracted" / "Tarnlow.app";
  fs::create_directories(running / "Contents");
  fs::create_directories(downloaded / "Contents");
  // The two bundles hold differently named files, so copying the new one over the old would leave
  // "old" behind and be noticed.
  write_file(running / "Contents" / "old", "old");
  write_file(downloaded / "Contents" / "new", "new");
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // printf '%s' adds no newline, so the recorded path can be compared byte for byte.
  write_file(bin / "open", "#!/bin/bash\nprintf '%s' \"$1\" > \"$OPENED\"\n");
  fs::permissions(bin / "open", fs::perms::owner_all);
  const fs::path script = dir / "update_mac.sh";
  const std::string text = updater_script(running, downloaded);
  EXPECT_EQ(text.rfind("#!/bin/bash\n", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  write_file(script, text);
  const std::string opened = (dir / "opened").string();
  run_ok({"env", "PATH=" + bin.string() + ":/usr/bin:/bin", "OPENED=" + opened, "/bin/bash",
          script.string()});
  EXPECT_FALSE(fs::exists(running / "Contents" / "old"));
  EXPECT_EQ(read_file(running / "Contents" / "new"), "new");
  EXPECT_EQ(read_file(opened), running.string());
  // A quote inside single quotes is written by closing them, adding an escaped quote and opening
  // them again: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
}

// The publishing script's output is what the program accepts: a manifest
// that reads back with every address under the origin, packages whose
// signatures check against the key it prints, and refusals of odd input.
TEST(PublishScript, ItsOutputPassesTheProgramsOwnChecks) {
  TempDir dir;
  const KeyPair key = make_key(dir.path(), "release");
  write_file(dir / "Tarnlow_Setup.exe", "installer");
  write_file(dir / "Tarnlow_macOS.zip", "archive");
  const std::string script = std::string(TARNLOW_SOURCE_DIR) + "/scripts/publish-update.sh";
  const fs::path site = dir / "site";
  run_ok({script, "--version", "1.4.0", "--key", key.private_key.string(), "--origin",
          "https://updates.example.org", "--windows", (dir / "Tarnlow_Setup.exe").string(), "--mac",
          (dir / "Tarnlow_macOS.zip").string(), "--out", site.string()});

  // Read with the same origin the script was given. The two installer addresses differ from
  // parse_manifest's defaults, which have no releases/1.4.0 folder, so they must come from
  // version.json itself.
  UpdateManifest manifest;
  const Status read =
      parse_manifest(read_file(site / "version.json"), "https://updates.example.org", &manifest);
  ASSERT_TRUE(read.is_ok()) << read.message();
  EXPECT_EQ(manifest.version, "1.4.0");
  EXPECT_EQ(manifest.download_url, "https://updates.example.org/tarnlow");
  EXPECT_EQ(manifest.installer_url, "https://updates.example.org/releases/1.4.0/Tarnlow_Setup.exe");
  EXPECT_EQ(manifest.mac_installer_url,
            "https://updates.example.org/releases/1.4.0/Tarnlow_macOS.zip");
  // The page that download_url points to.
  EXPECT_TRUE(fs::exists(site / "tarnlow" / "index.html"));

  int status = -1;
  std::string printed =
      run_program({script, "--key", key.private_key.string(), "--print-public-key"}, &status);
  ASSERT_EQ(status, 0);
  // decode_public_key wants the hex digits alone, so the line's ending has to go. If the output
  // were only newlines, npos + 1 wraps to 0 and everything is erased, which the decoding then
  // refuses.
  printed.erase(printed.find_last_not_of('\n') + 1);
  const std::optional<std::string> public_key = decode_public_key(printed);
  ASSERT_TRUE(public_key) << printed;
  EXPECT_EQ(*public_key, key.public_key);
  for (const char* name : {"Tarnlow_Setup.exe", "Tarnlow_macOS.zip"}) {
    const fs::path file = site / "releases" / "1.4.0" / name;
    // The .sig file's contents go in just as read, so the script must write the raw signature
    // bytes, not hex.
    EXPECT_EQ(check_signature(file, read_file(file.string() + ".sig"), *public_key), "") << name;
  }

  // Each row spoils one thing: a shell command in the version, an origin that is not https, an
  // origin with a path. The order of the options is fixed, because the failure message takes the
  // version from odd[1] and the origin from odd[3].
  for (const std::vector<std::string>& odd :
       {std::vector<std::string>{"--version", "1.4; touch x", "--origin", "https://u.example"},
        {"--version", "1.4", "--origin", "http://u.example"},
        {"--version", "1.4", "--origin", "https://u.example/path"}}) {
    // These arguments are fine in themselves, so a refusal can only come from the version and
    // origin added after them.
    std::vector<std::string> argv = {script,
                                     "--key",
                                     key.private_key.string(),
                                     "--out",
                                     (dir / "odd").string(),
                                     "--windows",
                                     (dir / "Tarnlow_Setup.exe").string()};
    argv.insert(argv.end(), odd.begin(), odd.end());
    run_program(argv, &status, true);
    // The exact status tells a refusal of the arguments from a script that broke down later with
    // another code.
    EXPECT_EQ(status, 2) << odd[1] << " " << odd[3];
  }
  // Checked after all three runs, which share the output folder: none of them may have left a
  // manifest.
  EXPECT_FALSE(fs::exists(dir / "odd" / "version.json"));
}

// Only an address whose very end is ".zip", in lower case, is named as an archive; ".ZIP" and
// "a.zip?v=2" become ".exe". In the tests below, hand_over unpacks the first kind of file and
// starts the second.
TEST(UpdateHandover, TheFileNameFollowsTheWholeAddressExactly) {
  EXPECT_EQ(update_file_name("https://u.example/Tarnlow_macOS.zip"), "Tarnlow_Update.zip");
  EXPECT_EQ(update_file_name("https://u.example/Tarnlow_Setup.exe"), "Tarnlow_Update.exe");
  EXPECT_EQ(update_file_name("https://u.example/Tarnlow_macOS.ZIP"), "Tarnlow_Update.exe");
  EXPECT_EQ(update_file_name("https://u.example/a.zip?v=2"), "Tarnlow_Update.exe");
}

// What hand_over reported on the way.
struct HandOverRun {
  // The kind says how far it got; error holds the reason after kFailed, and path what was unpacked
  // or written.
  HandOver result;
  // In the order they were reported. The tests compare whole lists, so a step that is missing,
  // extra or out of turn fails them.
  std::vector<std::string> statuses;
};

// The default executable lies in no ".app" folder, so there is no running bundle to replace and an
// archive ends at kExtracted. A test of the replacement passes a path inside a bundle.
HandOverRun run_hand_over(const fs::path& file, const std::string& signature,
                          const std::string& key, const fs::path& executable = "/usr/bin/tarnlow") {
  HandOverRun run;
  run.result = hand_over(file, signature, key, executable,
                         [&run](const std::string& text) { run.statuses.push_back(text); });
  return run;
}

// What hand_over starts runs on its own after the call returns, so its mark has to be waited for.
// Gives up with false after ten seconds.
bool wait_for(const fs::path& path) {
  return tarnlow::testing::wait_until([&] { return fs::exists(path); }, std::chrono::seconds(10));
}

// Reported before the outcome is known, so a refused file shows this status and no other.
const std::string kChecking = "Checking the update's signature...";

// A small script stands in for the installer: changed after signing, or
// with no key, it is refused and does not run; as signed, it is started
// (directly, made executable) and runs on its own.
TEST(UpdateHandover, AnInstallerRunsOnlyAfterItsSignatureChecks) {
  TempDir dir;
  const KeyPair key = make_key(dir.path(), "publisher");
  const fs::path installer = dir / "Tarnlow_Update.exe";
  const fs::path ran = dir / "installer ran";
  // Written beside and renamed, so that the file appears only whole.
  const std::string script = "#!/bin/sh\necho \"$0\" > '" + ran.string() + ".part' && mv '" +
                             ran.string() + ".part' '" + ran.string() + "'\n";
  write_file(installer, script);
  const std::string signature = sign(key, installer);

  // The altered script still works and would write the same mark, so a missing mark means that it
  // was not run, not that it was broken.
  write_file(installer, script + "echo more >> '" + ran.string() + "'\n");
  HandOverRun refused = run_hand_over(installer, signature, key.public_key);
  EXPECT_EQ(refused.result.kind, HandOver::Kind::kFailed);
  EXPECT_NE(refused.result.error.find("does not match"), std::string::npos) << refused.result.error;
  EXPECT_EQ(refused.statuses, std::vector<std::string>{kChecking});
  refused = run_hand_over(installer, signature, "");
  EXPECT_NE(refused.result.error.find("no key"), std::string::npos) << refused.result.error;
  // Time: a refused installer that ran anyway would have written its mark
  // within this.
  ::usleep(500000);
  EXPECT_FALSE(fs::exists(ran)) << "a refused installer ran";

  // The signed bytes are back, so the signature made earlier fits again.
  write_file(installer, script);
  const HandOverRun started = run_hand_over(installer, signature, key.public_key);
  EXPECT_EQ(started.result.kind, HandOver::Kind::kInstallerStarted) << started.result.error;
  EXPECT_EQ(started.statuses, (std::vector<std::string>{kChecking, "Launching installer..."}));
  ASSERT_TRUE(wait_for(ran)) << "the installer did not run";
  // The script writes its own $0, so this shows that it was started by its full path; echo adds
  // the newline.
  EXPECT_EQ(read_file(ran), installer.string() + "\n");
  EXPECT_TRUE((fs::status(installer).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// An archive is unpacked into a fresh "Tarnlow_Extracted" beside it (what
// an earlier update left there goes), and the new bundle's path is given
// whether or not the archive holds one; a tampered or hostile archive
// leaves nothing unpacked.
TEST(UpdateHandover, AnArchiveIsUnpackedOnlyAfterItsSignatureChecks) {
  TempDir dir;
  const KeyPair key = make_key(dir.path(), "publisher");
  const fs::path zip = dir / "Tarnlow_Update.zip";
  const fs::path extracted = dir / "Tarnlow_Extracted";

  make_zip(zip, {{"Tarnlow.app/Contents/MacOS/Tarnlow", "exec", "new"}});
  const std::string signature = sign(key, zip);
  // Zip readers often put up with bytes after the archive's end, so this copy might well unpack.
  // The signature is what has to stop it.
  write_file(zip, read_file(zip) + "x");
  HandOverRun run = run_hand_over(zip, signature, key.public_key);
  EXPECT_EQ(run.result.kind, HandOver::Kind::kFailed);
  // The list ends before "Extracting update...", so the refusal came before the archive was
  // unpacked.
  EXPECT_EQ(run.statuses, std::vector<std::string>{kChecking});
  EXPECT_FALSE(fs::exists(extracted)) << "a tampered archive was unpacked";

  make_zip(zip, {{"Tarnlow.app/Contents/MacOS/Tarnlow", "exec", "new"}});
  // Left over from before: unpacking into the folder as it stands would mix old.app with the new
  // files.
  fs::create_directories(extracted / "old.app");
  write_file(extracted / "old.app" / "left", "from an earlier update");
  run = run_hand_over(zip, sign(key, zip), key.public_key);
  EXPECT_EQ(run.result.kind, HandOver::Kind::kExtracted) << run.result.error;
  EXPECT_EQ(run.result.path, extracted / "Tarnlow.app");
  EXPECT_EQ(run.statuses, (std::vector<std::string>{kChecking, "Extracting update..."}));
  EXPECT_EQ(read_file(extracted / "Tarnlow.app/Contents/MacOS/Tarnlow"), "new");
  EXPECT_FALSE(fs::exists(extracted / "old.app"));

  make_zip(zip, {{"readme.txt", "file", "no bundle"}});
  // Here the program does run from a bundle, so the only thing missing is a Tarnlow.app in the
  // archive, and no updater is started. The path is still the place where the bundle would be.
  run = run_hand_over(zip, sign(key, zip), key.public_key,
                      dir / "Apps/Tarnlow.app/Contents/MacOS/Tarnlow");
  EXPECT_EQ(run.result.kind, HandOver::Kind::kExtracted) << "no new bundle, nothing to replace";
  EXPECT_EQ(run.result.path, extracted / "Tarnlow.app");
  EXPECT_EQ(read_file(extracted / "readme.txt"), "no bundle");

  // Correctly signed this time: a good signature does not excuse the entries from the path checks,
  // and the failure comes from the unpacking.
  make_zip(zip, {{"../escaped.txt", "file", "x"}});
  run = run_hand_over(zip, sign(key, zip), key.public_key);
  EXPECT_EQ(run.result.kind, HandOver::Kind::kFailed);
  EXPECT_NE(run.result.error.find("climbs out"), std::string::npos) << run.result.error;
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
}

// Run from inside a bundle, an archive holding "Tarnlow.app" starts the
// updater script (written beside the download, mode 0755, run by
// /bin/bash on its own), which swaps the bundles after Tarnlow has gone.
TEST(UpdateHandover, ARunningBundleIsReplacedByTheUpdaterScript) {
  TempDir dir;
  const KeyPair key = make_key(dir.path(), "publisher");
  // The path needs quoting in the script, as in the direct run above, but here hand_over writes
  // the script and starts it.
  const fs::path running = dir / "My 'Apps' $x" / "Tarnlow.app";
  fs::create_directories(running / "Contents/MacOS");
  write_file(running / "Contents/MacOS/Tarnlow", "old");
  const fs::path zip = dir / "Tarnlow_Update.zip";
  make_zip(zip, {{"Tarnlow.app/Contents/MacOS/Tarnlow", "exec", "new"}});
  // "open" is a stand-in that records what it was given.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir / "opened";
  // wait_for looks only for the file's existence, so the text is written to a ".part" file and
  // moved into place; otherwise the test could read it half written.
  write_file(bin / "open", "#!/bin/bash\nprintf '%s' \"$1\" > '" + opened.string() +
                               ".part' && mv '" + opened.string() + ".part' '" + opened.string() +
                               "'\n");
  fs::permissions(bin / "open", fs::perms::owner_all);
  // Copied into a string before PATH is changed, because the pointer from getenv need not survive
  // setenv.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // The updater takes its environment when it is started, so the changed PATH is needed only
  // during this call. Restoring it afterwards does not affect the script already running.
  const HandOverRun run =
      run_hand_over(zip, sign(key, zip), key.public_key, running / "Contents/MacOS/Tarnlow");
  ::setenv("PATH", path.c_str(), 1);

  ASSERT_EQ(run.result.kind, HandOver::Kind::kUpdaterStarted) << run.result.error;
  EXPECT_EQ(run.statuses,
            (std::vector<std::string>{kChecking, "Extracting update...", "Installing update..."}));
  const fs::path script = dir / "update_mac.sh";
  EXPECT_EQ(run.result.path, script);
  // Compared as a whole, not bit by bit, so a umask that removed some of the bits would show.
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  // The new contents are read straight after this, which relies on the script calling "open" only
  // once the bundles have been swapped.
  ASSERT_TRUE(wait_for(opened)) << "the updater did not run";
  EXPECT_EQ(read_file(opened), running.string());
  EXPECT_EQ(read_file(running / "Contents/MacOS/Tarnlow"), "new");
}

TEST(UpdateFolder, PrivateToItsOwnerAndNeverALink) {
  TempDir dir;
  // A null pointer here means that TMPDIR was not set, which the end of the test must tell from an
  // empty value; the text itself is copied before setenv can replace it.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string error;
  const fs::path folder = private_update_folder(&error);
  ASSERT_FALSE(folder.empty()) << error;
  EXPECT_EQ(folder.parent_path(), dir.path());
  struct stat st {};
  // lstat does not follow links, so the mode is that of the folder itself.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that already exists is accepted if it is private, so a second call gives the same
  // path and not a new folder or an error.
  EXPECT_EQ(private_update_folder(&error), folder) << "found again";

  fs::remove(folder);
  fs::create_directories(dir / "elsewhere");
  // The link takes the folder's exact name and leads to a real folder of the same user. It is
  // refused all the same, since the files would land wherever the link points.
  fs::create_directory_symlink(dir / "elsewhere", folder);
  EXPECT_TRUE(private_update_folder(&error).empty());
  EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;

  // Removes the link and leaves its target, so that a real folder can take the name.
  fs::remove(folder);
  fs::create_directory(folder);
  // Set separately, because the umask would trim the mode given at creation. The owner is right
  // and it is no link, so only the mode 0777 can cause the refusal.
  fs::permissions(folder, fs::perms::all);
  EXPECT_TRUE(private_update_folder(&error).empty()) << "open to others";
  // The environment belongs to the whole test process. A variable that was not set is removed
  // again, as an empty one is not the same thing.
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tarnlow::update
