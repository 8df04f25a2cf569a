/*
 * Shows matching albums above the user's favourites and opens the viewer for a chosen row. A
 * category or a typed text goes to ShowMatches, which refills the album list from the shared
 * catalogue. Clicks in columns 1 and 2 open a row or change the favourites, and FavouritesChanged
 * then brings the other open pages up to date. The constructor leaves the categories empty;
 * AttachGallery fills them once the page is in place. Row texts are GBK and are converted where
 * they meet a widget.
 */
#include "gallery/GalleryPage.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "common/TextEncode.h"
#include "gallery/Favourites.h"
#include "gallery/GalleryCatalogue.h"
#include "gallery/GallerySettings.h"
#include "gallery/GalleryTexts.h"
#include "gallery/LinkListCtrl.h"
#include "gallery/PictureViewer.h"
#include "gallery/Toast.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {
// Counted in GBK bytes: room for 25 two-byte characters.
constexpr int kSearchBytes = 50;

// Holds the pages without owning them. The constructor adds a page and the destructor removes it,
// or FavouritesChanged would call into a destroyed one.
std::vector<CGalleryPage*>& OpenGalleryPages() {
  static std::vector<CGalleryPage*> pages;
  return pages;
}
}  // namespace

CGalleryPage::CGalleryPage(CMainFrame* frame, QWidget* parent) : CPagePanel(parent), frame_(frame) {
  skin::FillBackground(this);
  setFont(skin::NormalFont());

  picture_ = new QLabel(this);
  picture_->setPixmap(skin::Image(136));
  search_ = new QLineEdit(this);
  search_->setFont(skin::NormalFont());
  searchButton_ = new CSkinButton(QStringLiteral("搜索"), this);
  categories_ = new QListWidget(this);
  categories_->setFont(skin::NormalFont());
  categories_->setUniformItemSizes(true);
  albums_ = new CLinkListCtrl({Gbk::ToQString(gallerytext::AlbumsColumn()), Gbk::ToQString(gallerytext::ViewPictures()),
                               Gbk::ToQString(gallerytext::AddFavourite())},
                              {300, 80, 80}, this);
  favourites_ = new CLinkListCtrl({Gbk::ToQString(gallerytext::FavouritesColumn()),
                                   Gbk::ToQString(gallerytext::ViewPictures()),
                                   Gbk::ToQString(gallerytext::DeleteFavourite())},
                                  {300, 80, 80}, this);

  // The favourites list takes the page's colour; the search box, the categories
  // and the album list keep the system's.
  QPalette favouritesPalette = favourites_->palette();
  favouritesPalette.setColor(QPalette::Base, skin::PageBackColour);
  favourites_->setPalette(favouritesPalette);

  connect(searchButton_, &QAbstractButton::clicked, this, &CGalleryPage::OnSearch);
  connect(search_, &QLineEdit::returnPressed, this, &CGalleryPage::OnSearch);
  connect(categories_, &QListWidget::currentRowChanged, this, [this](int row) {
    // The row is -1 when the list has no current item, and item(-1) would give a null pointer.
    if (row >= 0) ShowMatches(Gbk::FromQString(categories_->item(row)->text()));
  });
  connect(albums_, &CLinkListCtrl::cellClicked, this, &CGalleryPage::OnAlbumClicked);
  connect(favourites_, &CLinkListCtrl::cellClicked, this, &CGalleryPage::OnFavouriteClicked);
  connect(albums_, &CLinkListCtrl::rowDoubleClicked, this, [this](int row) { OpenRow(albums_, row); });
  connect(favourites_, &CLinkListCtrl::rowDoubleClicked, this, [this](int row) { OpenRow(favourites_, row); });

  // A hint that goes away by itself, not text that has to be deleted first.
  search_->setPlaceholderText(Gbk::ToQString(gallerytext::SearchHint()));
  FillFavourites();
  OpenGalleryPages().push_back(this);
  // Layout moves the child widgets and returns at once until this is set, so a resize that arrives
  // before they exist does no harm.
  initialised_ = true;
  Layout();
}

