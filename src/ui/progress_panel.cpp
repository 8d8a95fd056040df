/*
 * Builds every fixed widget once, then shows or hides three parts: the live card, the waiting text
 * and the last result. A report enters through show_progress(), which calls start_card() for the
 * first one or a new label and then refills the labels, the speed meter and the destination rows.
 * A card ends through show_outcome() or show_interrupted(), which both go through show_result().
 * under_way_ and last_ tie these together: under_way_ is cleared at the card's end, while last_
 * stays until start_card() resets it, so last_ alone does not mean that a card is running.
 */
#include "ui/progress_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "progress/progress_text.h"
#include "ui/status_text.h"

namespace tarnlow::ui {
namespace {

using engine::DestinationState;
using engine::JobPhase;

// Labels, paths and file names come from cards and settings: never markup.
QLabel* plain_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The range is 0 to 1000, so thousandths go in unscaled: half done is 500. The bar's own text is
// off, as the labels beside it carry the figures.
QProgressBar* thousandths_bar(QWidget* parent, int height) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 1000);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setFixedHeight(height);
  return bar;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The phases whose byte counts feed the speed meter and the average; in the others speed and time
// left stay blank.
bool copying(JobPhase phase) {
  return phase == JobPhase::kCopying || phase == JobPhase::kVerifying;
}

}  // namespace

ProgressPanel::ProgressPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 6);
  layout->setSpacing(4);

  live_ = new QWidget(this);
  auto* live = new QVBoxLayout(live_);
  live->setContentsMargins(0, 0, 0, 0);
  live->setSpacing(4);
  auto* top = new QHBoxLayout;
  lbl_card = plain_label(live_);
  QFont bold = lbl_card->font();
  bold.setBold(true);
  lbl_card->setFont(bold);
  top->addWidget(lbl_card);
  lbl_phase = plain_label(live_);
  // An explicit minimum replaces the one QLabel takes from its text, so a long file name is cut
  // off instead of forcing the window wider.
  lbl_phase->setMinimumWidth(50);
  top->addWidget(lbl_phase, 1);
  lbl_percent = plain_label(live_);
  lbl_percent->setFont(bold);
  top->addWidget(lbl_percent);
  live->addLayout(top);
  bar_progress = thousandths_bar(live_, 14);
  live->addWidget(bar_progress);
  auto* figures = new QHBoxLayout;
  lbl_counts = plain_label(live_);
  figures->addWidget(lbl_counts, 1);
  lbl_speed = plain_label(live_);
  figures->addWidget(lbl_speed);
  figures->addSpacing(20);
  lbl_time_left = plain_label(live_);
  figures->addWidget(lbl_time_left);
  live->addLayout(figures);
  destinations_grid_ = new QGridLayout;
  destinations_grid_->setContentsMargins(12, 2, 0, 0);
  destinations_grid_->setHorizontalSpacing(10);
  destinations_grid_->setVerticalSpacing(2);
  // Spare width goes to column 1, the bars; names and states keep the width they need.
  destinations_grid_->setColumnStretch(1, 1);
  live->addLayout(destinations_grid_);
  layout->addWidget(live_);

  auto* result = new QHBoxLayout;
  lbl_result = plain_label(this);
  lbl_result->setWordWrap(true);
  lbl_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
  result->addWidget(lbl_result, 1);
  btn_first_error = new QPushButton(QStringLiteral("Show First Error"), this);
  // The callback is looked up at each click, so it may be set after construction or left empty.
  connect(btn_first_error, &QPushButton::clicked, this, [this] {
    if (on_first_error) on_first_error();
  });
  result->addWidget(btn_first_error, 0, Qt::AlignTop);
  layout->addLayout(result);
  lbl_verdict = plain_label(this);
  lbl_verdict->setWordWrap(true);
  lbl_verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(lbl_verdict);
  lbl_waiting = plain_label(this);
  layout->addWidget(lbl_waiting);

  // Nothing to show yet: the parts are hidden one by one, and then the panel itself, so that it
  // takes no room in its parent's layout.
  live_->hide();
  lbl_waiting->hide();
  lbl_result->hide();
  lbl_verdict->hide();
  btn_first_error->hide();
  hide();
}

// dark_ is kept for labels coloured later; those already on screen are restyled here.
void ProgressPanel::set_palette(const Palette& palette) {
  dark_ = palette.dark;
  restyle_status(lbl_result, dark_);
  restyle_status(lbl_verdict, dark_);
  for (const DestinationRow& row : destination_rows) restyle_status(row.lbl_state, dark_);
}

