#pragma once
// The shell's reading of data/main.htm: each value is read when it is needed, so
// an updated configuration takes effect without a restart; empty values fall
// back to built-in defaults, addresses on the vendor's site.
#include <string>
#include <string_view>
#include <vector>

#include "common/Gbk.h"

namespace domivex {

namespace shelltext {
DOMIVEX_GBK_TEXT(MainPageTitle, "主窗口")
DOMIVEX_GBK_TEXT(MainPageCannotClose, "主窗口不能关闭")
DOMIVEX_GBK_TEXT(AddressPlaceholder, "http://打开网址")
// The product's name in Chinese characters, as the suggestion form expects it.
DOMIVEX_GBK_TEXT(ProductChineseName, "多米装修预算")
}  // namespace shelltext

// Toolbar and menu commands that open configured addresses.
enum class ShellCommand { News = 32785, Shop = 32786, HomePage = 32787, Suggestion = 32784 };

class CShellConfig {
 public:
  explicit CShellConfig(std::string appFolder) : folder_(std::move(appFolder)) {}

  std::string ConfigPath() const { return folder_ + "data/main.htm"; }
  // The value of a tag in data/main.htm, read now; empty when missing.
  std::string Value(std::string_view tag) const;
  std::string ValueOr(std::string_view tag, const std::string& fallback) const;
  std::vector<std::string> Block(std::string_view beginTag, std::string_view endTag, size_t max) const;

  std::string CommandUrl(ShellCommand command) const;
  // The new-tab page, with LOCAL_EXE_PATH standing for the program folder.
  std::string DefaultPageUrl() const;
  std::string AddressBoxText() const;
  std::string MainWindowButtonUrl() const;
  // [BUTTON_MAIN_WIDTH] when above 9, else 330.
  int MainStripWidth() const;
  // [MAIN_WND_WIDTH] / [MODIFY_WND_WIDTH] when at least 1, else 300.
  int PanelStripWidth(std::string_view tag) const;
  // [MAIN_URL] / [MODIFY_URL], "about:blank" when empty.
  std::string PanelUrl(std::string_view tag) const;

 private:
  std::string folder_;
};

struct StartupTab {
  std::string title;  // "NONE" keeps the page's own title
  std::string url;
};

// Lines "title*address*" of the [NEW_URL_BEGIN] block; lines without a title
// before the first "*", without a second "*" or with an empty address are skipped.
std::vector<StartupTab> ParseStartupTabs(const std::vector<std::string>& lines);

}  // namespace domivex
