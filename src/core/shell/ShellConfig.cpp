/*
 * Turns tagged values of the configuration file into addresses, texts and widths for the shell.
 * The getters go through Value, mostly by way of ValueOr, which puts a default in place of an
 * empty result. Since Value and Block load the file on each call, two calls in a row may see
 * different contents. ParseStartupTabs reads no file and works only on the lines it is given.
 */
#include "shell/ShellConfig.h"

#include "common/Numbers.h"
#include "common/Settings.h"
#include "common/TextEncode.h"
#include "plans/TagFile.h"

namespace domivex {

std::string CShellConfig::Value(std::string_view tag) const {
  CTagFile file;
  file.Load(ConfigPath());
  return file.GetValue(tag);
}

// A tag that is present but empty counts as missing, so a default cannot be switched off by
// blanking its value.
std::string CShellConfig::ValueOr(std::string_view tag, const std::string& fallback) const {
  std::string value = Value(tag);
  return value.empty() ? fallback : value;
}

std::vector<std::string> CShellConfig::Block(std::string_view beginTag, std::string_view endTag, size_t max) const {
  CTagFile file;
  file.Load(ConfigPath());
  return file.GetBlock(beginTag, endTag, max);
}

// There is no default case; a command outside these four drops through to the empty string.
std::string CShellConfig::CommandUrl(ShellCommand command) const {
  switch (command) {
    case ShellCommand::News:
      return ValueOr("[BUTTON_QD_URL_V2]", settings::VendorUrl("/news/"));
    case ShellCommand::Shop:
      return ValueOr("[BUTTON_BUY_URL_V2]", settings::VendorUrl("/shop/"));
    case ShellCommand::HomePage:
      return ValueOr("[BUTTON_HOMAPGE_URL_V2]", settings::VendorUrl("/?flag=qd"));
    case ShellCommand::Suggestion:
      return ValueOr("[BUTTON_JY_URL_V2]",
                     settings::VendorUrl("/club/addjy.asp?soft=") + shelltext::ProductChineseName());
  }
  return {};
}

namespace {

// What follows LOCAL_EXE_PATH is a path of the installation, written for a
// system whose separator is "\\": each becomes "/", and the separators right
// after the folder (which ends with "/") go. A byte 0x5C that ends a two-byte
// character is not a separator.
std::string InstallationPath(std::string_view rest) {
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    // A lead byte takes its follower along unexamined, which is what keeps a trailing 0x5C from
    // being turned into "/". A lead byte at the very end has no follower and is copied alone.
    if (c >= 0x81 && i + 1 < rest.size()) {
      out += rest.substr(i, 2);
      ++i;
    } else if (c == '\\' || c == '/') {
      // An empty result means only separators have been seen so far, so they are dropped:
      // "\web\a.htm" becomes "web/a.htm". Later ones are converted one for one, so a doubled
      // separator stays doubled.
      if (!out.empty()) out += '/';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// With the folder "/app/", the value "LOCAL_EXE_PATH\web\a.htm" gives "/app/web/a.htm". Text
// before the mark is kept, only the first mark is replaced, and a value without it is returned
// untouched.
std::string CShellConfig::DefaultPageUrl() const {
  static constexpr std::string_view kMark = "LOCAL_EXE_PATH";
  const std::string value = ValueOr("[DEFAULT_NULL_URL]", settings::VendorUrl("/gezi/main.asp?qd"));
  const size_t at = value.find(kMark);
  if (at == std::string::npos) return value;
  return value.substr(0, at) + folder_ +
         InstallationPath(std::string_view(value).substr(at + kMark.size()));
}

std::string CShellConfig::AddressBoxText() const {
  return ValueOr("[MAIN_URL_rv3]", shelltext::AddressPlaceholder());
}

std::string CShellConfig::MainWindowButtonUrl() const { return ValueOr("[BUTTON_MAIN_WND]", "about:blank"); }

// A configured 9 gives 330 while 10 is taken as it is; there is no upper limit here.
int CShellConfig::MainStripWidth() const {
  const int width = IntegerValue(Value("[BUTTON_MAIN_WIDTH]"));
  return width > 9 ? width : 330;
}

int CShellConfig::PanelStripWidth(std::string_view tag) const {
  const int width = IntegerValue(Value(tag));
  return width < 1 ? 300 : width;
}

std::string CShellConfig::PanelUrl(std::string_view tag) const { return ValueOr(tag, "about:blank"); }

// "Home* about:blank *x" gives the title "Home" and the address "about:blank": the address is
// trimmed, the title is not, and whatever follows the second "*" is ignored. Tabs keep the order
// of their lines, duplicates included.
std::vector<StartupTab> ParseStartupTabs(const std::vector<std::string>& lines) {
  std::vector<StartupTab> tabs;
  for (const std::string& line : lines) {
    const size_t first = line.find('*');
    if (first == std::string::npos || first == 0) continue;
    const size_t second = line.find('*', first + 1);
    if (second == std::string::npos) continue;
    std::string url = Trim(std::string_view(line).substr(first + 1, second - first - 1));
    if (url.empty()) continue;
    tabs.push_back({line.substr(0, first), std::move(url)});
  }
  return tabs;
}

}  // namespace domivex
