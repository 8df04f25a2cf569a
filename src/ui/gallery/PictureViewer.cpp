/*
 * Shows an album's pictures one at a time while a worker thread is still fetching the rest.
 * StartLoading() ends the previous worker, raises the generation number and starts a thread that
 * lists the addresses, fetches the pictures and posts its results to the panel. Those steps run on
 * the panel's thread, where they extend addresses_ and the number list, so neither needs a lock.
 * Previous, Next and both lists lead to ShowCurrentPicture(), which writes a page file and loads
 * it. StopWorker() must come before a worker is replaced or destroyed, because a std::thread has
 * to be joined or detached by then.
 */
#include "gallery/PictureViewer.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/FileUtil.h"
#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "gallery/Favourites.h"
#include "gallery/GalleryPage.h"
#include "gallery/GallerySettings.h"
#include "gallery/GalleryTexts.h"
#include "gallery/PicturePage.h"
#include "gallery/PictureList.h"
#include "gallery/Toast.h"
#include "plans/Split.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {

// Raised before a thread starts and lowered by the thread itself, so a worker that StopWorker()
// detached still counts until it ends.
std::atomic<int> g_runningWorkers{0};

// The picture area's page: script errors and console output stay silent.
class CQuietPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// How long closing a viewer waits for a transfer that does not notice its stop
// (a site that has not even answered yet); the worker then finishes on its own.
constexpr auto kStopWait = std::chrono::seconds(3);

}  // namespace

// What the worker shares with the panel. The worker never touches a widget:
// it posts each step to the panel, under `postMutex`, while `target` is set.
struct CPictureViewer::Worker {
  CGalleryNet net;
  std::mutex postMutex;
  CPictureViewer* target = nullptr;
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;

  template <typename Step>
  void Post(Step step) {
    // The lock is held through invokeMethod(). The destructor clears target under the same mutex,
    // so the panel cannot go away between the test and the posting.
    std::lock_guard<std::mutex> lock(postMutex);
    if (!target) return;
    // Queued on the panel: dropped by Qt if the panel is gone before it runs.
    CPictureViewer* viewer = target;
    QMetaObject::invokeMethod(viewer, [viewer, step = std::move(step)] { step(viewer); }, Qt::QueuedConnection);
  }
};

int CPictureViewer::RunningWorkers() { return g_runningWorkers.load(); }

CPictureViewer::CPictureViewer(CMainFrame* frame, CBrowserPage* page) : CPagePanel(page), frame_(frame) {
  skin::FillBackground(this);
  setFont(skin::NormalFont());
  view_ = new QWebEngineView(this);
  view_->setPage(new CQuietPage(page->WebPage()->profile(), view_));
  // The generated page is a local file; its pictures may be on a picture site.
  view_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);

  sizeList_ = new QComboBox(this);
  sizeList_->addItem(Gbk::ToQString(gallerytext::FitSize()));
  sizeList_->addItem(Gbk::ToQString(gallerytext::OwnSize()));
  sizeList_->setCurrentIndex(0);
  numberList_ = new QComboBox(this);
  position_ = new QLineEdit(this);
  position_->setReadOnly(true);
  position_->setAlignment(Qt::AlignCenter);
  for (QWidget* w : std::initializer_list<QWidget*>{sizeList_, numberList_, position_}) w->setFont(skin::NormalFont());

  const std::pair<int, const std::string*> captions[] = {
      {Previous, &gallerytext::Previous()},       {Next, &gallerytext::Next()},
      {AddToFavourites, &gallerytext::AddFavourite()}, {DeleteData, &gallerytext::DeleteData()},
      {DownloadAgain, &gallerytext::DownloadAgain()},
  };
  for (const auto& [id, caption] : captions) buttons_.emplace_back(id, new CSkinButton(Gbk::ToQString(*caption), this));
  connect(Button(Previous), &QAbstractButton::clicked, this, &CPictureViewer::OnPrevious);
  connect(Button(Next), &QAbstractButton::clicked, this, &CPictureViewer::OnNext);
  connect(Button(AddToFavourites), &QAbstractButton::clicked, this, &CPictureViewer::OnAddToFavourites);
  connect(Button(DeleteData), &QAbstractButton::clicked, this, &CPictureViewer::OnDeleteData);
  connect(Button(DownloadAgain), &QAbstractButton::clicked, this, &CPictureViewer::OnDownloadAgain);
  // Only a user's choice counts as a selection change.
  connect(numberList_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(addresses_.size())) return;
    selection_ = index;
    ShowCurrentPicture();
  });
  connect(sizeList_, &QComboBox::activated, this, [this](int) { ShowCurrentPicture(); });
  initialised_ = true;
  Layout();
}

CPictureViewer::~CPictureViewer() {
  StopWorker();
  if (state_) {
    std::lock_guard<std::mutex> lock(state_->postMutex);
    state_->target = nullptr;
  }
}

CSkinButton* CPictureViewer::Button(int id) const {
  for (const auto& [key, button] : buttons_) {
    if (key == id) return button;
  }
  return nullptr;
}

