#include "shell/BrowserPage.h"

#include <QWebEngineView>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "shell/MainFrame.h"
#include "shell/ShellConfig.h"

namespace domivex {

CWebPage::CWebPage(QWebEngineProfile* profile, CBrowserPage* owner) : QWebEnginePage(profile, owner), owner_(owner) {}

QWebEnginePage* CWebPage::createWindow(WebWindowType) {
  CBrowserPage* page = owner_->Frame()->OpenBlankPage();
  return page ? page->WebPage() : nullptr;
}

CBrowserPage::CBrowserPage(CMainFrame* frame, QWebEngineProfile* profile, QWidget* parent)
    : CTabPage(parent), frame_(frame) {
  skin::FillBackground(this);
  browser_ = new QWebEngineView(this);
  webPage_ = new CWebPage(profile, this);
  browser_->setPage(webPage_);
  connect(webPage_, &QWebEnginePage::titleChanged, this, &CBrowserPage::OnTitleChanged);
  connect(webPage_, &QWebEnginePage::loadFinished, this, [this](bool) { frame_->LayoutFrame(); });
}

CBrowserPage::~CBrowserPage() {
  delete panel_;
  panel_ = nullptr;
  // The view must let go of the page before the page goes.
  browser_->setPage(nullptr);
  delete webPage_;
}

QUrl CBrowserPage::AddressToUrl(const QString& address) {
  if (address.startsWith(u'/')) return QUrl::fromLocalFile(address);
  // Only rooted paths are files: "www.example.com" or "host:port/path" typed
  // without a scheme are web addresses, whatever lies in the current folder.
  return QUrl::fromUserInput(address);
}

void CBrowserPage::Navigate(const std::string& url) {
  const QString address = Gbk::ToQString(url);
  openedAddress_ = address;
  if (address.startsWith(QLatin1String("about:"), Qt::CaseInsensitive) &&
      address.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) != 0) {
    webPage_->setHtml(address.mid(6), QUrl(QStringLiteral("about:blank")));
    return;
  }
  webPage_->load(AddressToUrl(address));
}

QString CBrowserPage::Address() const {
  if (panel_) return {};
  const QUrl url = webPage_->url();
  // "about:" text shown as HTML has no address of its own.
  if (url.isEmpty() || url.scheme() == QLatin1String("data") || url.toString() == QLatin1String("about:blank")) {
    return openedAddress_;
  }
  return url.toString();
}

void CBrowserPage::resizeEvent(QResizeEvent* event) {
  CTabPage::resizeEvent(event);
  LayoutPage();
}

void CBrowserPage::LayoutPage() {
  const int W = width(), H = height();
  int x = 0;
  if (panel_) {
    x = W - panel_->StripWidth();
    // On a small screen the strip of tips gives way before the panel's buttons do.
    x = std::max(x, std::min(W, panel_->MinimumPanelWidth()));
    panel_->setGeometry(0, 0, std::max(x, 0), H);
  }
  browser_->setGeometry(x, 0, W - x, H);
}

std::string CBrowserPage::GetPageTitle() const {
  if (!titleOverride_.empty()) return titleOverride_;
  if (panel_) {
    std::string title = panel_->PanelTitle();
    if (!title.empty()) return title;
  }
  return browserTitle_;
}

void CBrowserPage::OnTitleChanged(const QString& title) {
  browserTitle_ = Gbk::FromQString(title);
  frame_->UpdateFrameTitle();
}

void CBrowserPage::MakeMainPage(bool addressSent) {
  closable_ = 0;
  main_ = 1;
  const CShellConfig config = frame_->Config();
  // The page loads while its panel is built.
  if (!addressSent) Navigate(config.PanelUrl("[MAIN_URL]"));
  CPagePanel* panel = frame_->CreateMainPanel(this);
  panel->SetStripWidth(config.PanelStripWidth("[MAIN_WND_WIDTH]"));
  SetPanel(panel);

  titleOverride_ = shelltext::MainPageTitle();
  LayoutPage();
}

void CBrowserPage::SetPanel(CPagePanel* panel) {
  if (panel_ && panel_ != panel) delete panel_;
  panel_ = panel;
  if (panel_) {
    panel_->setParent(this);
    panel_->show();
  }
  LayoutPage();
  // A page that became one of the program's own screens has no address to show.
  if (frame_->CurrentPage() == this) frame_->UpdateAddressBox(true);
}

bool CBrowserPage::CanClose(bool telling) {
  if (panel_) {
    if (std::optional<bool> answer = panel_->QueryClose(telling)) return *answer;
  }
  if (main_ == 0) return closable_ == 1;
  if (telling) Prompt().Warn(window(), Gbk::ToQString(shelltext::MainPageCannotClose()));
  return false;
}

void CBrowserPage::OnFrameClosing() {
  if (panel_) panel_->OnFrameClosing();
}

}  // namespace domivex