// While a card is under way the text is only stored; set_live_visible(false) brings it up when the
// card ends. An empty text hides the label.
void ProgressPanel::show_waiting(const QString& text) {
  lbl_waiting->setText(text);
  lbl_waiting->setVisible(!text.isEmpty() && !under_way_);
  // isVisibleTo(this) asks whether the label would show if the panel did. isVisible() is false for
  // each child of a hidden panel, so with it a hidden panel could not come back for a result.
  setVisible(under_way_ || lbl_waiting->isVisibleTo(this) || lbl_result->isVisibleTo(this));
}

// Live card and waiting text exclude each other; a result may stand beside the waiting text. The
// panel hides when none of them is left.
void ProgressPanel::set_live_visible(bool visible) {
  live_->setVisible(visible);
  lbl_waiting->setVisible(!visible && !lbl_waiting->text().isEmpty());
  setVisible(visible || lbl_waiting->isVisibleTo(this) || lbl_result->isVisibleTo(this));
}

// Clears all that belongs to the card before: result, verdict, speed figures and destination rows.
// It resets last_ too, so the caller must store the new report afterwards.
void ProgressPanel::start_card(const engine::JobProgress& progress) {
  under_way_ = true;
  last_.reset();
  meter_.clear();
  copy_first_.reset();
  copy_last_.reset();
  lbl_result->hide();
  lbl_result->clear();
  lbl_verdict->hide();
  lbl_verdict->clear();
  btn_first_error->hide();
  lbl_card->setText(qt(progress.label));
  // Deleting a widget also takes it out of its parent and the grid. The rows hold plain pointers,
  // so the vector is emptied straight after, before anything can use them.
  for (const DestinationRow& row : destination_rows) {
    delete row.lbl_name;
    delete row.bar_files;
    delete row.lbl_state;
  }
  destination_rows.clear();
  // One destination is the card's own line; several get a line each.
  if (progress.destinations.size() > 1) {
    int at = 0;
    for (const engine::DestinationProgress& destination : progress.destinations) {
      DestinationRow row{plain_label(live_), thousandths_bar(live_, 8), plain_label(live_)};
      const QString path = qt(destination.destination);
      // Cut in the middle to 320 pixels, so that both the start and the end of a path can be read;
      // the tooltip has the whole of it.
      row.lbl_name->setText(row.lbl_name->fontMetrics().elidedText(path, Qt::ElideMiddle, 320));
      row.lbl_name->setToolTip(path);
      destinations_grid_->addWidget(row.lbl_name, at, 0);
      destinations_grid_->addWidget(row.bar_files, at, 1, Qt::AlignVCenter);
      destinations_grid_->addWidget(row.lbl_state, at, 2);
      destination_rows.push_back(row);
      ++at;
    }
  }
  set_live_visible(true);
}

void ProgressPanel::show_progress(const engine::JobProgress& progress, Clock::time_point now) {
  if (!under_way_ || !last_ || last_->label != progress.label) start_card(progress);
  // Must follow start_card(), which empties last_; stored earlier, the report would be lost and
  // the next one would start the card again.
  last_ = progress;

  QString phase = qt(progress::phase_text(progress));
  if (!progress.current_file.empty()) phase += QLatin1Char(' ') + qt(progress.current_file);
  lbl_phase->setText(phase);
  lbl_counts->setText(qt(progress::counts_text(progress)));
  bar_progress->setValue(progress::permille(progress));
  const bool totals_known =
      progress.phase != JobPhase::kIndexing && progress.phase != JobPhase::kScanning;
  // Whole-number division rounds down: 999 thousandths is 99 %, so 100 % appears only at the full
  // 1000. While indexing or scanning the percent is none, not 0.
  set_percent(totals_known ? std::optional<int>(progress::permille(progress) / 10) : std::nullopt);
  lbl_percent->setText(percent_ ? QStringLiteral("%1%").arg(*percent_) : QString());

  if (copying(progress.phase)) {
    meter_.add(now, progress.bytes_done);
    // Set once per card, while copy_last_ moves with each report; show_outcome() takes the average
    // between the two.
    if (!copy_first_) copy_first_.emplace(now, progress.bytes_done);
    copy_last_.emplace(now, progress.bytes_done);
  }
  const std::optional<double> speed =
      copying(progress.phase) ? meter_.bytes_per_second() : std::nullopt;
  lbl_speed->setText(speed ? qt(progress::speed_text(*speed)) : QString());
  // The bytes done are capped at the total, so a report that has run past it leaves 0 bytes to go,
  // not a difference below zero.
  const auto left = speed ? meter_.time_left(progress.bytes_total -
                                             std::min(progress.bytes_total, progress.bytes_done))
                          : std::nullopt;
  // While copying or verifying, a missing estimate is said in words; in other phases the label is
  // empty.
  lbl_time_left->setText(
      left ? qt(progress::duration_text(*left)) + QStringLiteral(" left")
           : (copying(progress.phase) ? QStringLiteral("estimating time left") : QString()));
  show_destinations(progress);
}

