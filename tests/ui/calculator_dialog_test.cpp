// The material calculator dialog as a person uses it: typing (full-width
// digits too), picking a room, reading the working, inserting the item, all
// with the keyboard alone.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <ostream>

#include "common/GbkQt.h"
#include "core/test_util.h"
#include "plans/CalculatorDialog.h"
#include "plans/NumberHints.h"
#include "plans/Plan.h"
#include "ui/ui_test_util.h"

// Failed comparisons of texts print the text, not its UTF-16 units.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

using namespace domivex;
using testutil::G;
using D = CCalculatorDialog;

namespace {

// 客厅 5 × 3 × 2.9 m with 3.2 ㎡ of doors and windows; 主卧 4 × 3.5 × 2.8 m; 阳台 without a height.
CPlan PlanWithRooms() {
  CPlan plan;
  plan.roomList.push_back({"1", G("客厅"), "5", "3", "2.9", "3.2"});
  plan.roomList.push_back({"2", G("主卧"), "4", "3.5", "2.8", ""});
  plan.roomList.push_back({"3", G("阳台"), "3", "1.5", "", ""});
  return plan;
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Shows the dialog as the active window so that keys go where the focus is.
void ShowActive(CCalculatorDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

// Types the text key by key, full-width characters too (QTest::keyClicks takes ASCII only).
void TypeKeys(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Replaces the box's text by typing, as a person would: select all, then the keys.
void Retype(QLineEdit* box, const QString& text) {
  box->setFocus();
  box->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(box, Qt::Key_Backspace);
  } else {
    TypeKeys(box, text);
  }
}

}  // namespace

TEST(CalculatorDialog, TypedFiguresShowTheResultAndWorkingAtOnce) {
  CPlan plan;
  CCalculatorDialog dialog(plan, nullptr);
  ShowActive(dialog);
  // Without rooms the first size box has the focus.
  QLineEdit* area = dialog.Box(D::FloorTiles, D::Area);
  EXPECT_EQ(QApplication::focusWidget(), area);
  EXPECT_FALSE(dialog.InsertButton()->isEnabled());
  EXPECT_EQ(dialog.ResultLabel()->text(), U("「地面面积」应填大于 0、不超过 10000 的数(平方米)"));

  const struct {
    const char* typed;
    const char* shown;
    const char* result;
    const char* working;
  } cases[] = {
      {"15", "15", "共需 44 片 · 11 箱", "15 ㎡ ÷ (0.6 × 0.6) × 1.05 → 44 片 → 11 箱"},
      {"１５", "15", "共需 44 片 · 11 箱", "15 ㎡ ÷ (0.6 × 0.6) × 1.05 → 44 片 → 11 箱"},  // full-width
      {"３．６", "3.6", "共需 11 片 · 3 箱", "3.6 ㎡ ÷ (0.6 × 0.6) × 1.05 → 11 片 → 3 箱"},
  };
  for (const auto& c : cases) {
    Retype(area, U(c.typed));
    EXPECT_EQ(area->text(), U(c.shown)) << c.typed;
    EXPECT_EQ(dialog.ResultLabel()->text(), U(c.result)) << c.typed;
    EXPECT_EQ(dialog.WorkingLabel()->text(), U(c.working)) << c.typed;
    EXPECT_TRUE(dialog.InsertButton()->isEnabled()) << c.typed;
  }
  // Each keystroke counts: a second box changes the figure as it is typed.
  Retype(dialog.Box(D::FloorTiles, D::Length), U("8"));
  EXPECT_EQ(dialog.ResultLabel()->text(), U("「瓷砖长度」应填 10 到 5000 之间的数(毫米)"));
  EXPECT_FALSE(dialog.InsertButton()->isEnabled()) << "8 mm is below the smallest tile";
  TypeKeys(dialog.Box(D::FloorTiles, D::Length), U("00"));
  EXPECT_EQ(dialog.WorkingLabel()->text(), U("3.6 ㎡ ÷ (0.8 × 0.6) × 1.05 → 8 片 → 2 箱"));
}

// Bad figures name their box, disable the insert button, and Enter does not close the dialog.
TEST(CalculatorDialog, BadFiguresGiveAHintAndNoItem) {
  CPlan plan;
  CCalculatorDialog dialog(plan, nullptr);
  ShowActive(dialog);
  // Good figures in every calculator first.
  Retype(dialog.Box(D::FloorTiles, D::Area), U("15"));
  ASSERT_TRUE(dialog.InsertButton()->isEnabled());
  dialog.Box(D::Paint, D::Area)->setText(U("46.4"));
  dialog.Box(D::Wallpaper, D::Perimeter)->setText(U("16"));
  dialog.Box(D::Wallpaper, D::Height)->setText(U("2.9"));
  dialog.Box(D::Skirting, D::Perimeter)->setText(U("16"));
  const struct {
    D::Kind kind;
    D::Field field;
    const char* typed;
    const char* hint;
  } cases[] = {
      {D::FloorTiles, D::Length, "abc", "「瓷砖长度」应填 10 到 5000 之间的数(毫米)"},
      {D::FloorTiles, D::Length, "-600", "「瓷砖长度」应填 10 到 5000 之间的数(毫米)"},
      {D::FloorTiles, D::Width, "1e9", "「瓷砖宽度」应填 10 到 5000 之间的数(毫米)"},
      {D::FloorTiles, D::Area, "", "「地面面积」应填大于 0、不超过 10000 的数(平方米)"},
      {D::FloorTiles, D::Area, "1000000000", "「地面面积」应填大于 0、不超过 10000 的数(平方米)"},
      {D::FloorTiles, D::PerBox, "0", "「每箱片数」应填 1 到 1000 之间的整数"},
      {D::Paint, D::Coverage, "0", "「每桶每遍可刷」应填大于 0、不超过 1000 的数(平方米)"},
      {D::Wallpaper, D::Height, "10.5", "层高加花距超过每卷长度,一卷裁不出一幅"},
      {D::Skirting, D::PieceLength, "2400", "「每根长度」应填 0.1 到 10 之间的数(米)"},
  };
  for (const auto& c : cases) {
    dialog.SetCurrentKind(c.kind);
    QLineEdit* box = dialog.Box(c.kind, c.field);
    const QString before = box->text();
    ASSERT_TRUE(dialog.Result().ok) << c.typed;
    Retype(box, U(c.typed));
    EXPECT_EQ(dialog.ResultLabel()->text(), U(c.hint)) << c.typed;
    EXPECT_TRUE(dialog.WorkingLabel()->text().isEmpty()) << c.typed;
    EXPECT_FALSE(dialog.InsertButton()->isEnabled()) << c.typed;
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << c.typed;
    EXPECT_NE(dialog.result(), QDialog::Accepted) << c.typed;
    Retype(box, before);
    EXPECT_TRUE(dialog.InsertButton()->isEnabled()) << c.typed;
  }
  // A word is outlined as in the editor's boxes, with a tip that fits the calculator.
  QLineEdit* length = dialog.Box(D::Skirting, D::PieceLength);
  Retype(length, U("两米"));
  EXPECT_TRUE(ShowsNumberHint(length));
  EXPECT_EQ(length->toolTip(), U("不是数字,未采用"));
}

// Choosing a room fills every calculator's sizes from its measures.
TEST(CalculatorDialog, ChoosingARoomFillsTheSizes) {
  const CPlan plan = PlanWithRooms();
  CCalculatorDialog dialog(plan, nullptr);
  QComboBox* rooms = dialog.RoomBox();
  ASSERT_EQ(rooms->count(), 4);
  EXPECT_EQ(rooms->itemText(1), U("客厅 (5 × 3 × 2.9 米)"));
  EXPECT_EQ(rooms->itemText(3), U("阳台 (尺寸不全)"));
  auto* model = qobject_cast<QStandardItemModel*>(rooms->model());
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->item(3)->isEnabled()) << "a room without all its sizes cannot be chosen";
  EXPECT_TRUE(model->item(1)->isEnabled());

  struct Filled {
    D::Kind kind;
    D::Field field;
    const char* livingRoom;  // 客厅
    const char* bedroom;     // 主卧
  };
  const Filled filled[] = {
      {D::FloorTiles, D::Area, "15", "14"},         {D::WallTiles, D::Area, "46.4", "42"},
      {D::WallTiles, D::Openings, "3.2", ""},      {D::Paint, D::Area, "46.4", "42"},
      {D::Paint, D::Ceiling, "15", "14"},          {D::Paint, D::Openings, "3.2", ""},
      {D::Wallpaper, D::Perimeter, "16", "15"},    {D::Wallpaper, D::Area, "", ""},
      {D::Wallpaper, D::Height, "2.9", "2.8"},     {D::Planks, D::Area, "15", "14"},
      {D::Skirting, D::Perimeter, "16", "15"},
  };
  dialog.Box(D::Wallpaper, D::Area)->setText(QStringLiteral("30"));
  rooms->setCurrentIndex(1);
  for (const Filled& f : filled) EXPECT_EQ(dialog.Box(f.kind, f.field)->text(), U(f.livingRoom)) << f.kind << "/" << f.field;
  rooms->setCurrentIndex(2);
  for (const Filled& f : filled) EXPECT_EQ(dialog.Box(f.kind, f.field)->text(), U(f.bedroom)) << f.kind << "/" << f.field;

  // The working starts from the room's sizes.
  dialog.SetCurrentKind(D::Paint);
  EXPECT_EQ(dialog.WorkingLabel()->text(), U("(4 + 3.5) × 2 × 2.8 + 14 = 56 ㎡ × 2 遍 ÷ 35 ㎡ → 4 桶"));
  // Picking the same room again puts back a size the user changed.
  dialog.Box(D::Paint, D::Area)->setText(QStringLiteral("40"));
  EXPECT_EQ(dialog.WorkingLabel()->text(), U("40 + 14 = 54 ㎡ × 2 遍 ÷ 35 ㎡ → 4 桶"));
  emit rooms->activated(2);
  EXPECT_EQ(dialog.Box(D::Paint, D::Area)->text(), QStringLiteral("42"));
  // Without a room the figures stay and the working no longer names the sizes.
  rooms->setCurrentIndex(0);
  EXPECT_EQ(dialog.Box(D::Paint, D::Area)->text(), QStringLiteral("42"));
  EXPECT_EQ(dialog.WorkingLabel()->text(), U("42 + 14 = 56 ㎡ × 2 遍 ÷ 35 ㎡ → 4 桶"));
}

// The whole dialog with the keyboard alone: room, calculator, sizes, Enter.
TEST(CalculatorDialog, KeyboardOnly) {
  const CPlan plan = PlanWithRooms();
  CCalculatorDialog dialog(plan, nullptr);
  ShowActive(dialog);
  ASSERT_EQ(QApplication::focusWidget(), dialog.RoomBox()) << "with rooms the room box has the focus first";
  QTest::keyClick(dialog.RoomBox(), Qt::Key_Down);
  EXPECT_EQ(dialog.RoomBox()->currentIndex(), 1);
  EXPECT_EQ(dialog.Box(D::WallTiles, D::Area)->text(), QStringLiteral("46.4"));
  // Down twice more stops at 主卧: 阳台 cannot be chosen.
  QTest::keyClick(dialog.RoomBox(), Qt::Key_Down);
  QTest::keyClick(dialog.RoomBox(), Qt::Key_Down);
  EXPECT_EQ(dialog.RoomBox()->currentIndex(), 2);
  QTest::keyClick(dialog.RoomBox(), Qt::Key_Up);
  EXPECT_EQ(dialog.RoomBox()->currentIndex(), 1);

  // Tab to the calculators, Right to the wall tiles, Tab through its boxes in order.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog.Calculators()->tabBar());
  QTest::keyClick(dialog.Calculators()->tabBar(), Qt::Key_Right);
  EXPECT_EQ(dialog.CurrentKind(), D::WallTiles);
  const D::Field order[] = {D::Area, D::Openings, D::Length, D::Width, D::Joint, D::Waste, D::PerBox};
  for (D::Field field : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog.Box(D::WallTiles, field)) << field;
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.InsertButton());
  // Shift+Tab back to the tile length; typing replaces what QLineEdit selected on focus.
  for (int i = 0; i < 5; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), dialog.Box(D::WallTiles, D::Length));
  TypeKeys(QApplication::focusWidget(), U("６００"));
  EXPECT_EQ(dialog.Box(D::WallTiles, D::Length)->text(), QStringLiteral("600"));
  EXPECT_EQ(dialog.WorkingLabel()->text(),
            U("(5 + 3) × 2 × 2.9 - 3.2 = 43.2 ㎡ ÷ (0.6 × 0.6) × 1.05 → 126 片 → 16 箱"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Item().category, G("瓷砖"));
  EXPECT_EQ(dialog.Item().material, G("客厅 600×600 墙砖 (16 箱)"));
  EXPECT_EQ(dialog.Item().quantity, "126");
  EXPECT_EQ(dialog.Item().unit, G("片"));
}