CGalleryPage::~CGalleryPage() { std::erase(OpenGalleryPages(), this); }

int CGalleryPage::StripWidth() const { return CGalleryConfig(frame_->AppFolder()).GalleryStripWidth(); }

std::string CGalleryPage::PanelTitle() const { return gallerytext::GalleryTitle(); }

void CGalleryPage::FillCategories() {
  const std::vector<std::string> lines = CGalleryConfig(frame_->AppFolder()).Categories();
  {
    // Only a user's choice is a selection change.
    const QSignalBlocker blocker(categories_);
    categories_->clear();
    for (const std::string& line : lines) {
      auto* item = new QListWidgetItem(Gbk::ToQString(line), categories_);
      item->setSizeHint(QSize(90, 17));
    }
    // The row is set while signals are blocked, so the connected handler does not run and the
    // albums are requested below instead. If the first line is empty, the album list stays as it
    // was.
    if (categories_->count() > 0) categories_->setCurrentRow(0);
  }
  if (!lines.empty() && !lines[0].empty()) ShowMatches(lines[0]);
}

void CGalleryPage::ShowMatches(const std::string& text) {
  CSplitArray terms;
  // The text is split at blanks, and the catalogue gets the pieces as separate terms.
  terms.SplitSkipEmpty(text, ' ');
  albums_->Model()->Refill([&terms](CLinkListModel& rows) { GalleryCatalogue().FillMatches(terms, rows); });
  // An empty list alone looks like a search still running or a broken page.
  albums_->SetEmptyText(albums_->Model()->RowCount() > 0
                            ? QString()
                            : Gbk::ToQString(gallerytext::NoMatches()).arg(Gbk::ToQString(Trim(text))));
}

void CGalleryPage::FillFavourites() {
  const CEntryList& list = Favourites();
  favourites_->Model()->Refill([&list](CLinkListModel& rows) {
    // Runs backwards so that the last record stands in row 0, where OnAlbumClicked also puts a new
    // favourite.
    for (int i = list.Count() - 1; i >= 0; --i) {
      const CEntry& e = list.Record(i);
      // With blank records left out and the order reversed, a row number is not a record number;
      // deleting therefore goes by the row's text.
      if (e.IsBlank()) continue;
      rows.AppendRow(FavouriteRowText(e), gallerytext::ViewPictures(), gallerytext::DeleteFavourite());
    }
  });
}

void CGalleryPage::OnSearch() {
  const std::string typed = Gbk::FromQString(search_->text());
  // The cut comes before the trim, so leading blanks use up the limit: after 10 blanks, 40 bytes
  // are left for words.
  std::string text = Trim(std::string_view(typed).substr(0, kSearchBytes));
  // Nothing typed (the hint is showing) searches the hint's example, as the
  // hint text itself in the box always did; blanks alone ask for a word.
  if (typed.empty() || text == gallerytext::SearchHint()) text = gallerytext::HintSearch();
  if (text.empty()) {
    Prompt().Warn(window(), Gbk::ToQString(gallerytext::EnterSearchText()));
    return;
  }
  ShowMatches(text);
}

void CGalleryPage::OpenRow(CLinkListCtrl* list, int row) {
  // Both lists come through here, so a row outside the list is ignored before RowAt is asked for
  // it.
  if (row < 0 || row >= list->Model()->RowCount()) return;
  OpenViewer(frame_, list->Model()->RowAt(row)[0]);
}

void CGalleryPage::OnAlbumClicked(int row, int column) {
  if (column == 1) {
    OpenRow(albums_, row);
  } else if (column == 2) {
    const std::string line = albums_->Model()->RowAt(row)[0];
    CSplitArray pieces;
    pieces.Split(line, '\t');
    // The first two pieces change places: a row "a, b, c", with tabs for the commas, is passed as
    // b, a, c. The row must therefore hold at least three pieces.
    const int saved = AddFavourite(Favourites(), pieces.pieces[1], pieces.pieces[0], pieces.pieces[2]);
    // This page inserts the row itself, and FavouritesChanged(this) skips it and refills the
    // others. A nonzero result changes only the message; the row stays in this list.
    favourites_->Model()->InsertRow(0, {line, gallerytext::ViewPictures(), gallerytext::DeleteFavourite()});
    FavouritesChanged(this);
    if (saved == 0) {
      ShowToast(this, gallerytext::FavouriteAdded());
    } else {
      Prompt().Warn(window(), Gbk::ToQString(gallerytext::FavouritesNotSaved()));
    }
  }
}

