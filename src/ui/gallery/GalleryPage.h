#pragma once
// The gallery's entrance: categories, the search box, the albums found and
// the favourites, in a page tab whose browser strip shows [XGT_URL].
#include <QWidget>
#include <string>

#include "shell/PagePanel.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace domivex {

class CBrowserPage;
class CLinkListCtrl;
class CMainFrame;
class CSkinButton;

class CGalleryPage : public CPagePanel {
  Q_OBJECT
 public:
  CGalleryPage(CMainFrame* frame, QWidget* parent);
  ~CGalleryPage() override;

  int StripWidth() const override;
  std::string PanelTitle() const override;

  void FillCategories();
  void ShowMatches(const std::string& text);
  void FillFavourites();
  void OnSearch();
  void OnAlbumClicked(int row, int column);
  void OnFavouriteClicked(int row, int column);

  QLineEdit* SearchBox() const { return search_; }
  CSkinButton* SearchButton() const { return searchButton_; }
  QListWidget* Categories() const { return categories_; }
  CLinkListCtrl* Albums() const { return albums_; }
  CLinkListCtrl* FavouriteList() const { return favourites_; }
  QLabel* Picture() const { return picture_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Layout();
  void OpenRow(CLinkListCtrl* list, int row);

  CMainFrame* frame_;
  QLabel* picture_;
  QLineEdit* search_;
  CSkinButton* searchButton_;
  QListWidget* categories_;
  CLinkListCtrl* albums_;
  CLinkListCtrl* favourites_;
  bool initialised_ = false;
};

// Gives the page a gallery panel (once), its strip address, title and categories.
void AttachGallery(CMainFrame* frame, CBrowserPage* page);
// The favourites changed: every open gallery page but `source` (the one whose
// own list already shows the change) lists them anew.
void FavouritesChanged(const CGalleryPage* source = nullptr);

}  // namespace domivex
