/*
 * Draws CSkinButton offscreen and compares single pixels with the skin images and colours it is
 * built from. Each test sets a size and a look, renders the widget through Render and samples
 * points whose source can be worked out by arithmetic. The hover test also drives the mouse and
 * reads the button's state and timer, so there the order of moves, clicks and renders matters.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>

#include "common/Skin.h"
#include "common/SkinButton.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

// Both sides of a comparison go through RGB32, so pixel() gives equal values for equal colours
// whatever format the grab or the skin image had.
QImage Render(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

TEST(SkinButton, TextBandShowsBothEndsOfTheImage) {
  CSkinButton button(QString{});
  button.resize(100, 30);
  const QImage image = Render(button);
  const QImage band = skin::Image(224).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(band.size(), QSize(300, 22));
  for (int x : {0, 10, 49}) EXPECT_EQ(image.pixel(x, 4 + 11), band.pixel(x, 11)) << x;
  // The right half comes from the image's last 50 columns: x = 50 reads column 250 and x = 99
  // reads column 299, so columns 50 to 249 don't appear at this width.
  for (int x : {50, 80, 99}) EXPECT_EQ(image.pixel(x, 4 + 11), band.pixel(300 - 50 + (x - 50), 11)) << x;
  EXPECT_EQ(QColor(image.pixel(50, 2)), skin::PageBackColour) << "above the band: page background";
  EXPECT_EQ(image.pixel(10, 4), band.pixel(10, 0)) << "the band starts at y = 4";
  EXPECT_EQ(image.pixel(10, 25), band.pixel(10, 21)) << "and ends at y = 25";
  EXPECT_EQ(QColor(image.pixel(50, 27)), skin::PageBackColour);
}

TEST(SkinButton, HoverAndClickStates) {
  CSkinButton button(QStringLiteral("新建方案"));
  button.resize(100, 30);
  button.show();
  uitest::MoveMouse(&button, QPoint(10, 10));
  EXPECT_EQ(button.state(), 2);
  EXPECT_TRUE(button.hoverTimerActive());
  // Taken before the click, because the click resets the state to 0 even though the pointer is
  // still inside.
  const QImage hovered = Render(button);
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button.state(), 0) << "after a click the button looks normal";
  EXPECT_NE(Render(button), hovered);

  uitest::MoveMouse(&button, QPoint(10, 10));
  ASSERT_EQ(button.state(), 2);
  // The mouse leaves without another move reaching the button.
  QCursor::setPos(button.mapToGlobal(QPoint(500, 500)));
  EXPECT_TRUE(uitest::WaitFor([&] { return button.state() == 0; }, 1000));
  EXPECT_FALSE(button.hoverTimerActive());
}

TEST(SkinButton, CommandAndBitmapLooks) {
  CSkinButton command(QStringLiteral("主窗"));
  command.SetCommandSkin(31, 31, 234, 233, 0, QStringLiteral("打开主工作窗口"));
  command.resize(40, 46);
  EXPECT_EQ(command.toolTip(), QStringLiteral("打开主工作窗口"));
  const QImage enabled = Render(command);
  const QImage icon = skin::Image(234).toImage().convertToFormat(QImage::Format_RGB32);
  // A 31 pixel icon in a 40 pixel button leaves (40 - 31) / 2 = 4 columns on the left.
  EXPECT_EQ(enabled.pixel(4 + 15, 1 + 15), icon.pixel(15, 15)) << "icon centred at the top";
  bool captionInk = false;
  for (int y = 46 - 17; y < 46; ++y) {
    for (int x = 0; x < 40; ++x) captionInk = captionInk || QColor(enabled.pixel(x, y)) != skin::PanelColour;
  }
  EXPECT_TRUE(captionInk);

  command.setEnabled(false);
  const QImage disabled = Render(command);
  const QImage hoverIcon = skin::Image(233).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(disabled.pixel(4 + 15, 1 + 15), hoverIcon.pixel(15, 15)) << "disabled 0: the hover image";
  // Rows 34 to 45 lie below the icon, which ends at row 31, so any other colour here would be
  // caption ink.
  for (int y = 46 - 12; y < 46; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(QColor(disabled.pixel(x, y)), skin::PanelColour) << "no caption";
  }

  CSkinButton top(QStringLiteral("T"));
  top.SetLineSkin(CSkinButton::TopLine, QColor(136, 171, 194));
  top.resize(50, 13);
  const QImage line = Render(top);
  EXPECT_EQ(QColor(line.pixel(5, 8)), skin::PanelColour);
  EXPECT_EQ(QColor(line.pixel(5, 9)), QColor(136, 171, 194));
  EXPECT_EQ(QColor(line.pixel(5, 12)), QColor(Qt::white));
}