int CPictureViewer::StripWidth() const { return CGalleryConfig(frame_->AppFolder()).ViewerStripWidth(); }

std::string CPictureViewer::PanelTitle() const { return gallerytext::ViewerTitlePrefix() + title_; }

void CPictureViewer::NavigateView(const std::string& address) {
  const QString text = Gbk::ToQString(address);
  // An address such as "about:Please wait" is not loaded: the text after the 6 characters of
  // "about:" is shown as HTML. about:blank, in upper or lower case, goes to load() below.
  if (text.startsWith(QLatin1String("about:"), Qt::CaseInsensitive) &&
      text.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) != 0) {
    view_->setHtml(text.mid(6), QUrl(QStringLiteral("about:blank")));
    return;
  }
  view_->load(CBrowserPage::AddressToUrl(text));
}

void CPictureViewer::StartLoading(const std::string& albumLine) {
  StopWorker();
  NavigateView(CGalleryConfig(frame_->AppFolder()).ViewerLoadingUrl());
  albumLine_ = albumLine;
  CSplitArray pieces;
  pieces.Split(albumLine, '\t');
  title_ = pieces.pieces[0];
  address_ = pieces.pieces[1];
  tag_ = pieces.pieces[2];

  if (state_) {
    std::lock_guard<std::mutex> lock(state_->postMutex);
    state_->target = nullptr;
  }
  state_ = std::make_shared<Worker>();
  state_->target = this;
  // Steps of the former worker may still sit in the event queue with the old number. When this
  // goes from 1 to 2, a queued OnPictureReady(1, ...) sees the difference and returns, so old
  // pictures stay out of the new list.
  const unsigned generation = ++generation_;
  const std::string folder = frame_->AppFolder();
  const std::string album = address_;
  ++g_runningWorkers;
  // The state is shared and the rest is copied; the panel's this is not captured, so the thread
  // can outlive the panel after a detach.
  worker_ = std::thread([state = state_, generation, folder, album] {
    state->Post([generation](CPictureViewer* v) { v->OnWorkerReset(generation); });
    std::vector<std::string> addresses;
    const int n = LoadPictureList(folder, album, addresses, state->net);
    for (int i = 0; i < n && !state->net.StopRequested(); ++i) {
      EnsureLocalPicture(folder, addresses[static_cast<size_t>(i)], state->net);
      // Tested again after the fetch so that a picture cut off by a stop is not announced.
      if (state->net.StopRequested()) break;
      state->Post([generation, i, address = addresses[static_cast<size_t>(i)]](CPictureViewer* v) {
        v->OnPictureReady(generation, i, address);
      });
    }
    state->Post([generation](CPictureViewer* v) { v->OnWorkerDone(generation); });
    // Lowered before done is set: once StopWorker() has seen done, RunningWorkers() no longer
    // counts this thread.
    --g_runningWorkers;
    std::lock_guard<std::mutex> lock(state->doneMutex);
    state->done = true;
    state->doneSignal.notify_all();
  });
}

// Blocks the caller for about three seconds at most, repeating the request every 20 ms, then joins
// or detaches; worker_ is not joinable afterwards in either case. False means the thread was let
// go and may still be running.
bool CPictureViewer::StopWorker() {
  if (!worker_.joinable()) return true;
  const std::shared_ptr<Worker> state = state_;
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  std::unique_lock<std::mutex> lock(state->doneMutex);
  while (!state->done && std::chrono::steady_clock::now() < deadline) {
    // A transfer that was just starting may have cleared the flag: say it again.
    state->net.RequestStop();
    // wait_for() releases doneMutex while it sleeps; the worker needs that mutex to set done.
    state->doneSignal.wait_for(lock, std::chrono::milliseconds(20));
  }
  const bool done = state->done;
  lock.unlock();
  if (done) {
    worker_.join();
  } else {
    // It only holds its own shared state now and ends with its transfer.
    {
      std::lock_guard<std::mutex> postLock(state->postMutex);
      state->target = nullptr;
    }
    worker_.detach();
  }
  return done;
}

// The worker posts this first, so the lists are empty before its first picture arrives. Until it
// runs, the former album's entries stay.
void CPictureViewer::OnWorkerReset(unsigned generation) {
  if (generation != generation_) return;
  position_->setText(QStringLiteral("0/0"));
  addresses_.clear();
  numberList_->clear();
  selection_ = -1;
}

void CPictureViewer::OnPictureReady(unsigned generation, int, const std::string& address) {
  if (generation != generation_) return;
  addresses_.push_back(address);
  numberList_->addItem(QString::number(addresses_.size()));
  // Only the first picture is displayed unasked. Later ones just raise the total, so the picture
  // being viewed is not reloaded: with selection_ at 0, the third arrival gives 1/3.
  if (addresses_.size() == 1) {
    Select(0);
    ShowCurrentPicture();
  } else {
    position_->setText(QStringLiteral("%1/%2").arg(selection_ + 1).arg(addresses_.size()));
  }
  emit workerStep(static_cast<int>(addresses_.size()));
}

