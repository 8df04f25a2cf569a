// The half-second notice: place, colours, lifetime, stacking, keys.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "gallery/Toast.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

TEST(ToastTest, PlaceLookAndLifetime) {
  QWidget owner;
  owner.show();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // A toast deletes itself, so QPointer is used: it turns null at that moment, where a plain
  // pointer would dangle.
  QPointer<CToast> first = ShowToast(&owner, testutil::G("加入收藏成功."));
  // Sets the two lifetimes apart, so that the second toast is still there when the first one goes.
  QTest::qWait(200);
  QPointer<CToast> second = ShowToast(&owner, testutil::G("删除收藏项目完成."));
  ASSERT_TRUE(first && second);
  for (CToast* t : {first.data(), second.data()}) {
    // Both toasts take the same centred place, the later one not moved aside. On a 1920 x 1080
    // screen that is x 810, y 520.
    EXPECT_EQ(t->geometry(), QRect((screen.width() - 300) / 2, (screen.height() - 40) / 2, 300, 40));
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(t->Label()->geometry(), QRect(0, 13, 300, 14));
    EXPECT_TRUE(t->windowFlags() & Qt::WindowStaysOnTopHint);
  }
  EXPECT_EQ(first->Label()->text(), QStringLiteral("加入收藏成功."));
  const QImage look = first->grab().toImage();
  // The label starts at y 13, so this point shows the toast's own background.
  EXPECT_EQ(look.pixelColor(3, 3), QColor(176, 176, 176));
  EXPECT_EQ(first->Label()->palette().color(QPalette::WindowText), QColor(0, 0, 255));

  // Enter and Escape do not close it.
  QTest::keyClick(first, Qt::Key_Return);
  QTest::keyClick(first, Qt::Key_Escape);
  // Gives a deferred deletion time to run; about 250 ms have passed by now, still short of the
  // half second.
  QTest::qWait(50);
  EXPECT_TRUE(first);

  // Each goes by itself, about half a second after its own creation.
  EXPECT_TRUE(uitest::WaitFor([&] { return first.isNull(); }, 3000));
  EXPECT_FALSE(second.isNull());
  EXPECT_TRUE(uitest::WaitFor([&] { return second.isNull(); }, 3000));
}

TEST(ToastTest, LongTextIsCutNotWrapped) {
  // Also shows that a toast can be made without an owner.
  QPointer<CToast> t = ShowToast(nullptr, std::string(200, 'W'));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->Label()->wordWrap());
  EXPECT_EQ(t->Label()->height(), 14);
  EXPECT_EQ(t->height(), 40);
  // A close request frees it too.
  t->close();
  EXPECT_TRUE(uitest::WaitFor([&] { return t.isNull(); }, 3000));
}

}  // namespace