TEST(CalculatorDialog, EscapeCancels) {
  CPlan plan;
  CCalculatorDialog dialog(plan, nullptr);
  ShowActive(dialog);
  Retype(dialog.Box(D::FloorTiles, D::Area), U("15"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(dialog.Item().quantity.empty());
}

// Each calculator's item for the living room, accepted with the insert button.
TEST(CalculatorDialog, InsertGivesTheItem) {
  const CPlan plan = PlanWithRooms();
  const struct {
    D::Kind kind;
    bool bySquareMetre;
    const char* category;
    const char* material;
    const char* quantity;
    const char* unit;
  } cases[] = {
      // 15 ÷ 0.36 × 1.05 = 43.75 → 44, 4 a box.
      {D::FloorTiles, false, "瓷砖", "客厅 600×600 地砖 (11 箱)", "44", "片"},
      // 43.2 ÷ 0.18 × 1.05 = 252, 8 a box → 31.5 → 32.
      {D::WallTiles, false, "瓷砖", "客厅 300×600 墙砖 (32 箱)", "252", "片"},
      // (46.4 + 15 − 3.2) × 2 ÷ 35 = 3.3 → 4.
      {D::Paint, false, "墙面乳胶漆", "客厅 乳胶漆 2 遍 (每桶每遍 35 ㎡)", "4", "桶"},
      // 16 ÷ 0.53 → 31 strips, 3 a roll → 11 rolls.
      {D::Wallpaper, false, "墙纸", "客厅 墙纸 0.53×10 米 (31 幅)", "11", "卷"},
      // 15 ÷ 0.24 × 1.05 = 65.6 → 66, 8 a box → 9; by the ㎡: 9 × 8 × 0.24.
      {D::Planks, false, "地板", "客厅 1200×200 地板 (9 箱)", "66", "块"},
      {D::Planks, true, "地板", "客厅 1200×200 地板 (9 箱)", "17.28", "平方米"},
      // 16 × 1.05 = 16.8 m ÷ 2.4 → 7 pieces.
      {D::Skirting, false, "踢脚线", "客厅 踢脚线 2.4 米/根 (7 根)", "16.8", "米"},
  };
  for (const auto& c : cases) {
    CCalculatorDialog dialog(plan, nullptr);
    dialog.RoomBox()->setCurrentIndex(1);
    dialog.SetCurrentKind(c.kind);
    dialog.BySquareMetre()->setChecked(c.bySquareMetre);
    ASSERT_TRUE(dialog.InsertButton()->isEnabled()) << c.material;
    dialog.InsertButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.material;
    const CalculatedItem& item = dialog.Item();
    EXPECT_EQ(Gbk::ToQString(item.category), U(c.category)) << c.material;
    EXPECT_EQ(Gbk::ToQString(item.material), U(c.material));
    EXPECT_EQ(item.quantity, c.quantity) << c.material;
    EXPECT_EQ(Gbk::ToQString(item.unit), U(c.unit)) << c.material;
  }
  // Typed figures give an item without a room name.
  CPlan empty;
  CCalculatorDialog dialog(empty, nullptr);
  dialog.SetCurrentKind(D::Skirting);
  dialog.Box(D::Skirting, D::Perimeter)->setText(QStringLiteral("12"));
  dialog.Box(D::Skirting, D::Waste)->clear();  // blank waste is none
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Gbk::ToQString(dialog.Item().material), U("踢脚线 2.4 米/根 (5 根)"));
  EXPECT_EQ(dialog.Item().quantity, "12");
}

namespace {

// How many pixels of the rectangle are far from the colour: drawn text.
int PixelsUnlike(const QImage& image, const QRect& rect, const QColor& colour) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) > 96)
        ++count;
    }
  }
  return count;
}