void CGalleryPage::OnFavouriteClicked(int row, int column) {
  if (column == 1) {
    OpenRow(favourites_, row);
  } else if (column == 2) {
    // Copied before RemoveRow, because DeleteFavourite needs the text after the row has gone.
    const std::string text = favourites_->Model()->RowAt(row)[0];
    favourites_->Model()->RemoveRow(row);
    const int saved = DeleteFavourite(Favourites(), text);
    FavouritesChanged(this);
    if (saved == 0) {
      ShowToast(this, gallerytext::FavouriteDeleted());
    } else {
      Prompt().Warn(window(), Gbk::ToQString(gallerytext::FavouritesNotSaved()));
    }
  }
}

void CGalleryPage::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  Layout();
}

void CGalleryPage::keyPressEvent(QKeyEvent* event) {
  // The panel never closes on these; Enter in the search box has searched already.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    // An accepted key is not passed on to the parent widget, where it could still act.
    event->accept();
    return;
  }
  CPagePanel::keyPressEvent(event);
}

void CGalleryPage::Layout() {
  if (!initialised_) return;
  const int l = 8, t = 8, r = width() - 8, b = height() - 8;
  picture_->setGeometry(l, t, 100, 22);
  // The 175 pixels cover the 105 before the box, a gap of 5, the 60-pixel button and 5 spare. A
  // page 500 wide has r = 492 and a box of 309; one 800 wide would give 609 and is held to 400.
  const int w = std::min(r - l - 175, 400);
  search_->setGeometry(l + 105, t, w, 22);
  searchButton_->setGeometry(l + 105 + w + 5, t, 60, 22);
  categories_->setGeometry(l, t + 27, 100, b - (t + 27));
  // The lower list takes what is left after the gap: at height 600 the lists share 557 pixels, 278
  // for the albums, 5 for the gap and 274 for the favourites.
  const int h = (b - (t + 27)) / 2;
  albums_->setGeometry(l + 105, t + 27, r - (l + 105), h);
  favourites_->setGeometry(l + 105, t + 27 + h + 5, r - (l + 105), b - (t + 27 + h + 5));
  for (CLinkListCtrl* list : {albums_, favourites_}) {
    // A smaller list could leave its selected row out of view, so it is scrolled back in.
    const int row = list->FirstSelectedRow();
    if (row >= 0) list->scrollTo(list->Model()->index(row, 0));
  }
}

void AttachGallery(CMainFrame* frame, CBrowserPage* page) {
  if (!page) return;
  // The cast gives null when the page has no panel or one of another type, and only then is a
  // gallery made. A second call reuses the existing one, so its lists and search text are not
  // thrown away with the widget.
  auto* gallery = qobject_cast<CGalleryPage*>(page->Panel());
  const bool created = !gallery;
  // The page is the parent, so Qt deletes the gallery together with it.
  if (created) gallery = new CGalleryPage(frame, page);
  page->Navigate(CGalleryConfig(frame->AppFolder()).GalleryUrl());
  if (created) page->SetPanel(gallery);
  page->LayoutPage();
  frame->RefreshPageTitle(page);
  // Runs for a reused gallery too: the categories are read again and the selection returns to the
  // first.
  gallery->FillCategories();
}

void FavouritesChanged(const CGalleryPage* source) {
  for (CGalleryPage* page : OpenGalleryPages()) {
    // The source has already changed its own list; a null source would refresh every page.
    if (page != source) page->FillFavourites();
  }
}

}  // namespace domivex