// Rows and destinations are matched by position, in the order start_card() laid them out. With a
// single destination there are no rows and the loop does nothing.
void ProgressPanel::show_destinations(const engine::JobProgress& progress) {
  for (std::size_t i = 0; i < destination_rows.size() && i < progress.destinations.size(); ++i) {
    const engine::DestinationProgress& destination = progress.destinations[i];
    const DestinationRow& row = destination_rows[i];
    // Skipped and failed files count as handled, or the bar would never fill: 30 copied, 8 skipped
    // and 2 failed of 80 give 40 * 1000 / 80 = 500.
    const std::int64_t handled =
        destination.files_copied + destination.files_skipped + destination.files_failed;
    // Capped at the total, so the bar stays within 1000. With no files to divide by, it is full
    // once the destination is done and empty before.
    row.bar_files->setValue(
        progress.files_total > 0
            ? static_cast<int>(std::min<std::int64_t>(handled, progress.files_total) * 1000 /
                               progress.files_total)
            : (destination.state == DestinationState::kDone ? 1000 : 0));
    // Red is tested first: a destination that is done but has a failed file stays red. One still
    // at work without failures gets no colour.
    const QString colour =
        destination.state == DestinationState::kFailed || destination.files_failed > 0
            ? QStringLiteral("red")
        : destination.state == DestinationState::kDone ? QStringLiteral("green")
                                                       : QString();
    row.lbl_state->setText(qt(progress::destination_text(destination)));
    row.lbl_state->setProperty("status_colour", colour);
    if (colour.isEmpty()) {
      // Removes the style a coloured state may have left on the label.
      row.lbl_state->setStyleSheet(QString());
    } else {
      set_status(row.lbl_state, row.lbl_state->text(), colour, dark_);
    }
  }
}

// percent_ is stored before the callback runs, so percent() called from inside it already gives
// the new value. An unchanged value is not reported.
void ProgressPanel::set_percent(std::optional<int> percent) {
  if (percent == percent_) return;
  percent_ = percent;
  if (on_percent) on_percent(percent_);
}

// failed decides the button and result_failed(); red changes only the colour.
void ProgressPanel::show_result(const QString& text, bool failed, bool red) {
  under_way_ = false;
  result_failed_ = failed;
  set_percent(std::nullopt);
  set_status(lbl_result, text, failed || red ? QStringLiteral("red") : QStringLiteral("green"),
             dark_);
  // Must come before set_live_visible(false), which hides the whole panel if neither a result nor
  // a waiting text is showing.
  lbl_result->show();
  btn_first_error->setVisible(failed);
  set_live_visible(false);
}

// Whether the figures belong to this card is settled first, because show_result() clears
// under_way_.
void ProgressPanel::show_outcome(const engine::CardOutcome& outcome) {
  // A card whose job never reported (no destination, or it failed before
  // its first report) has no figures: not those of the card before.
  const bool this_card = under_way_ && last_ && last_->label == outcome.label;
  lbl_card->setText(QString::fromStdString(outcome.label));
  std::optional<double> average;
  if (this_card && copy_first_ && copy_last_) {
    const std::chrono::duration<double> span = copy_last_->first - copy_first_->first;
    // A single report has a span of 0, and a very short one would give a wild figure: at 0.2 s or
    // less no average is shown. 524,288,000 bytes read over 10 s give 52,428,800 a second.
    if (span.count() > 0.2) {
      average = static_cast<double>(copy_last_->second - copy_first_->second) / span.count();
    }
  }
  const progress::ResultLine line =
      progress::result_line(outcome, this_card ? last_ : std::nullopt, average);
  show_result(qt(line.text), line.failed, line.not_safe);
  // Green only for "safe": "not safe" and "unknown" both mean keep the card.
  const offload::Verdict* verdict =
      outcome.results.empty() ? nullptr : &outcome.results.front().format_verdict;
  // The verdict comes from the first result alone; without results, or with an empty line, no
  // verdict is set here.
  if (verdict != nullptr && !verdict->line.empty()) {
    set_status(
        lbl_verdict, qt(verdict->line),
        verdict->safety == offload::Safety::kSafe ? QStringLiteral("green") : QStringLiteral("red"),
        dark_);
    lbl_verdict->show();
  }
}

// Does nothing once a card has ended, so its result is not overwritten by a later stop.
void ProgressPanel::show_interrupted() {
  if (!under_way_ || !last_) return;
  const progress::ResultLine line = progress::interrupted_line(*last_);
  show_result(qt(line.text), line.failed);
}

}  // namespace tarnlow::ui
