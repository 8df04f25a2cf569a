// The gallery page: categories, search, the two link lists and their clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "gallery/Favourites.h"
#include "gallery/GalleryCommands.h"
#include "plans/PlanPages.h"
#include "gallery/GalleryPage.h"
#include "gallery/LinkListCtrl.h"
#include "gallery/PictureViewer.h"
#include "gallery/Toast.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/gallery_test_util.h"

using namespace domivex;
using testutil::G;

namespace {

QStringList Titles(CLinkListCtrl* list) {
  QStringList titles;
  for (int r = 0; r < list->Model()->RowCount(); ++r) titles << list->Model()->data(list->Model()->index(r, 0), Qt::DisplayRole).toString();
  return titles;
}

QPoint CellPoint(CLinkListCtrl* list, int row, int column) {
  const QRect rowRect = list->visualRect(list->Model()->index(row, 0));
  int x = 0;
  for (int c = 0; c < column; ++c) x += list->header()->sectionSize(c);
  return {x + 30, rowRect.center().y()};
}

void Click(CLinkListCtrl* list, int row, int column) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellPoint(list, row, column));
}

// Press, release, double click, release: what the window system sends.
void DoubleClick(CLinkListCtrl* list, int row, int column) {
  const QPoint p = CellPoint(list, row, column);
  QWidget* vp = list->viewport();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), vp->mapToGlobal(QPointF(p)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
}

int ToastsShown() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<CToast*>(w) && w->isVisible();
  for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<CToast*>(w) && !w->isWindow();
  return n;
}

class GalleryPageTest : public ::testing::Test {
 protected:
  GalleryPageTest() : h(gallerytest::CatalogueConfig(server), 1100, 700) {
    gallerytest::PrepareGallery(h, server);
    page = h.frame().OpenPage("about:blank", true);
    AttachGallery(&h.frame(), page);
    gallery = qobject_cast<CGalleryPage*>(page->Panel());
  }
  ~GalleryPageTest() override { uitest::WaitFor([] { return CPictureViewer::RunningWorkers() == 0; }); }

  gallerytest::GalleryServer server;
  uitest::FrameHarness h;
  CBrowserPage* page;
  CGalleryPage* gallery;
  uitest::ScriptedPrompt prompt;
};

TEST_F(GalleryPageTest, AttachShowsFirstCategoryAndLaysOut) {
  ASSERT_NE(gallery, nullptr);
  EXPECT_EQ(page->GetPageTitle(), G("装修效果图"));
  EXPECT_EQ(h.frame().TabStrip()->GetTabText(h.frame().TabStrip()->GetCurrentTab()), G("装修效果图"));
  ASSERT_EQ(gallery->Categories()->count(), 3);
  EXPECT_EQ(gallery->Categories()->currentRow(), 0);
  EXPECT_EQ(Titles(gallery->Albums()), (QStringList{"现代客厅效果图", "北欧客厅实景图", "不存在的图集"}));
  // The hint is a placeholder: nothing to delete before typing.
  EXPECT_EQ(gallery->SearchBox()->text(), QString());
  EXPECT_EQ(gallery->SearchBox()->placeholderText(), QStringLiteral("输入搜索关键字,多个条件用空格分隔"));
  // The panel leaves [XGT_W] (340 by default) to the browser.
  EXPECT_EQ(gallery->width(), page->width() - 340);
  const int l = 8, t = 8, r = gallery->width() - 8, b = gallery->height() - 8;
  const int w = std::min(r - l - 175, 400);
  EXPECT_EQ(gallery->Picture()->geometry(), QRect(l, t, 100, 22));
  EXPECT_EQ(gallery->SearchBox()->geometry(), QRect(l + 105, t, w, 22));
  EXPECT_EQ(gallery->SearchButton()->geometry(), QRect(l + 105 + w + 5, t, 60, 22));
  EXPECT_EQ(gallery->Categories()->geometry(), QRect(l, t + 27, 100, b - (t + 27)));
  const int hh = (b - (t + 27)) / 2;
  EXPECT_EQ(gallery->Albums()->geometry(), QRect(l + 105, t + 27, r - (l + 105), hh));
  EXPECT_EQ(gallery->FavouriteList()->geometry(), QRect(l + 105, t + 27 + hh + 5, r - (l + 105), b - (t + 27 + hh + 5)));
  EXPECT_EQ(gallery->Albums()->visualRect(gallery->Albums()->Model()->index(0, 0)).height(), 21);
  EXPECT_EQ(gallery->Albums()->header()->sectionSize(0), 300);

  // A user's category choice searches it.
  gallery->Categories()->setCurrentRow(1);
  EXPECT_EQ(Titles(gallery->Albums()), QStringList{"整体厨房效果图"});
}