int RedPixels(const QImage& image, const QRect& rect) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++count;
    }
  }
  return count;
}

QRect InWindow(QWidget* child) { return QRect(child->mapTo(child->window(), QPoint(0, 0)), child->size()); }

}  // namespace

TEST(Screenshots, CalculatorDialog) {
  const CPlan plan = PlanWithRooms();
  CCalculatorDialog dialog(plan, nullptr);
  ShowActive(dialog);
  // Opened with nothing filled in: what to fill in, not an error in red.
  EXPECT_FALSE(dialog.ResultLabel()->text().isEmpty());
  EXPECT_EQ(RedPixels(dialog.grab().toImage(), InWindow(dialog.ResultLabel())), 0);

  dialog.RoomBox()->setCurrentIndex(1);
  dialog.SetCurrentKind(D::WallTiles);
  Retype(dialog.Box(D::WallTiles, D::Length), QStringLiteral("600"));
  ASSERT_EQ(dialog.ResultLabel()->text(), U("共需 126 片 · 16 箱"));
  const QImage shot = dialog.grab().toImage();
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/calculator_dialog.png")));
  const QColor back(240, 240, 240);
  // The page background, the result and its working drawn on it, the chosen room in its box.
  EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), back);
  EXPECT_GT(PixelsUnlike(shot, InWindow(dialog.ResultLabel()), back), 60);
  EXPECT_GT(PixelsUnlike(shot, InWindow(dialog.WorkingLabel()), back), 200);
  EXPECT_EQ(RedPixels(shot, InWindow(dialog.ResultLabel())), 0);
  // The working is shown whole: the label is as tall as its wrapped lines need.
  QLabel* working = dialog.WorkingLabel();
  EXPECT_LE(working->heightForWidth(working->width()), working->height());

  // A bad figure: the hint in red, no working.
  Retype(dialog.Box(D::WallTiles, D::Width), QStringLiteral("abc"));
  const QImage bad = dialog.grab().toImage();
  EXPECT_TRUE(bad.save(QStringLiteral(SCREENSHOT_DIR "/calculator_dialog_hint.png")));
  EXPECT_GT(RedPixels(bad, InWindow(dialog.ResultLabel())), 30);
  EXPECT_EQ(PixelsUnlike(bad, InWindow(dialog.WorkingLabel()), back), 0);
  // The box with the word is outlined in red.
  EXPECT_GT(RedPixels(bad, InWindow(dialog.Box(D::WallTiles, D::Width))), 20);
}
