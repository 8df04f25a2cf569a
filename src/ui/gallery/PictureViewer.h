#pragma once
// One album's pictures in a page tab of their own: a worker thread finds the
// picture addresses and fetches the pictures; the panel shows one at a time
// as a generated page in its browser.
#include <QWidget>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/PagePanel.h"

class QComboBox;
class QLineEdit;
class QWebEngineView;

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CSkinButton;

class CPictureViewer : public CPagePanel {
  Q_OBJECT
 public:
  enum ControlId { Browser = 1000, SizeList = 1085, NumberList = 1086, Previous = 1087, Next = 1088,
                   Position = 1089, AddToFavourites = 1091, DeleteData = 1090, DownloadAgain = 1077 };

  CPictureViewer(CMainFrame* frame, CBrowserPage* page);
  ~CPictureViewer() override;

  int StripWidth() const override;
  std::string PanelTitle() const override;

  void StartLoading(const std::string& albumLine);
  void ShowCurrentPicture();
  void OnPrevious();
  void OnNext();
  void OnAddToFavourites();
  void OnDeleteData();
  void OnDownloadAgain();
  // Stops a running worker and waits for it (bounded); true when none runs now.
  bool StopWorker();

  bool WorkerRunning() const { return worker_.joinable(); }
  const std::vector<std::string>& Addresses() const { return addresses_; }
  int Selection() const { return selection_; }
  const std::string& Title() const { return title_; }
  const std::string& AlbumAddress() const { return address_; }
  // The file the browser was last sent to (empty before the first picture).
  const std::string& LastPagePath() const { return lastPage_; }
  QWebEngineView* View() const { return view_; }
  QComboBox* SizeBox() const { return sizeList_; }
  QComboBox* NumberBox() const { return numberList_; }
  QLineEdit* PositionBox() const { return position_; }
  CSkinButton* Button(int id) const;

  // Viewers whose worker is running, program-wide (the cache cleaner waits for none).
  static int RunningWorkers();

 signals:
  // A worker's step reached the panel: picture appended (count) or worker done (-1).
  void workerStep(int count);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Worker;
  void Layout();
  void Select(int index);
  void NavigateView(const std::string& address);
  void OnWorkerReset(unsigned generation);
  void OnPictureReady(unsigned generation, int index, const std::string& address);
  void OnWorkerDone(unsigned generation);

  CMainFrame* frame_;
  std::string title_, address_, tag_;
  std::thread worker_;
  std::shared_ptr<Worker> state_;
  unsigned generation_ = 0;
  std::string albumLine_;
  std::vector<std::string> addresses_;  // the hidden address list
  int selection_ = -1;
  std::string lastPage_;
  QWebEngineView* view_;
  QComboBox* sizeList_;
  QComboBox* numberList_;
  QLineEdit* position_;
  std::vector<std::pair<int, CSkinButton*>> buttons_;
  bool initialised_ = false;
};

// Opens a new current tab with a viewer for the album line (title, TAB, address, TAB, tag).
CPictureViewer* OpenViewer(CMainFrame* frame, const std::string& albumLine);

}  // namespace domivex