TEST_F(GalleryPageTest, SearchBox) {
  struct Case {
    QString typed;
    QStringList found;
  };
  const Case cases[] = {
      {QString(), {"现代客厅效果图", "北欧客厅实景图", "不存在的图集"}},  // nothing typed: the hint's 客厅
      {QStringLiteral("输入搜索关键字,多个条件用空格分隔"), {"现代客厅效果图", "北欧客厅实景图", "不存在的图集"}},
      {QStringLiteral("  客厅    卧室 "), {"北欧客厅实景图"}},
      {QStringLiteral("all"), {"现代客厅效果图", "北欧客厅实景图", "整体厨房效果图", "书房装潢设计图", "阳台花园", "不存在的图集"}},
      {QStringLiteral("没有这个"), {}},
      // Only the first 50 bytes count: the x's after 阳台 are cut off.
      {QString(46, u' ') + QStringLiteral("阳台") + QString(20, u'x'), {"阳台花园"}},
  };
  for (const Case& c : cases) {
    gallery->SearchBox()->setText(c.typed);
    gallery->SearchButton()->click();
    EXPECT_EQ(Titles(gallery->Albums()), c.found) << c.typed.toStdString();
  }
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(gallery->Categories()->currentRow(), 0);  // the category list keeps its selection

  gallery->SearchBox()->setText(QStringLiteral("   "));
  gallery->SearchButton()->click();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("请输入搜索关键字"));
  EXPECT_EQ(Titles(gallery->Albums()), QStringList{"阳台花园"});  // unchanged

  // Enter in the box searches (both Enter keys); Escape changes nothing.
  gallery->SearchBox()->setText(QStringLiteral("厨房"));
  QTest::keyClick(gallery->SearchBox(), Qt::Key_Return);
  EXPECT_EQ(Titles(gallery->Albums()), QStringList{"整体厨房效果图"});
  gallery->SearchBox()->setText(QStringLiteral("书房"));
  QTest::keyClick(gallery->SearchBox(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Titles(gallery->Albums()), QStringList{"书房装潢设计图"});
  QTest::keyClick(gallery, Qt::Key_Escape);
  QTest::keyClick(gallery, Qt::Key_Return);
  EXPECT_EQ(Titles(gallery->Albums()), QStringList{"书房装潢设计图"});
  EXPECT_TRUE(gallery->isVisible());
  EXPECT_EQ(prompt.messages.size(), 1u);
}

// Typing into the untouched box gives just what was typed, and Enter runs it.
TEST_F(GalleryPageTest, TypingIntoTheHintAndEnter) {
  gallery->SearchBox()->setFocus();
  QTest::keyClicks(gallery->SearchBox(), QStringLiteral("all"));
  EXPECT_EQ(gallery->SearchBox()->text(), QStringLiteral("all"));
  QTest::keyClick(gallery->SearchBox(), Qt::Key_Return);
  EXPECT_EQ(Titles(gallery->Albums()).size(), 6);
  EXPECT_TRUE(prompt.messages.empty());
}

