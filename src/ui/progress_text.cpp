/*
 * Turns progress reports and card outcomes into the English text and bar values shown to the user.
 * The functions keep no state: each builds its answer from its arguments, sharing small helpers
 * for grouped numbers, plurals and joined lists. The longest path is result_line(), which looks
 * for failed copies first, then for a card that ended without results, and only then words a good
 * copy, led by a warning if the card may not be formatted.
 */
#include "ui/progress_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "engine/job_result.h"
#include "engine/size_text.h"
#include "offload/verdict.h"

namespace tarnlow::ui {
namespace {

using engine::DestinationState;
using engine::JobPhase;

// 12345 -> "12,345": counts of files on large cards.
std::string grouped(std::int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  // Works from the right, so commas already put in do not shift the places still to come:
  // "1234567" becomes "1234,567", then "1,234,567". The index is signed because up to three digits
  // give 0 or less, which ends the loop before a leading comma.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return number < 0 ? "-" + digits : digits;
}

// Only exactly 1 takes the singular; 0 reads "0 files".
std::string files(std::int64_t count) { return grouped(count) + (count == 1 ? " file" : " files"); }

std::string destinations(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " destination" : " destinations");
}

// The separator goes in only once there is text before it, so a single part stands alone and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

std::string_view state_word(DestinationState state) {
  switch (state) {
    case DestinationState::kWaiting:
      return "waiting";
    case DestinationState::kIndexing:
      return "indexing";
    case DestinationState::kCopying:
      return "copying";
    case DestinationState::kVerifying:
      return "verifying";
    case DestinationState::kDone:
      return "done";
    case DestinationState::kFailed:
      return "failed";
  }
  // Reached only by a value outside the named states; with no default above, a compiler can warn
  // when a new state is not handled.
  return "";
}

// What one destination of a failed card came to.
std::string destination_outcome(const std::string& destination, const engine::CopyResult& result) {
  // These two outcomes have wording of their own; the rest are told apart below by whether files
  // failed.
  switch (result.outcome) {
    case engine::JobOutcome::kNotStarted:
      return destination + ": could not be used";
    case engine::JobOutcome::kInterrupted:
      return fmt::format("{}: interrupted, {} not reached, {} copied", destination,
                         files(result.files_not_reached), grouped(result.files_copied));
    default:
      break;
  }
  if (result.files_failed > 0) {
    return fmt::format("{}: {} failed, {} copied", destination, grouped(result.files_failed),
                       grouped(result.files_copied));
  }
  // A destination that went well is listed too, so the user sees which copies of a failed card
  // exist.
  return fmt::format("{}: {} copied", destination, grouped(result.files_copied));
}

}  // namespace

// Shows at most two units, and a negative duration counts as 0: 59 gives "59 s", 125 gives "2 min
// 05 s", 3725 gives "1 h 02 min" with its last 5 seconds dropped.
std::string duration_text(std::chrono::seconds duration) {
  const auto total = std::max<std::int64_t>(0, duration.count());
  if (total < 60) return fmt::format("{} s", total);
  if (total < 3600) return fmt::format("{} min {:02} s", total / 60, total % 60);
  return fmt::format("{} h {:02} min", total / 3600, total % 3600 / 60);
}

// A megabyte here is 1024 * 1024 bytes: 52,428,800 a second reads "50.0 MB/s".
std::string speed_text(double bytes_per_second) {
  return fmt::format("{:.1f} MB/s", bytes_per_second / 1048576.0);
}

std::string phase_text(const engine::JobProgress& progress) {
  switch (progress.phase) {
    case JobPhase::kIndexing:
      return "Indexing " + progress.destination;
    case JobPhase::kScanning:
      return "Scanning the card";
    case JobPhase::kCopying:
      return "Copying";
    case JobPhase::kVerifying:
      return "Verifying";
    case JobPhase::kReport:
      return "Writing transfer reports";
    case JobPhase::kEjecting:
      return "Ejecting the card";
  }
  return "";
}

// Indexing and scanning give only a running count; the other phases give done and total, for files
// and for bytes.
std::string counts_text(const engine::JobProgress& progress) {
  switch (progress.phase) {
    case JobPhase::kIndexing:
      return files(progress.files_done) + " listed";
    case JobPhase::kScanning:
      return files(progress.files_done) + " found";
    default:
      break;
  }
  // Only the total carries the noun, so it agrees with the total: "1 of 3 files", "0 of 1 file".
  return fmt::format("{} of {} · {} of {}", grouped(progress.files_done),
                     files(progress.files_total), engine::fmt_size(progress.bytes_done),
                     engine::fmt_size(progress.bytes_total));
}

// Thousandths done, from 0 to 1000: by bytes when their total is known, otherwise by files, as for
// a card of empty files. Indexing and scanning give 0, because their totals are not final.
int permille(const engine::JobProgress& progress) {
  if (progress.phase == JobPhase::kIndexing || progress.phase == JobPhase::kScanning) return 0;
  // A total of 0 counts as complete, which also avoids dividing by it. The cast rounds down, so 2
  // of 3 gives 666, and the clamp holds a count past its total at 1000.
  const auto share = [](double done, double total) {
    return total <= 0 ? 1000 : static_cast<int>(std::clamp(done / total, 0.0, 1.0) * 1000.0);
  };
  if (progress.bytes_total > 0) {
    return share(static_cast<double>(progress.bytes_done),
                 static_cast<double>(progress.bytes_total));
  }
  return share(static_cast<double>(progress.files_done), static_cast<double>(progress.files_total));
}

