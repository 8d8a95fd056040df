/*
 * Hands CardOffload values built in memory to judge() and compares the complete verdict sentence,
 * so the wording, singular and plural forms, order and punctuation of the reasons are all fixed
 * here. The tables pair a card with its expected text, and each row runs under SCOPED_TRACE so
 * that a failure names its case. After each table one more card is judged by itself, for a mix of
 * reasons the table does not hold. A reworded reason in judge() therefore needs the matching
 * strings here changed with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "offload/offload_record.h"
#include "offload/verdict.h"

namespace tarnlow::offload {
namespace {

// The verdict's reasons, each file counted once under the worst that befell
// it, and the untracked files named by extension.
TEST(Verdict, ReasonsAreCountedOncePerFileWorstFirst) {
  // One copy per state, in the order of the destinations: the first state belongs to usable[0],
  // the second to usable[1]. The path matters little, as tracked files are only counted in the
  // expected lines, not named.
  const auto file = [](std::vector<CopyState> states, std::string path = "DCIM/A.JPG") {
    CardFile f;
    f.path = std::move(path);
    for (const CopyState state : states) f.copies.push_back({.state = state, .path = {}});
    return f;
  };
  // usable holds one entry per destination and so also sets how many destinations the card has;
  // line is the whole sentence, final full stop included.
  struct Case {
    const char* name;
    std::vector<CardFile> files;
    std::vector<bool> usable;
    bool verified;
    std::string line;
  };
  using S = CopyState;
  // In the second case the first file both failed and has an unconfirmed duplicate, yet it adds
  // only to "1 failed file"; the one unconfirmed duplicate counted is the third file's. In the
  // third case the failed copy lies at the unusable destination, so the destination is the reason
  // given and no failed file is counted beside it.
  const std::vector<Case> cases = {
      {"all confirmed",
       {file({S::kCopied, S::kFoundRecorded}), file({S::kFoundConfirmed, S::kCopied})},
       {true, true},
       true,
       "CARD is safe to format: every one of its 2 files has a verified copy in 2 destinations."},
      {"worst first, once per file",
       {file({S::kFailed, S::kFoundUnconfirmed}), file({S::kNotReached, S::kNotReached}),
        file({S::kFoundUnconfirmed, S::kCopied}), file({S::kNameTaken, S::kCopied})},
       {true, true},
       true,
       "CARD is not safe to format: 1 failed file, 1 file not reached, 1 unconfirmed duplicate, "
       "1 file skipped for a taken name."},
      {"a destination that could not be used",
       {file({S::kCopied, S::kFailed})},
       {true, false},
       true,
       "CARD is not safe to format: 1 destination could not be used."},
      {"verification off",
       {file({S::kCopiedUnverified}), file({S::kFoundUnconfirmed})},
       {true},
       false,
       "CARD is not safe to format: 1 unconfirmed duplicate, 1 unverified copy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardOffload card;
    card.label = "CARD";
    card.files = c.files;
    card.usable = c.usable;
    card.verified = c.verified;
    // The same folder repeated is enough, since only the number of destinations shows in the line;
    // it has to match the length of usable.
    card.destinations.resize(c.usable.size(), "/d");
    EXPECT_EQ(judge(card).line, c.line);
  }
  CardOffload card;
  card.label = "CARD";
  card.destinations = {"/d"};
  card.usable = {true};
  // Two spellings of one extension and a name without any: .XML and .xml are listed once, so four
  // files give three entries, in the order first met.
  for (const char* name : {"C0001M01.XML", "GOPR.THM", "B.xml", "NOTES"}) {
    CardFile f;
    f.path = std::string("PRIVATE/") + name;
    f.tracked = false;
    card.files.push_back(f);
  }
  EXPECT_EQ(judge(card).line,
            "CARD is not safe to format: 4 untracked files (.XML, .THM, no extension).");
  EXPECT_EQ(judge(card).safety, Safety::kNotSafe);
}

// Untracked files that are photos or clips by their content say which
// extension to track, a reason per kind and extension (letter case aside)
// in the order first met, where the untracked files' reason stands and
// before it; the rest keep that reason.
TEST(Verdict, UntrackedPhotosAndClipsSayWhichExtensionToTrack) {
  // reasons is only the middle of the sentence; the check below puts the fixed opening before it
  // and the full stop after it.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> untracked;  // path, media kind
    std::string reasons;
  };
  // Counts go by kind and extension together: in the third case .DAT is a video twice and a JPEG
  // once, which makes two separate reasons, each at the place where its pair was first met. The
  // extension is shown in capitals but suggested in lower case, so IMG_0003.hif joins the four
  // .HIF files to make 5. A name that is only a dot and letters, like .hidden, counts as having no
  // extension.
  const std::vector<Case> cases = {
      {"HEIF beside sidecars",
       {{"DCIM/100CANON/IMG_0001.HIF", "heif"},
        {"DCIM/100CANON/IMG_0001.XMP", ""},
        {"DCIM/100CANON/IMG_0002.HIF", "heif"},
        {"DCIM/100CANON/IMG_0003.hif", "heif"},
        {"DCIM/100CANON/IMG_0004.HIF", "heif"},
        {"DCIM/100CANON/IMG_0005.HIF", "heif"},
        {"PRIVATE/NOTE.WAV", ""}},
       "5 HEIF photos (.HIF) are not tracked: add .hif under Settings, "
       "2 untracked files (.XMP, .WAV)"},
      {"one of a kind",
       {{"DCIM/100OLYMP/P1010001.ORF", "raw"}},
       "1 RAW photo (.ORF) is not tracked: add .orf under Settings"},
      {"every kind, and one extension of two kinds",
       {{"A/1.DAT", "video"},
        {"A/2.JPE", "jpeg"},
        {"A/3.APNG", "png"},
        {"A/4.TIFF2", "tiff"},
        {"A/5.DAT", "jpeg"},
        {"A/6.DAT", "video"},
        {"A/7.AVCI", "heif"}},
       "2 video clips (.DAT) are not tracked: add .dat under Settings, "
       "1 JPEG photo (.JPE) is not tracked: add .jpe under Settings, "
       "1 PNG image (.APNG) is not tracked: add .apng under Settings, "
       "1 TIFF image (.TIFF2) is not tracked: add .tiff2 under Settings, "
       "1 JPEG photo (.DAT) is not tracked: add .dat under Settings, "
       "1 HEIF photo (.AVCI) is not tracked: add .avci under Settings"},
      {"no extension to add",
       {{"DCIM/PHOTO", "jpeg"}, {"DCIM/.hidden", "jpeg"}, {"DCIM/NOTES", ""}},
       "2 JPEG photos without an extension are not tracked, 1 untracked file (no extension)"},
      {"a kind this build does not know counts with the rest",
       {{"REC/VOICE.MP3", "audio"}},
       "1 untracked file (.MP3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardOffload card;
    card.label = "CARD";
    card.destinations = {"/d"};
    card.usable = {true};
    for (const auto& [path, kind] : c.untracked) {
      CardFile f;
      f.path = path;
      f.tracked = false;
      f.media_kind = kind;
      card.files.push_back(f);
    }
    const Verdict verdict = judge(card);
    EXPECT_EQ(verdict.line, "CARD is not safe to format: " + c.reasons + ".");
    EXPECT_EQ(verdict.safety, Safety::kNotSafe);
  }
  // Among the other reasons: after the destinations and verification,
  // before the other untracked files and the want of destinations.
  CardOffload card;
  card.label = "CARD";
  card.verified = false;
  card.appeared = 1;
  // This file has no copies and adds no reason of its own, so each part of the expected line comes
  // from a field set here, from the two untracked files or from the empty destination list.
  CardFile tracked;
  tracked.path = "DCIM/A.JPG";
  card.files.push_back(tracked);
  CardFile clip;
  clip.path = "DCIM/C0001.LRV";
  clip.tracked = false;
  clip.media_kind = "video";
  card.files.push_back(clip);
  CardFile other;
  other.path = "DCIM/C0001.XML";
  other.tracked = false;
  card.files.push_back(other);
  EXPECT_EQ(judge(card).line,
            "CARD is not safe to format: 1 file appeared on the card during the ingest, "
            "verification is off, 1 video clip (.LRV) is not tracked: add .lrv under Settings, "
            "1 untracked file (.XML), it has no destinations.");
}

}  // namespace
}  // namespace tarnlow::offload