// A search without a match says so in the album list; a search that finds
// something again shows no such text.
TEST_F(GalleryPageTest, NoMatchSaysSo) {
  EXPECT_TRUE(gallery->Albums()->EmptyText().isEmpty());
  const struct {
    QString typed;
    QString said;
  } cases[] = {
      {QStringLiteral("没有这个"), QStringLiteral("没有找到符合“没有这个”的效果图，请换个关键字试试。")},
      {QStringLiteral("  客厅   厨房 "), QStringLiteral("没有找到符合“客厅   厨房”的效果图，请换个关键字试试。")},
      {QStringLiteral("厨房"), QString()},
  };
  for (const auto& c : cases) {
    gallery->SearchBox()->setText(c.typed);
    gallery->SearchButton()->click();
    EXPECT_EQ(gallery->Albums()->EmptyText(), c.said) << c.typed.toStdString();
    EXPECT_EQ(gallery->Albums()->Model()->RowCount() == 0, !c.said.isEmpty());
  }
  EXPECT_TRUE(prompt.messages.empty()) << "said in the list, not in a message box";
}

// A favourite added in a viewer, or in another gallery page, shows at once in
// every open gallery page; one deleted elsewhere goes at once.
TEST_F(GalleryPageTest, FavouritesShowAtOnceInOpenGalleryPages) {
  CBrowserPage* otherPage = h.frame().OpenPage("about:blank", false);
  AttachGallery(&h.frame(), otherPage);
  auto* other = qobject_cast<CGalleryPage*>(otherPage->Panel());
  ASSERT_NE(other, nullptr);

  Click(gallery->Albums(), 1, 1);
  auto* viewer = qobject_cast<CPictureViewer*>(h.frame().CurrentPage()->Panel());
  ASSERT_NE(viewer, nullptr);
  viewer->Button(CPictureViewer::AddToFavourites)->click();
  EXPECT_EQ(Titles(gallery->FavouriteList()), QStringList{"北欧客厅实景图"});
  EXPECT_EQ(Titles(other->FavouriteList()), QStringList{"北欧客厅实景图"});
  // Again from the viewer: still once, the newest.
  viewer->Button(CPictureViewer::AddToFavourites)->click();
  EXPECT_EQ(Titles(gallery->FavouriteList()), QStringList{"北欧客厅实景图"});

  // From one page's album list into the other page.
  Click(other->Albums(), 0, 2);
  EXPECT_EQ(Titles(other->FavouriteList()), (QStringList{"现代客厅效果图", "北欧客厅实景图"}));
  EXPECT_EQ(Titles(gallery->FavouriteList()), (QStringList{"现代客厅效果图", "北欧客厅实景图"}));
  Click(gallery->FavouriteList(), 1, 2);
  EXPECT_EQ(Titles(other->FavouriteList()), QStringList{"现代客厅效果图"});
  EXPECT_EQ(Titles(gallery->FavouriteList()), QStringList{"现代客厅效果图"});
}

TEST_F(GalleryPageTest, FavouritesFromTheAlbumList) {
  CLinkListCtrl* albums = gallery->Albums();
  CLinkListCtrl* favourites = gallery->FavouriteList();
  Click(albums, 1, 2);
  Click(albums, 0, 2);
  uitest::WaitFor([] { return false; }, 700);  // let the first toasts go
  Click(albums, 1, 2);
  EXPECT_EQ(Titles(favourites), (QStringList{"北欧客厅实景图", "现代客厅效果图", "北欧客厅实景图"}));
  EXPECT_GE(ToastsShown(), 1);
  // Stored once, newest last.
  EXPECT_EQ(testutil::ReadBytes(h.dir() / "data/myqdfavo.ini"),
            G("0\t" + server.Url("/tuku/case/1.html") + "\t现代客厅效果图\tv2\t\r\n0\t" + server.Url("/tuku/case/2.html") +
              "\t北欧客厅实景图\tv2\t\r\n"));

  // Delete the top row: gone from the list and the file.
  Click(favourites, 0, 2);
  EXPECT_EQ(Titles(favourites), (QStringList{"现代客厅效果图", "北欧客厅实景图"}));
  EXPECT_EQ(testutil::ReadBytes(h.dir() / "data/myqdfavo.ini"),
            G("0\t" + server.Url("/tuku/case/1.html") + "\t现代客厅效果图\tv2\t\r\n"));

  // A gallery opened later lists the stored favourites, newest first.
  Click(albums, 2, 2);
  CBrowserPage* other = h.frame().OpenPage("about:blank", false);
  AttachGallery(&h.frame(), other);
  auto* second = qobject_cast<CGalleryPage*>(other->Panel());
  EXPECT_EQ(Titles(second->FavouriteList()), (QStringList{"不存在的图集", "现代客厅效果图"}));
  // Column 0 and clicks outside any row do nothing.
  const int tabs = h.frame().TabStrip()->GetTabCount();
  Click(albums, 0, 0);
  QTest::mouseClick(albums->viewport(), Qt::LeftButton, {}, QPoint(30, albums->viewport()->height() - 3));
  EXPECT_EQ(h.frame().TabStrip()->GetTabCount(), tabs);
  EXPECT_EQ(Titles(favourites).size(), 3);
}

