// What a report's file name says, as the Reports list shows it.
#include "engine/report_list.h"

#include <gtest/gtest.h>

namespace {

using tarnlow::engine::parse_report_name;

TEST(ReportName, NamesGiveDateAndDevice) {
  const struct {
    const char* filename;
    const char* date;
    const char* device;
  } cases[] = {
      {"2024-05-01_transfer_report_CARD_A.pdf", "2024-05-01", "CARD_A"},
      // the counter stays with the device
      {"2024-05-01_transfer_report_CARD_A_1.pdf", "2024-05-01", "CARD_A_1"},
      {"notes.pdf", "-", "Unknown"},
      // a label holding "_report_"
      {"2024-05-01_transfer_report_X_report_Y.pdf", "-", "Unknown"},
      // the pieces do not overlap
      {"2024-05-01_transfer_report_report_Y.pdf", "2024-05-01", "report_Y"},
      // no "_transfer" before it
      {"summary_report_Q3.pdf", "-", "Q3"},
      {"2024-05-01_transfer_report_CARD.PDF", "2024-05-01", "CARD"},
      // every ".pdf" removed
      {"2024-05-01_transfer_report_my.pdf.card.pdf", "2024-05-01", "my.card"},
      {"2024-05-01_transfer_report_Zoë's A7.pdf", "2024-05-01", "Zoë's A7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const tarnlow::engine::ReportName name = parse_report_name(c.filename);
    EXPECT_EQ(name.date, c.date);
    EXPECT_EQ(name.device, c.device);
  }
}

}  // namespace