// The copied count is given even at 0; skipped and failed files appear only when there are some,
// as in "copying · 1,200 copied, 3 failed".
std::string destination_text(const engine::DestinationProgress& destination) {
  std::vector<std::string> counts{grouped(destination.files_copied) + " copied"};
  if (destination.files_skipped > 0) {
    counts.push_back(grouped(destination.files_skipped) + " already there");
  }
  if (destination.files_failed > 0) {
    counts.push_back(grouped(destination.files_failed) + " failed");
  }
  return fmt::format("{} · {}", state_word(destination.state), joined(counts, ", "));
}

// The labels are the object's keys; the destinations under them are not looked at. A value that is
// not an object counts as no card configured.
std::string waiting_text(const settings::Json& target_drives) {
  std::vector<std::string> labels;
  if (target_drives.is_object()) {
    for (const auto& [label, destinations] : target_drives.items()) labels.push_back(label);
  }
  if (labels.empty()) return "No card is configured: add one under Settings.";
  return (labels.size() == 1 ? "Waiting for the card " : "Waiting for a card: ") +
         joined(labels, ", ");
}

// The order of the tests matters: the wording for a good copy below may rely on no result having
// failed. average is in bytes a second and is left out of the text when there is none.
ResultLine result_line(const engine::CardOutcome& outcome,
                       const std::optional<engine::JobProgress>& last,
                       std::optional<double> average) {
  const std::string& label = outcome.label;
  // False for an empty list of results, so a card that got no further than that is caught by the
  // next test instead.
  const bool copies_failed =
      std::any_of(outcome.results.begin(), outcome.results.end(), engine::job_failed);
  if (copies_failed) {
    std::vector<std::string> parts;
    // Result i belongs to destination i; the loop stops at the shorter list so that neither is
    // read past its end.
    for (std::size_t i = 0; i < outcome.results.size() && i < outcome.destinations.size(); ++i) {
      parts.push_back(destination_outcome(outcome.destinations[i], outcome.results[i]));
    }
    return {fmt::format("{} failed: {}. The card was not ejected.", label, joined(parts, "; ")),
            true};
  }
  // No result to describe, so the outcome's own error is the reason given. An unfinished card that
  // has results goes on: its copies are reported first and the error is added at the end.
  if (outcome.status != engine::DriveStatus::kCompleted && outcome.results.empty()) {
    return {fmt::format("{} failed: {}. The card was not ejected.", label, outcome.error), true};
  }

  // Every copy made and checked. A card that may not be formatted says so
  // first, in red: the figures of a good copy must not read as leave to
  // format it.
  const offload::Verdict* verdict =
      outcome.results.empty() ? nullptr : &outcome.results.front().format_verdict;
  const bool not_safe =
      verdict != nullptr && !verdict->line.empty() && verdict->safety != offload::Safety::kSafe;
  // Unknown is said as such: the verdict below gives why.
  const std::string lead = !not_safe ? label + ": "
                           : verdict->safety == offload::Safety::kUnknown
                               ? label + " may not be safe to format \u2014 "
                               : label + " is not safe to format \u2014 ";
  std::string what;
  const std::size_t k = outcome.destinations.size();
  // Without a last report this is 0, which keeps the branch that reads last->bytes_copied from
  // being reached.
  const std::int64_t copied = last ? last->files_copied : 0;
  // Tested from the most basic cause up: no destination, then an empty card, then nothing new. An
  // empty card also has 0 copied and would otherwise be said to be already in place.
  if (k == 0) {
    what = lead + "no destination is configured; nothing was copied.";
  } else if (last && last->files_total == 0) {
    what = lead + "the card holds no media files.";
  } else if (copied == 0) {
    what = fmt::format("{}nothing new; all {} already in {}.", lead,
                       files(last ? last->files_total : 0), destinations(k));
  } else {
    // A single result that is not kVerified makes the whole line say "copied (not verified)".
    const bool verified =
        std::all_of(outcome.results.begin(), outcome.results.end(),
                    [](const auto& r) { return r.outcome == engine::JobOutcome::kVerified; });
    // Fractions of a second are dropped: 59.9 s reads "59 s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(outcome.elapsed);
    what = fmt::format(
        "{}{}, {} {} to {} in {}", lead, files(copied), engine::fmt_size(last->bytes_copied),
        verified ? "verified" : "copied (not verified)", destinations(k), duration_text(seconds));
    if (average) what += " (" + speed_text(*average) + ")";
    what += ".";
  }
  // The copies went well but the card was not finished: the line keeps their figures, adds the
  // error, and counts as failed. An empty error gets a general phrase, so the sentence still reads
  // whole.
  if (outcome.status != engine::DriveStatus::kCompleted) {
    return {fmt::format("{} But {}: eject it before you take it out.", what,
                        outcome.error.empty() ? "the card could not be finished" : outcome.error),
            true, not_safe};
  }
  // Not a failure, yet not_safe goes along so that the line can still be shown in red.
  return {what + (outcome.ejected ? " Card ejected."
                                  : " The card is still mounted (Auto-Eject is off)."),
          false, not_safe};
}

// Counts files, not bytes, from the last report: 1200 done of 3000 reads "interrupted after 1,200
// of 3,000 files". It counts as a failure.
ResultLine interrupted_line(const engine::JobProgress& last) {
  return {fmt::format("{}: interrupted after {} of {}. The card was not ejected.", last.label,
                      grouped(last.files_done), files(last.files_total)),
          true};
}

}  // namespace tarnlow::ui