TEST_F(GalleryPageTest, FailedSaveSaysSo) {
  // The favourites now point into a folder that does not exist.
  Favourites().LoadFavourites(h.dir() / "missing/myqdfavo.ini", {});
  Click(gallery->Albums(), 0, 2);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("无法保存")));
  EXPECT_EQ(Favourites().Count(), 1);  // kept in memory
}

TEST_F(GalleryPageTest, OpeningViewers) {
  CLinkListCtrl* albums = gallery->Albums();
  const int tabs = h.frame().TabStrip()->GetTabCount();
  Click(albums, 0, 1);
  ASSERT_EQ(h.frame().TabStrip()->GetTabCount(), tabs + 1);
  CBrowserPage* current = h.frame().CurrentPage();
  EXPECT_EQ(current->GetPageTitle(), G("[效果图]现代客厅效果图"));
  ASSERT_NE(qobject_cast<CPictureViewer*>(current->Panel()), nullptr);

  // A double click on the add cell: the click adds once, the double click opens.
  for (int i = 0; i < h.frame().TabStrip()->GetTabCount(); ++i) {
    if (h.frame().TabStrip()->GetTabPage(i) == page) h.frame().TabStrip()->SetCurrentTab(i);
  }
  h.frame().LayoutFrame();
  DoubleClick(albums, 1, 2);
  EXPECT_EQ(h.frame().TabStrip()->GetTabCount(), tabs + 2);
  EXPECT_EQ(h.frame().CurrentPage()->GetPageTitle(), G("[效果图]北欧客厅实景图"));
  EXPECT_EQ(Favourites().Count(), 1);
  EXPECT_EQ(Titles(gallery->FavouriteList()), QStringList{"北欧客厅实景图"});
}

TEST_F(GalleryPageTest, StartupTabAndPlanListLink) {
  InstallGallery(&h.frame());
  CTabStrip* tabs = h.frame().TabStrip();
  const int current = tabs->GetCurrentTab();
  const int count = tabs->GetTabCount();
  // The start-up timer's gallery tab is not made current.
  h.frame().OpenStartupPages();
  ASSERT_GT(tabs->GetTabCount(), count);
  EXPECT_EQ(tabs->GetCurrentTab(), current);
  auto* startup = static_cast<CBrowserPage*>(tabs->GetTabPage(current + 1));
  ASSERT_NE(qobject_cast<CGalleryPage*>(startup->Panel()), nullptr);
  EXPECT_EQ(tabs->GetTabText(current + 1), G("装修效果图"));

  // The plan list's "查看《装修效果图库》" opens another one, made current.
  auto* list = new CPlanListPage(&h.frame(), page);
  list->Button(CPlanListPage::Gallery)->click();
  CBrowserPage* opened = h.frame().CurrentPage();
  ASSERT_NE(opened, page);
  ASSERT_NE(opened, startup);
  auto* gallery2 = qobject_cast<CGalleryPage*>(opened->Panel());
  ASSERT_NE(gallery2, nullptr);
  EXPECT_EQ(Titles(gallery2->Albums()).size(), 3);
  delete list;
}

TEST(LinkListModelTest, DisplayTexts) {
  EXPECT_EQ(CLinkListModel::DisplayText(G("客厅sep001卧室\thttp://x\tv2\t"), 0), QStringLiteral("客厅，卧室"));
  EXPECT_EQ(CLinkListModel::DisplayText(G("a\tb"), 1), QStringLiteral("a\tb"));
  EXPECT_EQ(CLinkListModel::DisplayText("", 0), QString());
}

}  // namespace