void CPictureViewer::OnWorkerDone(unsigned generation) {
  // Without this test a late step of an old worker would join the new one and freeze the panel
  // until that finished.
  if (generation != generation_) return;
  if (worker_.joinable()) worker_.join();
  emit workerStep(-1);
}

// setCurrentIndex() does not emit activated, so the handler in the constructor stays quiet and
// callers must call ShowCurrentPicture() themselves.
void CPictureViewer::Select(int index) {
  selection_ = index;
  numberList_->setCurrentIndex(index);
}

void CPictureViewer::ShowCurrentPicture() {
  if (selection_ < 0 || selection_ >= static_cast<int>(addresses_.size())) return;
  const int count = static_cast<int>(addresses_.size());
  position_->setText(QStringLiteral("%1/%2").arg(selection_ + 1).arg(count));
  const std::string& folder = frame_->AppFolder();
  const std::string& address = addresses_[static_cast<size_t>(selection_)];
  const std::string local = LocalPicturePath(folder, address);
  PicturePageValues values;
  // A picture without a local file is shown from its own address, which the
  // LocalContentCanAccessRemoteUrls setting permits.
  values.source = FileExists(local) ? LocalFileUrl(local) : address;
  values.title = title_;
  values.current = selection_ + 1;
  values.total = count;
  values.width = view_->width() - 6;
  values.height = view_->height() - 6;
  values.sizeMode = sizeList_->currentIndex() == 1 ? 1 : 0;
  lastPage_ = WritePicturePage(folder, BuildPicturePage(PictureTemplate(), values));
  view_->load(QUrl(QString::fromLatin1(LocalFileUrl(lastPage_))));
}

void CPictureViewer::OnPrevious() {
  const int count = static_cast<int>(addresses_.size());
  if (count < 2) return;
  // Wraps round: with five pictures, index 0 goes to 4. The count covers the pictures announced so
  // far, so the last index moves while the worker runs.
  Select(selection_ - 1 < 0 ? count - 1 : selection_ - 1);
  ShowCurrentPicture();
}

void CPictureViewer::OnNext() {
  const int count = static_cast<int>(addresses_.size());
  if (count < 2) return;
  Select(selection_ + 1 >= count ? 0 : selection_ + 1);
  ShowCurrentPicture();
}

void CPictureViewer::OnAddToFavourites() {
  // Zero means saved. The gallery pages are refreshed in either case, before the user is told the
  // result.
  const int saved = AddFavourite(Favourites(), address_, title_, tag_);
  // An open gallery page shows the new favourite at once.
  FavouritesChanged();
  if (saved == 0) {
    ShowToast(this, gallerytext::FavouriteAdded());
  } else {
    Prompt().Warn(window(), Gbk::ToQString(gallerytext::FavouritesNotSaved()));
  }
}

void CPictureViewer::OnDeleteData() {
  DeleteCachedData(frame_->AppFolder(), address_);
  ShowToast(this, gallerytext::DataDeleted());
}

void CPictureViewer::OnDownloadAgain() {
  // StartLoading() would stop the worker too, but only after the deletion, when a running fetch
  // could already be filling the cache again. Its own call then returns at once.
  StopWorker();
  DeleteCachedData(frame_->AppFolder(), address_);
  StartLoading(albumLine_);
}

void CPictureViewer::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  Layout();
}

void CPictureViewer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  CPagePanel::keyPressEvent(event);
}

void CPictureViewer::Layout() {
  if (!initialised_) return;
  const int L = 0, T = 0, R = width(), B = height();
  // At 1000 by 600, mid is 500 and y is 570: the view is 565 high and the 22-pixel controls run
  // from x 185 to 780 with gaps of 5. A panel lower than 35 pixels gives the view height 0 instead
  // of a negative one.
  const int mid = L + (R - L) / 2;
  const int y = B - 30;
  view_->setGeometry(L, T, R - L, std::max(B - 35 - T, 0));
  sizeList_->setGeometry(mid - 315, y, 100, 22);
  numberList_->setGeometry(mid - 210, y, 60, 22);
  Button(Previous)->setGeometry(mid - 145, y, 70, 22);
  Button(Next)->setGeometry(mid - 70, y, 70, 22);
  position_->setGeometry(mid + 5, y, 50, 22);
  Button(AddToFavourites)->setGeometry(mid + 60, y, 70, 22);
  Button(DeleteData)->setGeometry(mid + 135, y, 70, 22);
  Button(DownloadAgain)->setGeometry(mid + 210, y, 70, 22);
}

CPictureViewer* OpenViewer(CMainFrame* frame, const std::string& albumLine) {
  CBrowserPage* page = frame->OpenPage("about:blank", true);
  if (!page) return nullptr;
  auto* viewer = new CPictureViewer(frame, page);
  page->Navigate(CGalleryConfig(frame->AppFolder()).ViewerStripUrl());
  page->SetPanel(viewer);
  viewer->StartLoading(albumLine);
  // Must follow StartLoading(), which sets the title_ that PanelTitle() returns.
  frame->RefreshPageTitle(page);
  return viewer;
}

}  // namespace domivex
