// The line total of an item, from the texts an item can hold: as added (kept
// as typed), as edited (normalised first) and as read back from a plan file.
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/Plan.h"

using namespace domivex;
using testutil::G;

namespace {

struct TotalCase {
  const char* price;
  const char* quantity;
  const char* total;
};

// An empty quantity counts as one piece and an empty price as nothing; any text
// counts for its leading number, the same under every locale.
const TotalCase kCases[] = {
    {"12.5", "3", "37.500000"},          // the plain case
    {"12.5", "", "12.500000"},           // empty quantity: one
    {"", "4", "0.000000"},               // empty price: nothing
    {"", "", "0.000000"},                //
    {"12.5", " ", "0.000000"},           // blank is not empty: no number, 0
    {" 8 ", "  2", "16.000000"},         // white space before the number (a TAB never stays in a field)
    {"abc", "3", "0.000000"},            // non-numeric counts as 0
    {"25", "十", "0.000000"},            //
    {"12元", "2平方米", "24.000000"},    // a unit after the number
    {"1e3", "2", "2000.000000"},         // exponent
    {"2", "1e", "2.000000"},             // no exponent digits: stops at "1"
    {"12,5", "2", "24.000000"},          // a decimal comma is not a decimal point
    {"1,234.5", "1", "1.000000"},        // nor a thousands separator
    {"-30", "2", "-60.000000"},          // a refund stays negative
    {"30", "-0.5", "-15.000000"},        //
    {"0.1", "3", "0.300000"},            // six decimals, rounded
    {"0.0000004", "1", "0.000000"},      //
    {"123456.78", "1000", "123456780.000000"},
};

}  // namespace

// The name starts with "PlanItems" so the decimal-comma locale run takes it too.
TEST(PlanItemsTotals, AddedEditedAndRecalculated) {
  testutil::TempDir dir;
  for (const TotalCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "price \"" << c.price << "\" quantity \"" << c.quantity << "\"");
    const std::string price = G(c.price);
    const std::string quantity = G(c.quantity);
    CPlan plan;
    plan.path = dir / "task_1.ini";

    ASSERT_EQ(plan.AddItem("x", "", price, quantity), 0);
    EXPECT_EQ(plan.items[0].total, c.total) << "added";
    EXPECT_EQ(plan.items[0].unitPrice, price) << "an added item keeps its texts";
    EXPECT_EQ(plan.items[0].quantity, quantity);

    // The same texts read from a plan file, then recalculated.
    plan.ParsePlanText("[CLASS_BEGIN]\r\nx\t\t" + price + "\t" + quantity + "\tstale\t\r\n[CLASS_END]\r\n");
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].total, "stale");
    plan.RecalcItemTotal(0);
    EXPECT_EQ(plan.items[0].total, c.total) << "recalculated";

    // Typed into the edit area: each field is normalised on its own, and an empty
    // quantity becomes 0 there, so only a filled-in one gives the same total.
    if (!quantity.empty()) {
      plan.SetItemField(0, ItemField::UnitPrice, price);
      plan.SetItemField(0, ItemField::Quantity, quantity);
      EXPECT_EQ(plan.items[0].total, c.total) << "edited";
    }
  }
}
